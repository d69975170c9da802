"""The correction service's WebSocket, "v2/corrections/socket", and its scripting.

The upgrade needs the tenant's bearer token (401 otherwise). The upgrade's request, with its
headers, is in the journal like any request; its entry also gets "frames" (every frame the
client sent: {"type": "text", "data"} or {"type": "binary", "base64"} or {"type": "ping"}) and
"closeCode" (the client's close code, or null while open or when none came).

POST /__peer/socket {"tenant", ...} sets how the tenant's socket behaves from then on:
  "upgrade": {"status": 101, "delay": seconds, "hold": false}
      hold: never answer the upgrade (until the client leaves)
  "first": "ready" | "late" | "never", "firstDelay": seconds (for "late")
  "answer": "words" | "silent" | "failed"
      words: checks stream a "correction" event per correction of the spelling engine, then
      "completed" (a check the engine refuses gets "failed"); writes get "written",
      suggestions "suggested"; failed: every command gets "failed" with "error"
  "error": {"code", "message", "retryAfterSeconds"} for "failed"
  "autoping": true (false: pings are journalled and never answered)
POST /__peer/socket/send {"tenant", one of:
  "text": str | "textBytes": N (N "a"s) | "binary": base64 | "raw": base64 (bytes written on the
  transport as they are: a reserved opcode, a text frame of invalid UTF-8, ...) | "close": code |
  "pong": str (an unsolicited pong) | "abort": true (TCP abort)} pushes to every open socket of
  the tenant and answers {"sockets": N}.
"""

import asyncio
import base64
import json

from aiohttp import WSMsgType, web

from . import account
from . import correction as checks
from .spelling import utf16_length

SOCKET_PATH = "/v2/corrections/socket"


def _send_later(coroutine):
    task = asyncio.ensure_future(coroutine)
    task.add_done_callback(lambda t: t.exception() if not t.cancelled() else None)


async def _until_client_leaves(request):
    while request.transport is not None and not request.transport.is_closing():
        await asyncio.sleep(0.02)
    raise asyncio.CancelledError()


def _event(kind, request_id, **fields):
    payload = {"type": kind}
    if request_id is not None:
        payload["requestId"] = request_id
    payload.update(fields)
    return json.dumps(payload, separators=(",", ":"))


async def _answer(ws, text, script):
    try:
        command = checks.loads_strictly(text)
    except (ValueError, RecursionError):
        return
    if not isinstance(command, dict):
        return
    kind = command.get("type")
    request_id = command.get("requestId")
    mode = script.get("answer", "words")
    if kind == "cancel" or mode == "silent":
        return
    if mode == "failed":
        await ws.send_str(_event("failed", request_id, error=script.get("error", {"code": "queue_full",
                                                                                 "message": "Busy."})))
        return
    if kind == "check":
        request = command.get("request")
        try:
            found, corrected = await checks.corrections_for(request if isinstance(request, dict) else {})
        except checks.BadRequest as refused:
            await ws.send_str(_event("failed", request_id, error={"code": refused.code, "message": refused.message}))
            return
        for correction in found:
            await ws.send_str(_event("correction", request_id, correction=correction))
        await ws.send_str(_event("completed", request_id, response={
            "requestId": request_id,
            "model": "peer-model",
            "snapshotHash": request.get("snapshotHash"),
            "corrections": found,
            "correctedText": corrected,
            "usage": {"inputTokens": utf16_length(request["text"]), "outputTokens": utf16_length(corrected)},
            "latencyMs": 3,
        }, timing={"queueMs": 0, "totalMs": 2}))
    elif kind == "write":
        request = command.get("write")
        try:
            text = await checks.rewritten(request if isinstance(request, dict) else {})
        except checks.BadRequest as refused:
            await ws.send_str(_event("failed", request_id, error={"code": refused.code, "message": refused.message}))
            return
        await ws.send_str(_event("written", request_id, written={
            "requestId": request_id,
            "model": "peer-model",
            "snapshotHash": request.get("snapshotHash"),
            "text": text,
            "usage": {},
            "latencyMs": 3,
        }))
    elif kind == "suggest":
        await ws.send_str(_event("suggested", request_id, words=["word", "wording"], fix="word",
                                 timing={"totalMs": 1}))


