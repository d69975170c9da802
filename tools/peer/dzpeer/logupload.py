"""The diagnostic log upload: the service's presign endpoint and the object store behind it.

POST /v2/diagnostics/log-uploads (per tenant) checks the bearer token when the tenant has one
and the "X-DazEviza-Platform" header ("macos" or "linux"; 400 with an error envelope otherwise),
then answers one target per offered file on the peer itself: "storage/<name>-<n>" under the
tenant, with X-Amz-Date, X-Amz-Expires and a signature in the query, and one or two headers
to send (the second one, for every other file, in mixed letter case).

PUT /storage/<key> checks the signature, the expiry and the signed headers, refuses a request
that carries Authorization, decompresses the gzip body and keeps, per tenant, the log name,
the decompressed length and its SHA-256 (GET /__peer/uploads lists them). Refusals are
object-store error documents (XML with a <Code>).

POST /__peer/log-uploads {"tenant", "plans": [...]} queues one plan per coming presign:
  {"omit": [index, ...],                         no target for those files
   "targets": {"<index>": {"url": "...",          a literal URL instead of the signed one
                           "headers": [[name, value], ...],   sent along, unsigned
                           "put": [answer, ...]}}}             scripted answers of its PUT
"""

import gzip
import hashlib
import hmac
import json
import os
import time
import zlib
from collections import deque
from urllib.parse import quote

from aiohttp import web

SECRET = os.urandom(32)
EXPIRES_SECONDS = 900
PLATFORMS = ("macos", "linux")


def error_envelope(status, code, message):
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


def storage_error(status, code, message):
    document = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
                "<RequestId>PEER</RequestId></Error>" % (code, message))
    return web.Response(status=status, body=document.encode("utf-8"), content_type="application/xml")


def tenant_prefix(request):
    if request.path.startswith("/t/"):
        name = request.path[3:].partition("/")[0]
        return "/t/" + name
    return ""


def signature(path, date, expires, headers):
    text = "PUT\n%s\n%s\n%s\n" % (path, date, expires)
    text += "\n".join("%s:%s" % (name.lower(), value) for name, value in headers)
    return hmac.new(SECRET, text.encode("utf-8"), hashlib.sha256).hexdigest()


async def presign(request, body, tenant):
    expected = tenant.state.get("token")
    if expected is not None and request.headers.get("Authorization", "") != "Bearer " + expected:
        return error_envelope(401, "unauthorized", "Sign in again.")
    if request.headers.get("X-DazEviza-Platform") not in PLATFORMS:
        return error_envelope(400, "unsupported_platform", "Unknown platform.")
    try:
        payload = json.loads(body)
        files = payload["files"]
        if not isinstance(files, list):
            raise TypeError("files")
        offered = [(str(entry["name"]), int(entry["byteCount"])) for entry in files]
    except (ValueError, KeyError, TypeError, UnicodeDecodeError):
        return error_envelope(400, "bad_request", "The request could not be read.")

    plans = tenant.state.get("logUploadPlans")
    plan = plans.popleft() if plans else {}
    omitted = set(plan.get("omit", []))
    overrides = plan.get("targets", {})
    objects = tenant.state.setdefault("logUploadObjects", {})
    counter = tenant.state.get("logUploadCounter", 0)
    date = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    base = "%s://%s%s" % (request.scheme, request.host, tenant_prefix(request))
    uploads = []
    for index, (name, _byte_count) in enumerate(offered):
        if index in omitted:
            continue
        counter += 1
        key = "/storage/%s-%d" % (name, counter)
        headers = [("Content-Type", "application/gzip")]
        if index % 2 == 1:
            headers.append(("X-Amz-Meta-Log-Name", name))
        signed = signature(key, date, EXPIRES_SECONDS, headers)
        url = "%s%s?X-Amz-Date=%s&X-Amz-Expires=%d&X-Amz-Signature=%s" % (
            base, quote(key), date, EXPIRES_SECONDS, signed)
        objects[key] = {"name": name, "headers": headers, "date": date, "signature": signed}
        override = overrides.get(str(index), {})
        sent = [{"name": n, "value": v} for n, v in headers]
        sent += [{"name": n, "value": v} for n, v in override.get("headers", [])]
        if "put" in override:
            tenant.scripts[("PUT", key)] = deque(override["put"])
        uploads.append({
            "name": name,
            "url": override.get("url", url),
            "headers": sent,
            "expiresAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + EXPIRES_SECONDS)),
        })
    tenant.state["logUploadCounter"] = counter
    return web.json_response({"uploads": uploads})


async def put_object(request, body, tenant):
    path = request.path[len(tenant_prefix(request)):]
    stored = tenant.state.get("logUploadObjects", {}).get(path)
    if "Authorization" in request.headers:
        return storage_error(400, "InvalidRequest", "Only one auth mechanism allowed")
    if stored is None:
        return storage_error(403, "AccessDenied", "No such target")
    query = request.query
    date = query.get("X-Amz-Date", "")
    try:
        expires = int(query.get("X-Amz-Expires", ""))
        issued = time.mktime(time.strptime(date, "%Y%m%dT%H%M%SZ")) - time.timezone
    except ValueError:
        return storage_error(403, "AccessDenied", "Malformed query")
    if time.time() > issued + expires:
        return storage_error(403, "AccessDenied", "Request has expired")
    headers = [(name, request.headers.get(name)) for name, _ in stored["headers"]]
    if signature(path, date, expires, headers) != query.get("X-Amz-Signature", ""):
        return storage_error(403, "SignatureDoesNotMatch", "The signature does not match")
    try:
        data = gzip.decompress(body)
    except (OSError, EOFError, zlib.error):
        return storage_error(400, "InvalidArgument", "The body is not gzip")
    tenant.state.setdefault("logUploads", []).append({
        "key": path,
        "name": stored["name"],
        "gzipBytes": len(body),
        "length": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    })
    return web.Response(status=200)


async def control(command, request, tenant):
    """The log upload's control commands; None for any other command."""
    if command == "uploads" and request.method == "GET":
        return web.json_response(tenant.state.get("logUploads", []))
    if command == "log-uploads" and request.method == "POST":
        try:
            order = await request.json()
            plans = order["plans"]
            if not isinstance(plans, list) or not all(isinstance(plan, dict) for plan in plans):
                raise TypeError("plans must be a list of objects")
        except (ValueError, KeyError, AttributeError, TypeError) as error:
            return web.json_response({"error": str(error)}, status=400)
        tenant.state["logUploadPlans"] = deque(plans)
        return web.json_response({"ok": True})
    return None


ENDPOINTS = {
    ("POST", "/v2/diagnostics/log-uploads"): presign,
}
