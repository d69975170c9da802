"""The peer as scripts/run starts it for a person's own run: any user of the machine reaches its
port, so it takes no control commands (which read the journal, with every checked text and the
token, and set tokens and answers) and keeps no journal, yet checks as usual with its token."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peer"))

from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from dzpeer import correction  # noqa: E402
from dzpeer.server import make_app  # noqa: E402

TOKEN = "private-run-token"
TEXT = "Ths sentense has two erors."


class PrivatePeer(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        correction.start_engine(os.path.join(os.environ.get("TMPDIR", "/tmp"), "dz-private-spelling-%d" % os.getuid()))
        self.app = make_app(private=True, token=TOKEN)
        self.client = TestClient(TestServer(self.app))
        await self.client.start_server()

    async def asyncTearDown(self):
        await self.client.close()

    def journalled(self):
        return sum(len(tenant.journal) for tenant in self.app["peer"].tenants.values())

    async def test_control_commands_are_not_there(self):
        for name, (method, path, body) in {
            "read the journal": ("GET", "/__peer/journal", None),
            "set the token": ("POST", "/__peer/tenant", {"tenant": "default", "token": "mine"}),
            "script an answer": ("POST", "/__peer/script", {"method": "POST", "path": "/v2/corrections",
                                                              "default": {"status": 200, "body": "{}"}}),
            "script the socket": ("POST", "/__peer/socket", {"tenant": "default", "answer": "failed"}),
            "reset the tenant": ("POST", "/__peer/reset", {}),
        }.items():
            with self.subTest(case=name):
                answer = await self.client.request(method, path, json=body)
                self.assertEqual(answer.status, 404)
        # The run's token still holds and the answers are the engine's.
        answer = await self.client.post("/v2/corrections", json={"text": TEXT},
                                        headers={"Authorization": "Bearer " + TOKEN})
        self.assertEqual(answer.status, 200)
        self.assertEqual([c["replacement"] for c in (await answer.json())["corrections"]],
                         ["This", "sentence", "errors"])

    async def test_checks_need_the_token_and_leave_no_record(self):
        for name, headers, status in (("no token", {}, 401),
                                      ("another token", {"Authorization": "Bearer mine"}, 401),
                                      ("the run's token", {"Authorization": "Bearer " + TOKEN}, 200)):
            with self.subTest(case=name):
                answer = await self.client.post("/v2/corrections", json={"text": TEXT}, headers=headers)
                self.assertEqual(answer.status, status)
        socket = await self.client.ws_connect("/v2/corrections/socket", headers={"Authorization": "Bearer " + TOKEN})
        events = []
        async for message in socket:
            event = json.loads(message.data)
            events.append(event)
            if event.get("type") == "ready" or len(events) > 5:
                break
        await socket.send_str(json.dumps({"type": "check", "requestId": "r1", "request": {"text": TEXT}}))
        async for message in socket:
            event = json.loads(message.data)
            events.append(event)
            if event.get("type") in ("completed", "failed"):
                break
        await socket.close()
        self.assertEqual(events[-1].get("type"), "completed", events)
        self.assertEqual(self.journalled(), 0)


if __name__ == "__main__":
    unittest.main()
