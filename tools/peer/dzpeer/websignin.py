"""The browser sign-in of the account service, per tenant, with PKCE.

  POST /v2/auth/{apple|google}/web/start     {"challenge"} -> {"url", "state"}: the URL is the
                                             peer's own authorization page for that state
  GET  /authorize/{apple|google}?state=S     redirects (302) to
                                             "dazeviza-app://sign-in?state=S&code=C"; the code
                                             (43 base64url characters) belongs to the state's
                                             challenge
  POST /v2/auth/{apple|google}/web/exchange  {"code", "verifier"}: the code must be known, unused,
                                             of the same provider, and base64url(SHA-256(verifier))
                                             its challenge; it is used up -> {"account", "token",
                                             "created"} (the token is a live session, the account
                                             the provider's test account, "created" the first time)

Control (POST /__peer/web-sign-in?tenant=NAME {"redirect": MODE}) sets how the next authorization
pages redirect, until changed: "normal" (default), "error" (error=access_denied with the right
state), "wrongState", "noState", "twoCodes", "code42", "code44", "none" (200 page, no redirect).
GET /__peer/web-sign-in?tenant=NAME -> {"starts": n, "exchanges": [{"code", "ok"}], "redirect"}.
"""

import base64
import hashlib
import json
import re
import secrets
import uuid

from aiohttp import web

from .account import _state, error_envelope

PROVIDERS = ("apple", "google")
REDIRECT_MODES = ("normal", "error", "wrongState", "noState", "twoCodes", "code42", "code44", "none")
START = re.compile(r"^/v2/auth/(apple|google)/web/start$")
EXCHANGE = re.compile(r"^/v2/auth/(apple|google)/web/exchange$")
AUTHORIZE = re.compile(r"^/authorize/(apple|google)$")


def _web(tenant):
    state = _state(tenant)
    web_state = state.setdefault("webSignIn", {})
    web_state.setdefault("pending", {})   # state -> {"provider", "challenge"}
    web_state.setdefault("codes", {})     # code -> {"provider", "challenge", "used"}
    web_state.setdefault("redirect", "normal")
    web_state.setdefault("starts", 0)
    web_state.setdefault("exchanges", [])
    return state, web_state


def _body(body):
    try:
        payload = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        return None
    return payload if isinstance(payload, dict) else None


def _prefix(request):
    if request.path.startswith("/t/"):
        return "/t/" + request.path[3:].partition("/")[0]
    return ""


def _b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


async def start(request, body, tenant):
    provider = START.match(_path(request)).group(1)
    payload = _body(body)
    if payload is None or not isinstance(payload.get("challenge"), str) or not payload["challenge"]:
        return error_envelope(400, "bad_request", "The request could not be read.")
    _, web_state = _web(tenant)
    web_state["starts"] += 1
    sign_in_state = secrets.token_urlsafe(16)
    web_state["pending"][sign_in_state] = {"provider": provider, "challenge": payload["challenge"]}
    url = "%s://%s%s/authorize/%s?state=%s" % (request.scheme, request.host, _prefix(request), provider,
                                                sign_in_state)
    return web.json_response({"url": url, "state": sign_in_state})


async def authorize(request, _body, tenant):
    provider = AUTHORIZE.match(_path(request)).group(1)
    _, web_state = _web(tenant)
    sign_in_state = request.query.get("state", "")
    pending = web_state["pending"].pop(sign_in_state, None)
    if pending is None or pending["provider"] != provider:
        return web.Response(status=400, text="unknown sign-in")
    code = secrets.token_urlsafe(32)  # 43 characters
    web_state["codes"][code] = {"provider": provider, "challenge": pending["challenge"], "used": False}
    mode = web_state["redirect"]
    items = [("state", sign_in_state), ("code", code)]
    if mode == "none":
        return web.Response(status=200, text="<html><body>Signed in? Nothing happens here.</body></html>",
                            content_type="text/html")
    if mode == "error":
        items = [("state", sign_in_state), ("error", "access_denied")]
    elif mode == "wrongState":
        items = [("state", "not-" + sign_in_state), ("code", code)]
    elif mode == "noState":
        items = [("code", code)]
    elif mode == "twoCodes":
        items = [("state", sign_in_state), ("code", code), ("code", code)]
    elif mode == "code42":
        items = [("state", sign_in_state), ("code", code[:42])]
    elif mode == "code44":
        items = [("state", sign_in_state), ("code", code + "A")]
    location = "dazeviza-app://sign-in?" + "&".join("%s=%s" % item for item in items)
    return web.Response(status=302, headers={"Location": location})


async def exchange(request, body, tenant):
    provider = EXCHANGE.match(_path(request)).group(1)
    payload = _body(body)
    if payload is None or not isinstance(payload.get("code"), str) or not isinstance(payload.get("verifier"), str):
        return error_envelope(400, "bad_request", "The request could not be read.")
    state, web_state = _web(tenant)
    code = payload["code"]
    record = web_state["codes"].get(code)
    challenge = _b64url(hashlib.sha256(payload["verifier"].encode("utf-8")).digest())
    ok = record is not None and not record["used"] and record["provider"] == provider \
        and secrets.compare_digest(record["challenge"], challenge)
    web_state["exchanges"].append({"code": code, "ok": ok})
    if not ok:
        return error_envelope(401, "invalid_grant", "The sign-in could not be completed. Try again.")
    record["used"] = True
    subject = "web-" + provider
    account_id = state["identities"].get(subject)
    created = account_id is None or account_id not in state["accounts"]
    if created:
        account_id = str(uuid.uuid4()).upper()
        account = {"id": account_id, "email": provider + "-reader@example.com", "appleLinked": provider == "apple"}
        if provider == "google":
            account["googleLinked"] = True
        state["accounts"][account_id] = account
        state["identities"][subject] = account_id
    token = "peer-session-" + secrets.token_urlsafe(18)
    state["sessions"][token] = account_id
    return web.json_response({"account": state["accounts"][account_id], "token": token, "created": created})


def _path(request):
    path = request.path
    if path.startswith("/t/"):
        rest = path[3:].partition("/")
        return "/" + rest[2]
    return path


async def control(command, request, tenant):
    if command != "web-sign-in":
        return None
    _, web_state = _web(tenant)
    if request.method == "POST":
        try:
            order = await request.json()
            mode = order.get("redirect", "normal")
            if mode not in REDIRECT_MODES:
                raise ValueError("unknown redirect mode")
            web_state["redirect"] = mode
        except (ValueError, KeyError, AttributeError, TypeError) as error:
            return web.json_response({"error": str(error)}, status=400)
    return web.json_response({"starts": web_state["starts"], "exchanges": web_state["exchanges"],
                              "redirect": web_state["redirect"]})


PATTERN_ENDPOINTS = [
    ("POST", START, start),
    ("POST", EXCHANGE, exchange),
    ("GET", AUTHORIZE, authorize),
]