async def endpoint(request, _body, tenant):
    entry = tenant.journal[-1] if tenant.keeps_journal else {}
    # A peer that keeps no journal keeps no frames either: its forgetful journal takes them.
    entry["frames"] = [] if tenant.keeps_journal else tenant.journal
    entry["closeCode"] = None
    script = tenant.state.get("socket", {})
    upgrade = script.get("upgrade", {})
    if upgrade.get("hold"):
        await _until_client_leaves(request)
    delay = float(upgrade.get("delay", 0))
    if delay > 0:
        await asyncio.sleep(delay)
    if not account.accepts(request, tenant):
        return web.json_response({"error": {"code": "unauthorized", "message": "Sign in again."}}, status=401)
    status = int(upgrade.get("status", 101))
    if status != 101:
        return web.json_response({"error": {"code": "refused", "message": "Refused."}}, status=status)

    ws = web.WebSocketResponse(autoping=bool(script.get("autoping", True)), max_msg_size=64 * 1024 * 1024)
    await ws.prepare(request)
    record = {"ws": ws, "request": request}
    sockets = tenant.state.setdefault("sockets", [])
    sockets.append(record)
    first = script.get("first", "ready")
    try:
        if first == "ready":
            await ws.send_str(_event("ready", None))
        elif first == "late":
            async def late():
                await asyncio.sleep(float(script.get("firstDelay", 1)))
                if not ws.closed:
                    await ws.send_str(_event("ready", None))
            _send_later(late())
        async for message in ws:
            if message.type == WSMsgType.TEXT:
                entry["frames"].append({"type": "text", "data": message.data})
                await _answer(ws, message.data, script)
            elif message.type == WSMsgType.BINARY:
                entry["frames"].append({"type": "binary", "base64": base64.b64encode(message.data).decode("ascii")})
            elif message.type == WSMsgType.PING:
                entry["frames"].append({"type": "ping"})
            elif message.type == WSMsgType.ERROR:
                break
        if record.get("goingAway"):
            # The close that ended the loop was the peer stopping: say so with its own code.
            await ws.close(code=1001, message=b"going away")
        if "closing" in record:
            await record["closing"]
    except (ConnectionResetError, asyncio.CancelledError):
        pass
    finally:
        entry["closeCode"] = ws.close_code
        if record in sockets:
            sockets.remove(record)
    return ws


async def _push(record, order):
    ws = record["ws"]
    if "text" in order:
        await ws.send_str(order["text"])
    elif "textBytes" in order:
        await ws.send_str("a" * int(order["textBytes"]))
    elif "binary" in order:
        await ws.send_bytes(base64.b64decode(order["binary"]))
    elif "raw" in order:
        record["request"].transport.write(base64.b64decode(order["raw"]))
    elif "close" in order:
        # aiohttp ends the handler's read loop before it sends the close frame; the handler
        # waits for this close, or the connection would go before the frame does.
        record["closing"] = asyncio.ensure_future(ws.close(code=int(order["close"])))
        await record["closing"]
    elif "pong" in order:
        await ws.pong(order["pong"].encode("utf-8"))
    elif order.get("abort"):
        record["request"].transport.abort()


async def control(peer, request, command, name):
    try:
        order = await request.json()
        tenant = peer.tenant(order.get("tenant", name))
    except (ValueError, AttributeError, TypeError) as error:
        return web.json_response({"error": str(error)}, status=400)
    if command == "socket":
        tenant.state["socket"] = {key: value for key, value in order.items() if key != "tenant"}
        return web.json_response({"ok": True})
    sockets = list(tenant.state.get("sockets", []))
    for record in sockets:
        _send_later(_push(record, order))
    return web.json_response({"sockets": len(sockets)})
