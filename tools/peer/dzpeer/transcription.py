"""The transcription token service and the AI gateway's transcription socket.

POST "/v2/transcription/token" (the tenant's bearer, else 401 with an error envelope) mints a
gateway token for one run: {"token", "model", "maxSeconds", "reservationId"}; tokens hold only
unreserved characters, so a client may carry them in a WebSocket subprotocol. POST
"/v2/transcription/release" (same bearer) answers {} and is read back from the journal. Both
can be scripted like any request (POST /__peer/script).

The gateway, GET "/v4/ai/transcription-model?ai-model-id=MODEL" (on the tenant's own port, so a
client's gateway base of scheme, host and port reaches it): the upgrade must offer
"ai-gateway-transcription.v1" and "ai-gateway-auth.<a token this tenant minted>" (else 401);
the peer selects "ai-gateway-transcription.v1". The first frame must be exactly the start
message (else the peer sends an error event and closes). It counts binary audio frames and
their bytes and expects one audio-done message.

POST /__peer/gateway {"tenant", "maxSeconds", "transcript", "scripts": [[event, ...], ...]}:
each connection takes the next script (without one: the transcript's words as deltas and a
finish with the whole text after audio-done). An event:
  {"when": "open" | "audio-done" | N (after N audio bytes),
   one of "json": object (a text frame) | "binaryJson": object (the JSON in a binary frame) |
          "text": raw text | "close": code (a close without finish) | "stall": true (nothing
          more, the connection stays open), "delay": seconds}
The journal entry of the upgrade gets "frames" ({"type": "text", "data"} or {"type": "binary",
"length", "at"}: "at" is the arrival on the machine's monotonic clock, in seconds, for latency
measurements on the same machine), "audioFrames", "audioBytes", "audioDone", "startOk", "protocol" and "closeCode" (or "refused": 401 for a refused upgrade).
"""

import asyncio
import json
import secrets
import time
import uuid

from aiohttp import WSMsgType, web

from . import correction

MODEL = "google/gemini-3.5-transcribe-live"
GATEWAY_PATH = "/v4/ai/transcription-model"
PROTOCOL = "ai-gateway-transcription.v1"
AUTH_PREFIX = "ai-gateway-auth."
START = '{"type":"transcription-stream.start","inputAudioFormat":{"type":"audio/pcm","rate":16000}}'
AUDIO_DONE = '{"type":"transcription-stream.audio-done"}'


def _state(tenant):
    return tenant.state.setdefault("gateway", {"tokens": set(), "scripts": [], "maxSeconds": 300,
                                               "transcript": "Hello from the peer."})


def _refused(status, code, message):
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


async def token(request, _body, tenant):
    if not correction.authorised(request, tenant):
        return _refused(401, "unauthorized", "Sign in again.")
    state = _state(tenant)
    minted = "gw-" + secrets.token_urlsafe(24)
    state["tokens"].add(minted)
    return web.json_response({"token": minted, "model": MODEL, "maxSeconds": state["maxSeconds"],
                              "reservationId": str(uuid.uuid4()).upper()})


async def release(request, _body, tenant):
    if not correction.authorised(request, tenant):
        return _refused(401, "unauthorized", "Sign in again.")
    return web.json_response({})


def _default_script(text):
    words = text.split(" ")
    events = [{"when": "audio-done", "json": {"type": "transcript-delta",
                                              "delta": word if i == 0 else " " + word}}
              for i, word in enumerate(words)]
    events.append({"when": "audio-done", "json": {"type": "finish", "text": text}})
    return events


async def _play(ws, event):
    delay = float(event.get("delay", 0))
    if delay > 0:
        await asyncio.sleep(delay)
    if "json" in event:
        await ws.send_str(json.dumps(event["json"], separators=(",", ":")))
    elif "binaryJson" in event:
        await ws.send_bytes(json.dumps(event["binaryJson"], separators=(",", ":")).encode("utf-8"))
    elif "text" in event:
        await ws.send_str(event["text"])
    elif "close" in event:
        await ws.close(code=int(event["close"]))
        return False
    elif event.get("stall"):
        return False
    return True


async def gateway(request, _body, tenant):
    entry = tenant.journal[-1] if tenant.keeps_journal else {}
    state = _state(tenant)
    offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
    tokens = [p[len(AUTH_PREFIX):] for p in offered if p.startswith(AUTH_PREFIX)]
    entry.update({"frames": [], "audioFrames": 0, "audioBytes": 0, "audioDone": 0, "startOk": False,
                  "protocol": None, "closeCode": None})
    if PROTOCOL not in offered or len(tokens) != 1 or tokens[0] not in state["tokens"]:
        entry["refused"] = 401
        return _refused(401, "unauthorized", "Unknown gateway token.")
    script = list(state["scripts"].pop(0)) if state["scripts"] else _default_script(state["transcript"])
    ws = web.WebSocketResponse(protocols=(PROTOCOL,), max_msg_size=16 * 1024 * 1024)
    await ws.prepare(request)
    entry["protocol"] = ws.ws_protocol
    pending = list(script)
    stalled = False

    async def due(predicate):
        nonlocal stalled
        while pending and not stalled and predicate(pending[0].get("when", "open")):
            if not await _play(ws, pending.pop(0)):
                stalled = True

    try:
        first = True
        async for message in ws:
            if message.type == WSMsgType.TEXT:
                entry["frames"].append({"type": "text", "data": message.data})
                if first:
                    first = False
                    if message.data != START:
                        await ws.send_str('{"type":"error","error":{"message":"Bad start message."}}')
                        await ws.close(code=1008)
                        break
                    entry["startOk"] = True
                    await due(lambda when: when == "open")
                elif message.data == AUDIO_DONE:
                    entry["audioDone"] += 1
                    await due(lambda when: when == "audio-done" or isinstance(when, int))
            elif message.type == WSMsgType.BINARY:
                entry["frames"].append({"type": "binary", "length": len(message.data), "at": time.monotonic()})
                entry["audioFrames"] += 1
                entry["audioBytes"] += len(message.data)
                audio = entry["audioBytes"]
                await due(lambda when, audio=audio: isinstance(when, int) and audio >= when)
            elif message.type == WSMsgType.ERROR:
                break
    except (ConnectionResetError, asyncio.CancelledError):
        pass
    finally:
        entry["closeCode"] = ws.close_code
    return ws


async def control(command, request, tenant):
    if command != "gateway" or request.method != "POST":
        return None
    try:
        order = await request.json()
        state = _state(tenant)
        if "maxSeconds" in order:
            state["maxSeconds"] = order["maxSeconds"]
        if "transcript" in order:
            state["transcript"] = str(order["transcript"])
        if "scripts" in order:
            if not isinstance(order["scripts"], list):
                raise TypeError("scripts must be a list")
            state["scripts"] = [list(s) for s in order["scripts"]]
    except (ValueError, AttributeError, TypeError) as error:
        return web.json_response({"error": str(error)}, status=400)
    return web.json_response({"ok": True})


ENDPOINTS = {
    ("POST", "/v2/transcription/token"): token,
    ("POST", "/v2/transcription/release"): release,
    ("GET", GATEWAY_PATH): gateway,
}
