"""Built-in endpoints: what the peer answers when no script says otherwise.

Each entry maps (method, path) to a coroutine taking (request, body bytes, tenant state)
and returning an aiohttp response. Later services add theirs here.
"""

from aiohttp import web


async def health(_request, _body, _tenant):
    return web.json_response({"status": "ok"})


ENDPOINTS = {
    ("GET", "/health"): health,
}
