"""A stopping peer closes its open correction sockets at once with "going away" (1001), as a
service going down does, so a client notices at once instead of after the server's shutdown
time-out, during which its pings would still be answered."""

import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peer"))

from aiohttp import WSMsgType  # noqa: E402
from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from dzpeer.server import make_app  # noqa: E402

TOKEN = "shutdown-token"


class Shutdown(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.app = make_app(private=True, token=TOKEN)
        self.client = TestClient(TestServer(self.app))
        await self.client.start_server()

    async def asyncTearDown(self):
        await self.client.close()

    async def test_open_sockets_hear_going_away_when_the_peer_stops(self):
        sockets = [await self.client.ws_connect("/v2/corrections/socket",
                                                headers={"Authorization": "Bearer " + TOKEN}) for _ in range(2)]
        for socket in sockets:
            self.assertEqual((await socket.receive()).type, WSMsgType.TEXT)  # "ready"
        await self.app.shutdown()
        for socket in sockets:
            # The guard only keeps a broken peer from hanging the run.
            message = await asyncio.wait_for(socket.receive(), 20)
            self.assertEqual(message.type, WSMsgType.CLOSE)
            self.assertEqual(message.data, 1001)

    async def test_a_client_that_never_answers_does_not_hold_up_the_others(self):
        silent, listening = [await self.client.ws_connect("/v2/corrections/socket",
                                                          headers={"Authorization": "Bearer " + TOKEN})
                             for _ in range(2)]
        for socket in (silent, listening):
            self.assertEqual((await socket.receive()).type, WSMsgType.TEXT)  # "ready"
        # `silent` never reads again, so it never answers its close.
        stopping = asyncio.ensure_future(self.app.shutdown())
        message = await asyncio.wait_for(listening.receive(), 3)
        self.assertEqual(message.type, WSMsgType.CLOSE)
        self.assertEqual(message.data, 1001)
        await asyncio.wait_for(silent.receive(), 20)
        await asyncio.wait_for(stopping, 20)


if __name__ == "__main__":
    unittest.main()
