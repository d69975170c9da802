#!/usr/bin/python3
"""The local service's transcription token, release and gateway, in process: minted tokens are
safe in a WebSocket subprotocol, the gateway refuses an upgrade without a minted token, demands
the exact start message, counts audio and plays its scripts at the right moments."""

import asyncio
import functools
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

from aiohttp import WSMsgType, WSServerHandshakeError  # noqa: E402
from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from dzpeer import transcription  # noqa: E402
from dzpeer.server import make_app  # noqa: E402

TOKEN = "transcription-test-token"
BEARER = {"Authorization": "Bearer " + TOKEN}


def with_peer(test):
    @functools.wraps(test)
    def run(self):
        async def scenario():
            self.client = TestClient(TestServer(make_app()))
            await self.client.start_server()
            try:
                answer = await self.client.post("/__peer/tenant", json={"tenant": "default", "token": TOKEN})
                self.assertEqual(answer.status, 200)
                await test(self)
            finally:
                await self.client.close()
        asyncio.run(scenario())
    return run


class Transcription(unittest.TestCase):
    async def mint(self):
        answer = await self.client.post("/v2/transcription/token", data=b"{}", headers=BEARER)
        self.assertEqual(answer.status, 200)
        return await answer.json()

    async def connect(self, token):
        return await self.client.ws_connect(
            transcription.GATEWAY_PATH + "?ai-model-id=" + transcription.MODEL,
            protocols=(transcription.PROTOCOL, transcription.AUTH_PREFIX + token))

    async def frames(self, socket):
        """Until the gateway closes, or sends its finish (the client closes after it)."""
        received = []
        async for message in socket:
            if message.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                received.append(json.loads(message.data))
                if received[-1].get("type") == "finish":
                    break
        return received

    @with_peer
    async def test_minted_tokens_fit_a_subprotocol(self):
        minted = await self.mint()
        self.assertRegex(minted["token"], r"^[A-Za-z0-9._~-]+$")
        self.assertEqual(minted["model"], transcription.MODEL)
        self.assertEqual(minted["maxSeconds"], 300)
        self.assertTrue(re.match(r"^[0-9A-F-]{36}$", minted["reservationId"]))
        refused = await self.client.post("/v2/transcription/token", data=b"{}")
        self.assertEqual(refused.status, 401)

    @with_peer
    async def test_the_gateway_refuses_an_unminted_token(self):
        with self.assertRaises(WSServerHandshakeError) as refused:
            await self.connect("never-minted")
        self.assertEqual(refused.exception.status, 401)

    @with_peer
    async def test_the_default_answer_follows_audio_done(self):
        minted = await self.mint()
        socket = await self.connect(minted["token"])
        self.assertEqual(socket.protocol, transcription.PROTOCOL)
        await socket.send_str(transcription.START)
        await socket.send_bytes(b"\0" * 3200)
        await socket.send_str(transcription.AUDIO_DONE)
        received = await asyncio.wait_for(self.frames(socket), 5)
        self.assertEqual([event["type"] for event in received][-1], "finish")
        self.assertEqual(received[-1]["text"], "Hello from the peer.")
        journal = await (await self.client.get("/__peer/journal")).json()
        entry = [e for e in journal if e["path"] == transcription.GATEWAY_PATH][-1]
        self.assertTrue(entry["startOk"])
        self.assertEqual((entry["audioFrames"], entry["audioBytes"], entry["audioDone"]), (1, 3200, 1))

    @with_peer
    async def test_scripts_play_at_open_after_bytes_and_close(self):
        scripts = [[{"when": "open", "json": {"type": "stream-start"}},
                    {"when": 100, "binaryJson": {"type": "transcript-partial", "text": "he"}},
                    {"when": 100, "close": 1011}]]
        answer = await self.client.post("/__peer/gateway", json={"scripts": scripts})
        self.assertEqual(answer.status, 200)
        minted = await self.mint()
        socket = await self.connect(minted["token"])
        await socket.send_str(transcription.START)
        opened = await socket.receive()
        self.assertEqual(json.loads(opened.data)["type"], "stream-start")
        await socket.send_bytes(b"\0" * 100)
        partial = await socket.receive()
        self.assertEqual(partial.type, WSMsgType.BINARY)
        closed = await socket.receive()
        self.assertEqual(closed.type, WSMsgType.CLOSE)
        self.assertEqual(closed.data, 1011)

    @with_peer
    async def test_a_wrong_start_message_ends_the_stream(self):
        minted = await self.mint()
        socket = await self.connect(minted["token"])
        await socket.send_str('{"type": "transcription-stream.start"}')
        received = await asyncio.wait_for(self.frames(socket), 5)
        self.assertEqual(received[0]["type"], "error")
        self.assertEqual(socket.close_code, 1008)


if __name__ == "__main__":
    unittest.main()
