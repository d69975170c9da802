"""The account service's endpoints, per tenant: accounts, their session tokens, revocation,
deletion, the sign-in options and the native Apple exchange.

State (in the tenant's free-form state):
  accounts   id -> account object {"id", "email"?, "appleLinked", "googleLinked"?}
  sessions   token -> account id (live sessions)
  revoked    tokens that were revoked or whose account was deleted
  identities identity subject -> account id (native sign-in)

The tenant's correction token (POST /__peer/tenant {"token"}) is a live session of the
tenant's own account, made on first use, unless it was revoked. Every live session token is
also accepted by the correction endpoints.

Endpoints:
  GET  /v2/account          bearer of a live session -> {"account"}; else 401 with an envelope
  POST /v2/auth/logout      revokes the bearer -> {"revoked": true}; an unknown one: 401
  POST /v2/account/delete   bearer of a live session and the exact body
                            {"confirmation": "DELETE"} (else 400 with an envelope) -> deletes the
                            account, revokes all its sessions -> {"success": true}
  GET  /v2/billing/plans    {"plans": [], "webSignInAvailable": true, "webSignInProviders": the
                            tenant's providers, ["apple", "google"] by default}
  POST /v2/auth/apple       {"identityToken", "nonce"}: an identity token "peer-test-identity:NAME"
                            gives a new session of NAME's account (made on first use, "created"
                            true then) -> {"account", "token", "created"}; anything else: 401

Control (POST /__peer/COMMAND with {"tenant", ...}):
  accounts   {"account": {...}, "token": "..."?}: puts the account in place, and the token as a
             live session of it -> {"ok": true}
  sessions   (also GET ?tenant=NAME) -> {"live": [tokens], "revoked": [tokens]}
  providers  {"providers": [...]}: what the plans answer offers
"""

import json
import secrets
import uuid

from aiohttp import web

IDENTITY_PREFIX = "peer-test-identity:"


def error_envelope(status, code, message):
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


def _state(tenant):
    state = tenant.state
    state.setdefault("accounts", {})
    state.setdefault("sessions", {})
    state.setdefault("revoked", [])
    state.setdefault("identities", {})
    return state


def _bearer(request):
    header = request.headers.get("Authorization", "")
    return header[len("Bearer "):] if header.startswith("Bearer ") else None


def _tenant_account(state):
    """The tenant's own account, behind its correction token."""
    account_id = state.get("tenantAccountId")
    if account_id is None or account_id not in state["accounts"]:
        account_id = str(uuid.uuid4()).upper()
        state["accounts"][account_id] = {"id": account_id, "email": "reader@example.com", "appleLinked": True}
        state["tenantAccountId"] = account_id
    return account_id


def session_account(tenant, token):
    """The account id of a live session token, or None."""
    if token is None:
        return None
    state = _state(tenant)
    if token in state["revoked"]:
        return None
    account_id = state["sessions"].get(token)
    if account_id is None and token == state.get("token"):
        account_id = _tenant_account(state)
        state["sessions"][token] = account_id
    if account_id is None or account_id not in state["accounts"]:
        return None
    return account_id


def accepts(request, tenant):
    """Whether the request's bearer is a live session (the correction endpoints ask this)."""
    return session_account(tenant, _bearer(request)) is not None


def _revoke(state, token):
    state["sessions"].pop(token, None)
    if token not in state["revoked"]:
        state["revoked"].append(token)


async def account(request, _body, tenant):
    account_id = session_account(tenant, _bearer(request))
    if account_id is None:
        return error_envelope(401, "unauthorized", "Sign in again.")
    return web.json_response({"account": _state(tenant)["accounts"][account_id]})


async def logout(request, _body, tenant):
    token = _bearer(request)
    if session_account(tenant, token) is None:
        return error_envelope(401, "unauthorized", "Unknown session.")
    _revoke(_state(tenant), token)
    return web.json_response({"revoked": True})


async def delete_account(request, body, tenant):
    account_id = session_account(tenant, _bearer(request))
    if account_id is None:
        return error_envelope(401, "unauthorized", "Sign in again.")
    try:
        payload = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        payload = None
    if payload != {"confirmation": "DELETE"}:
        return error_envelope(400, "confirmation_required", "Confirm the deletion.")
    state = _state(tenant)
    for token, owner in list(state["sessions"].items()):
        if owner == account_id:
            _revoke(state, token)
    state["accounts"].pop(account_id, None)
    state["identities"] = {k: v for k, v in state["identities"].items() if v != account_id}
    if state.get("tenantAccountId") == account_id:
        # The correction token belonged to it: it is gone with the account.
        token = state.get("token")
        if token is not None:
            _revoke(state, token)
    return web.json_response({"success": True})


async def plans(_request, _body, tenant):
    state = _state(tenant)
    return web.json_response({
        "plans": [],
        "webSignInAvailable": True,
        "webSignInProviders": state.get("providers", ["apple", "google"]),
    })


async def apple_sign_in(_request, body, tenant):
    try:
        payload = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        payload = None
    if not isinstance(payload, dict) or not isinstance(payload.get("identityToken"), str) \
            or not isinstance(payload.get("nonce"), str):
        return error_envelope(400, "bad_request", "The request could not be read.")
    identity = payload["identityToken"]
    if not identity.startswith(IDENTITY_PREFIX) or len(identity) == len(IDENTITY_PREFIX):
        return error_envelope(401, "invalid_identity", "The identity token could not be verified.")
    subject = identity[len(IDENTITY_PREFIX):]
    state = _state(tenant)
    account_id = state["identities"].get(subject)
    created = account_id is None or account_id not in state["accounts"]
    if created:
        account_id = str(uuid.uuid4()).upper()
        state["accounts"][account_id] = {"id": account_id, "email": subject + "@example.com", "appleLinked": True}
        state["identities"][subject] = account_id
    token = "peer-session-" + secrets.token_urlsafe(18)
    state["sessions"][token] = account_id
    return web.json_response({"account": state["accounts"][account_id], "token": token, "created": created})


async def control(command, request, tenant):
    """The account control commands; None for any other command."""
    if command not in ("accounts", "sessions", "providers"):
        return None
    state = _state(tenant)
    if command == "sessions":
        return web.json_response({"live": sorted(t for t in state["sessions"] if t not in state["revoked"]),
                                  "revoked": list(state["revoked"])})
    if request.method != "POST":
        return web.json_response({"error": "POST only"}, status=405)
    try:
        order = await request.json()
        if command == "providers":
            providers = order["providers"]
            if not isinstance(providers, list):
                raise TypeError("providers must be a list")
            state["providers"] = providers
            return web.json_response({"ok": True})
        record = order["account"]
        if not isinstance(record, dict) or not isinstance(record.get("id"), str):
            raise TypeError("account needs an id")
        account_id = record["id"].upper()
        state["accounts"][account_id] = dict(record, id=account_id)
        token = order.get("token")
        if token is not None:
            if not isinstance(token, str):
                raise TypeError("token must be text")
            state["sessions"][token] = account_id
            if token in state["revoked"]:
                state["revoked"].remove(token)
    except (ValueError, KeyError, AttributeError, TypeError) as error:
        return web.json_response({"error": str(error)}, status=400)
    return web.json_response({"ok": True})


ENDPOINTS = {
    ("GET", "/v2/account"): account,
    ("POST", "/v2/auth/logout"): logout,
    ("POST", "/v2/account/delete"): delete_account,
    ("GET", "/v2/billing/plans"): plans,
    ("POST", "/v2/auth/apple"): apple_sign_in,
}
