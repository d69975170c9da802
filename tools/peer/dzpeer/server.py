"""HTTPS + WSS server with per-tenant scripted answers and a request journal."""

import asyncio
import base64
import hashlib
import json
import time
from collections import deque

from aiohttp import web

from . import account
from . import websignin
from . import correction_socket
from . import logupload
from . import transcription
from .endpoints import find_endpoint

CONTROL_PREFIX = "/__peer/"
# Larger request bodies are journalled by their length and SHA-256 alone.
JOURNAL_BODY_LIMIT = 1024 * 1024


class Forgetful(list):
    """A journal that keeps nothing: a run for a person keeps no record of what they type."""

    def append(self, _item):
        pass


class Tenant:
    def __init__(self, keeps_journal=True):
        self.keeps_journal = keeps_journal
        self.journal = [] if keeps_journal else Forgetful()
        self.scripts = {}   # (METHOD, path) -> deque of answers
        self.defaults = {}  # (METHOD, path) -> answer
        self.state = {}     # free-form state for built-in endpoints

    def next_answer(self, method, path):
        key = (method, path)
        queue = self.scripts.get(key)
        if queue:
            return queue.popleft()
        return self.defaults.get(key)


class Peer:
    def __init__(self, private=False):
        """`private`: the peer serves a person's own run (scripts/run), where every user of the
        machine can reach it: no control commands (they read the journal and set tokens and
        answers) and no journal (it would hold every text checked)."""
        self.tenants = {}
        self.private = private
        # Ports of their own (POST /__peer/tenant {"port": true}): every request on one belongs
        # to its tenant, whatever its path. open_port(name) is set by whoever runs the app.
        self.port_tenants = {}
        self.tenant_ports = {}
        self.open_port = None

    def tenant(self, name):
        if name not in self.tenants:
            self.tenants[name] = Tenant(keeps_journal=not self.private)
        return self.tenants[name]

    @staticmethod
    def split_tenant(path):
        if path.startswith("/t/"):
            rest = path[3:]
            name, slash, remainder = rest.partition("/")
            if name:
                return name, "/" + remainder if slash else "/"
        return "default", path

    async def handle(self, request):
        if request.path.startswith(CONTROL_PREFIX):
            if self.private:
                return web.json_response({"error": {"code": "not_found", "message": "no such endpoint"}},
                                         status=404)
            return await self.control(request)
        sockname = request.transport.get_extra_info("sockname") if request.transport else None
        own = self.port_tenants.get(sockname[1]) if sockname else None
        name, path = (own, request.path) if own is not None else self.split_tenant(request.path)
        tenant = self.tenant(name)
        body = await request.read()
        entry = {
            "time": time.time(),
            "method": request.method,
            "path": path,
            "query": request.query_string,
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": base64.b64encode(body).decode("ascii") if len(body) <= JOURNAL_BODY_LIMIT else "",
            "clientClosed": False,
        }
        if len(body) > JOURNAL_BODY_LIMIT:
            entry["bodyLength"] = len(body)
            entry["bodySha256"] = hashlib.sha256(body).hexdigest()
        tenant.journal.append(entry)
        answer = tenant.next_answer(request.method, path)
        if answer is not None:
            return await self.scripted(request, answer, body, entry)
        endpoint = find_endpoint(request.method, path)
        if endpoint is not None:
            return await endpoint(request, body, tenant)
        return web.json_response({"error": {"code": "not_found", "message": "no such endpoint"}},
                                 status=404)

    @staticmethod
    def substituted(text, body):
        """Fills ${requestId} and ${snapshotHash} from the request's JSON body."""
        try:
            payload = json.loads(body) if body else {}
        except (ValueError, UnicodeDecodeError):
            payload = {}
        if not isinstance(payload, dict):
            payload = {}
        for key in ("requestId", "snapshotHash"):
            value = payload.get(key)
            if isinstance(value, str):
                text = text.replace("${%s}" % key, value)
        return text

    @staticmethod
    async def until_client_leaves(request, entry):
        """Holds the handler until the client closes the connection, then marks the journal.

        aiohttp 3.8 does not cancel a handler whose client went away, so the transport is
        watched instead."""
        try:
            while request.transport is not None and not request.transport.is_closing():
                await asyncio.sleep(0.02)
        finally:
            entry["clientClosed"] = True
            entry["closedTime"] = time.time()
        raise asyncio.CancelledError()

    async def scripted(self, request, answer, body, entry):
        delay = float(answer.get("delay", 0))
        if delay > 0:
            await asyncio.sleep(delay)
        drop = answer.get("drop")
        if drop == "before":
            request.transport.abort()
            raise asyncio.CancelledError()
        stall = answer.get("stall")
        if stall == "beforeHeaders":
            await self.until_client_leaves(request, entry)
        status = int(answer.get("status", 200))
        headers = dict(answer.get("headers", {}))
        if "json" in answer:
            payload = json.dumps(answer["json"], separators=(",", ":"))
            payload = self.substituted(payload, body).encode("utf-8")
            headers.setdefault("Content-Type", "application/json")
        elif "bodyBytes" in answer:
            payload = b"a" * int(answer["bodyBytes"])
        else:
            payload = self.substituted(answer.get("body", ""), body).encode("utf-8")
        if stall in ("afterHeaders", "midBody"):
            response = web.StreamResponse(status=status, headers=headers)
            response.content_length = len(payload) + 1024
            await response.prepare(request)
            if stall == "midBody":
                await response.write(payload[: max(1, len(payload) // 2)])
            await self.until_client_leaves(request, entry)
        if drop == "midBody":
            response = web.StreamResponse(status=status, headers=headers)
            response.content_length = len(payload) + 1024
            await response.prepare(request)
            await response.write(payload[: max(1, len(payload) // 2)])
            request.transport.abort()
            raise asyncio.CancelledError()
        if "bodyBytes" in answer and not answer.get("contentLength", True):
            response = web.StreamResponse(status=status, headers=headers)
            response.enable_chunked_encoding()
            await response.prepare(request)
            chunk = 64 * 1024
            try:
                for start in range(0, len(payload), chunk):
                    await response.write(payload[start: start + chunk])
                await response.write_eof()
            except (ConnectionResetError, RuntimeError):
                entry["clientClosed"] = True
                raise asyncio.CancelledError()
            return response
        response = web.Response(status=status, headers=headers, body=payload)
        if answer.get("gzip"):
            response.enable_compression(web.ContentCoding.gzip)
        return response

    async def control(self, request):
        command = request.path[len(CONTROL_PREFIX):]
        name = request.query.get("tenant", "default")
        if command == "health":
            return web.json_response({"ok": True})
        if command == "journal" and request.method == "GET":
            return web.json_response(self.tenant(name).journal)
        if command == "tenant" and request.method == "POST":
            try:
                order = await request.json()
                tenant_name = order.get("tenant", name)
                tenant = self.tenant(tenant_name)
                wants_port = order.get("port") is True
                if "token" in order or not wants_port:
                    token = order["token"]
                    if not isinstance(token, str):
                        raise TypeError("token must be text")
                    tenant.state["token"] = token
            except (ValueError, KeyError, AttributeError, TypeError) as error:
                return web.json_response({"error": str(error)}, status=400)
            if not wants_port:
                return web.json_response({"ok": True})
            if self.open_port is None:
                return web.json_response({"error": "this peer opens no ports"}, status=400)
            port = self.tenant_ports.get(tenant_name)
            if port is None:
                port = await self.open_port()
                self.tenant_ports[tenant_name] = port
                self.port_tenants[port] = tenant_name
            return web.json_response({"ok": True, "port": port})
        if command == "reset" and request.method == "POST":
            self.tenants.pop(name, None)
            return web.json_response({"ok": True})
        if command in ("socket", "socket/send") and request.method == "POST":
            return await correction_socket.control(self, request, command, name)
        if command == "script" and request.method == "POST":
            try:
                order = await request.json()
                tenant = self.tenant(order.get("tenant", name))
                key = (order["method"].upper(), order["path"])
                if "answers" in order:
                    tenant.scripts[key] = deque(order["answers"])
                if "default" in order:
                    tenant.defaults[key] = order["default"]
            except (ValueError, KeyError, AttributeError, TypeError) as error:
                return web.json_response({"error": str(error)}, status=400)
            return web.json_response({"ok": True})
        handled = await account.control(command, request, self.tenant(name))
        if handled is not None:
            return handled
        handled = await logupload.control(command, request, self.tenant(name))
        if handled is not None:
            return handled
        handled = await websignin.control(command, request, self.tenant(name))
        if handled is not None:
            return handled
        handled = await transcription.control(command, request, self.tenant(name))
        if handled is not None:
            return handled
        return web.json_response({"error": "unknown control command"}, status=404)


def make_app(private=False, token=None):
    """The peer's application; `token`: the default tenant's bearer token from the start."""
    peer = Peer(private)
    if token is not None:
        peer.tenant("default").state["token"] = token
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app["peer"] = peer
    app.router.add_route("*", "/{tail:.*}", peer.handle)

    async def going_away(_app):
        # A stopping service says so on its open sockets at once; otherwise aiohttp keeps them
        # (and answers their pings) for its whole shutdown time-out, and clients would not
        # notice the service had gone.
        for tenant in list(peer.tenants.values()):
            for record in list(tenant.state.get("sockets", [])):
                record["goingAway"] = True
                await record["ws"].close(code=1001, message=b"going away")

    app.on_shutdown.append(going_away)
    return app
