"""The correction service's endpoints: checks, demo checks and rewrites.

Answers echo the request's requestId and snapshotHash. Corrections come from the spelling
engine (spelling.py) in the request's language ("locale", else English), with the request's
personal dictionary and ignored rules; their ranges are UTF-16 units of the field (the segment
base added), as the service's are, and an answer holds at most the service's 100, the first in
text order. A rewrite answers the text with its spelling corrected: the peer has no language
model. "v2/corrections" and "v2/writing" need the tenant's bearer token (set with
POST /__peer/tenant) and answer 401 with an error envelope otherwise.

Bodies are decoded strictly: anything but a UTF-8 JSON object whose fields have the contract's
types answers 400, a body over MAX_BODY_BYTES or a text over MAX_TEXT_UTF16 units 413, each
with an error envelope.
"""

import json
import re
import tempfile
import uuid

from aiohttp import web

from . import account
from .spelling import Engine, utf16_length

MAX_BODY_BYTES = 1024 * 1024
# Far above the client's longest segment (12,000 units), so that only abuse is refused.
MAX_TEXT_UTF16 = 100_000

_engine = None


def start_engine(config_dir=None):
    """The peer's one engine, made at start with its settings folder (a folder of its own when
    none is named); later calls return the same engine."""
    global _engine
    if _engine is None:
        folder = config_dir or tempfile.mkdtemp(prefix="dzpeer-spelling-")
        _engine = Engine(folder)
        # English is what most checks ask for: loaded before the first one.
        _engine.dictionary(_engine.tag_for("en-US"))
    return _engine


class BadRequest(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message

    def response(self):
        return error_envelope(self.status, self.code, self.message)


def error_envelope(status, code, message):
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


def authorised(request, tenant):
    # The tenant's token, or any other live session of its accounts.
    return account.accepts(request, tenant)


def _unreadable():
    return BadRequest(400, "bad_request", "The request could not be read.")


def _not_json(constant):
    # Python reads NaN and Infinity, which JSON has not: an answer echoing one is unreadable.
    raise ValueError("not JSON: " + constant)


def loads_strictly(text):
    """The value of a JSON text, refusing what Python reads beyond JSON (ValueError)."""
    return json.loads(text, parse_constant=_not_json)


def decode_body(body):
    """The JSON object of a request body; BadRequest for anything else."""
    if len(body) > MAX_BODY_BYTES:
        raise BadRequest(413, "payload_too_large", "The request is too large.")
    try:
        payload = loads_strictly(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise _unreadable() from None
    if not isinstance(payload, dict):
        raise _unreadable()
    return payload


def _text_list(payload, key):
    value = payload.get(key, [])
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise _unreadable()
    return value


def check_arguments(payload):
    """What the engine needs of a check request: text, base, locale, dictionary, ignored rules."""
    text = payload.get("text")
    if not isinstance(text, str):
        raise _unreadable()
    if utf16_length(text) > MAX_TEXT_UTF16:
        raise BadRequest(413, "payload_too_large", "The text is too long to check.")
    base = payload.get("segmentBaseUTF16Offset", 0)
    if isinstance(base, bool) or not isinstance(base, int) or not 0 <= base <= 2 ** 53:
        raise _unreadable()
    locale = payload.get("locale", "en-US")
    if not isinstance(locale, str):
        raise _unreadable()
    return text, base, locale, _text_list(payload, "dictionary"), _text_list(payload, "ignoredRuleIDs")


async def corrections_for(payload):
    """The corrections and the corrected text of a check request's payload (BadRequest when
    it is not one)."""
    text, base, locale, dictionary, ignored = check_arguments(payload)
    return await start_engine().check_async(text, base, locale, dictionary, ignored)


async def check(request, body, tenant, needs_token=True):
    if needs_token and not authorised(request, tenant):
        return error_envelope(401, "unauthorized", "Sign in again.")
    try:
        payload = decode_body(body)
        found, corrected = await corrections_for(payload)
    except BadRequest as refused:
        return refused.response()
    text = payload["text"]
    return web.json_response({
        "requestId": payload.get("requestId"),
        "model": "peer-model",
        "snapshotHash": payload.get("snapshotHash"),
        "corrections": found,
        "correctedText": corrected,
        "usage": {"inputTokens": utf16_length(text), "outputTokens": utf16_length(corrected)},
        "latencyMs": 3,
    }, headers={"X-Request-ID": str(uuid.uuid4()), "Server-Timing": "total;dur=3"})


async def corrections(request, body, tenant):
    return await check(request, body, tenant)


async def demo_corrections(request, body, tenant):
    return await check(request, body, tenant, needs_token=False)


# Words an "improve" rewrite leaves out, so that a text without typos still comes back changed.
FILLER_WORDS = re.compile(r"\b(?:definitely|really|very|just|actually|basically) ", re.IGNORECASE)


async def rewritten(payload):
    """The stand-in rewrite of a rewrite request's payload: its text, spelling corrected, and for
    "improve" without the filler words above."""
    text = payload.get("text")
    locale = payload.get("locale", "en-US")
    if not isinstance(text, str) or not isinstance(locale, str):
        raise _unreadable()
    if utf16_length(text) > MAX_TEXT_UTF16:
        raise BadRequest(413, "payload_too_large", "The text is too long to rewrite.")
    _, corrected = await start_engine().check_async(text, 0, locale)
    if payload.get("action") == "improve":
        corrected = FILLER_WORDS.sub("", corrected)
    return corrected


async def writing(request, body, tenant):
    if not authorised(request, tenant):
        return error_envelope(401, "unauthorized", "Sign in again.")
    try:
        payload = decode_body(body)
        text = await rewritten(payload)
    except BadRequest as refused:
        return refused.response()
    return web.json_response({
        "requestId": payload.get("requestId"),
        "model": "peer-model",
        "snapshotHash": payload.get("snapshotHash"),
        "text": text,
        "usage": {},
        "latencyMs": 3,
    })


ENDPOINTS = {
    ("POST", "/v2/corrections"): corrections,
    ("POST", "/v2/demo/corrections"): demo_corrections,
    ("POST", "/v2/writing"): writing,
}
