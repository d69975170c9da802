"""Built-in endpoints: what the peer answers when no script says otherwise.

Each entry maps (method, path) to a coroutine taking (request, body bytes, tenant state)
and returning an aiohttp response. Later services add theirs here. Paths with a variable
part are matched by the patterns in PATTERN_ENDPOINTS.
"""

import json
import re

from aiohttp import web

from . import account, correction, correction_socket
from . import logupload
from . import websignin
from . import transcription


async def health(_request, _body, _tenant):
    return web.json_response({"status": "ok"})


def parse_envelope(body):
    """Splits an error-tracking envelope into its header and items; ValueError when malformed."""
    lines = body.split(b"\n", 1)
    header = json.loads(lines[0])
    if not isinstance(header, dict):
        raise ValueError("envelope header is not an object")
    rest = lines[1] if len(lines) > 1 else b""
    items = []
    while rest:
        item_line, _, rest = rest.partition(b"\n")
        if not item_line:
            continue
        item_header = json.loads(item_line)
        if not isinstance(item_header, dict) or not isinstance(item_header.get("type"), str):
            raise ValueError("item header without a type")
        length = item_header.get("length")
        if length is None:
            payload, _, rest = rest.partition(b"\n")
        else:
            if not isinstance(length, int) or length < 0 or length > len(rest):
                raise ValueError("item length outside the envelope")
            payload, rest = rest[:length], rest[length:]
            if rest[:1] == b"\n":
                rest = rest[1:]
        items.append({"header": item_header, "payload": json.loads(payload)})
    return header, items


async def glitchtip_envelope(request, body, tenant):
    """POST /api/<project>/envelope/: checks the auth header and the framing, keeps the envelope."""
    auth = request.headers.get("X-Sentry-Auth", "")
    if "sentry_key=" not in auth:
        return web.json_response({"detail": "missing authentication"}, status=401)
    try:
        header, items = parse_envelope(body)
    except (ValueError, UnicodeDecodeError) as error:
        return web.json_response({"detail": "malformed envelope: %s" % error}, status=400)
    tenant.state.setdefault("envelopes", []).append({"header": header, "items": items})
    return web.json_response({"id": header.get("event_id")})


ENDPOINTS = {
    ("GET", "/health"): health,
    **correction.ENDPOINTS,
    **account.ENDPOINTS,
    ("GET", correction_socket.SOCKET_PATH): correction_socket.endpoint,
    **logupload.ENDPOINTS,
    **transcription.ENDPOINTS,
}

PATTERN_ENDPOINTS = [
    ("POST", re.compile(r"^/api/[0-9]+/envelope/$"), glitchtip_envelope),
    ("PUT", re.compile(r"^/storage/[^/]+$"), logupload.put_object),
    *websignin.PATTERN_ENDPOINTS,
]


def find_endpoint(method, path):
    endpoint = ENDPOINTS.get((method, path))
    if endpoint is not None:
        return endpoint
    for pattern_method, pattern, handler in PATTERN_ENDPOINTS:
        if pattern_method == method and pattern.match(path):
            return handler
    return None
