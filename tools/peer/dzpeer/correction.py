"""The correction service's endpoints: checks, demo checks and rewrites.

Answers echo the request's requestId and snapshotHash. Corrections come from a small word
table; their ranges are UTF-16 units of the field (the segment base added), as the service's
are. "v2/corrections" and "v2/writing" need the tenant's bearer token (set with
POST /__peer/tenant) and answer 401 with an error envelope otherwise.
"""

import json
import re
import uuid

from aiohttp import web

from . import account

WORD_TABLE = {
    "Ths": "This",
    "teh": "the",
    "tset": "test",
    "recieve": "receive",
    "wrod": "word",
    "tomorow": "tomorrow",
}

WORD = re.compile(r"[A-Za-z]+")


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def corrections_for(text, base):
    found = []
    corrected = []
    last = 0
    for match in WORD.finditer(text):
        replacement = WORD_TABLE.get(match.group(0))
        if replacement is None:
            continue
        location = base + utf16_length(text[: match.start()])
        length = utf16_length(match.group(0))
        found.append({
            "id": "peer-%d-%d" % (location, length),
            "rangeUTF16": {"location": location, "length": length},
            "original": match.group(0),
            "replacement": replacement,
            "category": "spelling",
            "severity": "medium",
            "title": "Spelling",
            "explanation": "A likely typo.",
            "confidence": 0.9,
            "ruleID": "PEER_SPELLING",
            "source": "ai",
        })
        corrected.append(text[last: match.start()])
        corrected.append(replacement)
        last = match.end()
    corrected.append(text[last:])
    return found, "".join(corrected)


def error_envelope(status, code, message):
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


def authorised(request, tenant):
    # The tenant's token, or any other live session of its accounts.
    return account.accepts(request, tenant)


def decode(body):
    try:
        payload = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        return None
    return payload if isinstance(payload, dict) else None


async def check(request, body, tenant, needs_token=True):
    if needs_token and not authorised(request, tenant):
        return error_envelope(401, "unauthorized", "Sign in again.")
    payload = decode(body)
    if payload is None or not isinstance(payload.get("text"), str):
        return error_envelope(400, "bad_request", "The request could not be read.")
    text = payload["text"]
    base = payload.get("segmentBaseUTF16Offset", 0)
    found, corrected = corrections_for(text, base if isinstance(base, int) else 0)
    return web.json_response({
        "requestId": payload.get("requestId"),
        "model": "peer-model",
        "snapshotHash": payload.get("snapshotHash"),
        "corrections": found,
        "correctedText": corrected,
        "usage": {"inputTokens": len(text), "outputTokens": len(corrected)},
        "latencyMs": 3,
    }, headers={"X-Request-ID": str(uuid.uuid4()), "Server-Timing": "total;dur=3"})


async def corrections(request, body, tenant):
    return await check(request, body, tenant)


async def demo_corrections(request, body, tenant):
    return await check(request, body, tenant, needs_token=False)


async def writing(request, body, tenant):
    if not authorised(request, tenant):
        return error_envelope(401, "unauthorized", "Sign in again.")
    payload = decode(body)
    if payload is None or not isinstance(payload.get("text"), str):
        return error_envelope(400, "bad_request", "The request could not be read.")
    _, corrected = corrections_for(payload["text"], 0)
    return web.json_response({
        "requestId": payload.get("requestId"),
        "model": "peer-model",
        "snapshotHash": payload.get("snapshotHash"),
        "text": corrected,
        "usage": {},
        "latencyMs": 3,
    })


ENDPOINTS = {
    ("POST", "/v2/corrections"): corrections,
    ("POST", "/v2/demo/corrections"): demo_corrections,
    ("POST", "/v2/writing"): writing,
}
