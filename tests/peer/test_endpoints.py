#!/usr/bin/python3
"""The local service's check, demo-check and rewrite endpoints and its socket, in process: every
request body gets an answer (never a crash), refusals carry the error envelope, and every
answer's corrections name exactly the text at their ranges."""

import asyncio
import functools
import glob
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from dzpeer import correction  # noqa: E402
from dzpeer.server import make_app  # noqa: E402
from dzpeer.spelling import MAX_CORRECTIONS  # noqa: E402

TOKEN = "endpoint-test-token"


def check_request(text, **fields):
    request = {"requestId": "5A0B6C1E-0000-4000-8000-000000000001", "text": text, "locale": "en-US",
               "ignoredRuleIDs": [], "dictionary": [], "segmentBaseUTF16Offset": 0, "snapshotHash": "hash"}
    request.update(fields)
    return request


def hostile_bodies():
    """The JSON shapes the client's contract and service decoders are fuzzed with, and a few more."""
    bodies = {}
    corpora = [os.path.join(ROOT, "fuzz", label, "corpus", "*", "*") for label in ("contracts", "services")]
    for path in sorted(path for corpus in corpora for path in glob.glob(corpus)):
        with open(path, "rb") as handle:
            bodies[os.path.relpath(path, ROOT)] = handle.read()
    bodies.update({
        "empty": b"",
        "invalid UTF-8": b'{"text": "\xff\xfe"}',
        "UTF-16 JSON": json.dumps(check_request("teh")).encode("utf-16"),
        "deep nesting": b"[" * 100_000 + b"]" * 100_000,
        "deep nesting in the text's place": b'{"text": ' + b"[" * 100_000 + b"}",
        "a number too long to read": b'{"text": "a", "segmentBaseUTF16Offset": ' + b"9" * 5000 + b"}",
        "NaN for the base": b'{"text": "a", "segmentBaseUTF16Offset": NaN}',
        "lone surrogates around a word": json.dumps(check_request("\ud800recieve\udc00 teh")).encode(),
        "duplicate keys": b'{"text": 1, "text": "teh"}',
    })
    return bodies


def wrong_fields():
    """A valid request with one field of the wrong type or out of range."""
    values = [None, True, 1.5, -1, 2 ** 64, "x", [], {}, ["x", 1]]
    for key in ("text", "locale", "segmentBaseUTF16Offset", "dictionary", "ignoredRuleIDs", "requestId",
                "snapshotHash"):
        for value in values:
            request = check_request("Ths is teh tset.")
            request[key] = value
            yield "%s = %r" % (key, value), request


def with_peer(test):
    """Runs an async test against a peer of its own (a plain event loop: the debug loop of
    IsolatedAsyncioTestCase makes a thousand requests take minutes)."""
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


class Endpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        correction.start_engine(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    async def post(self, path, body):
        answer = await self.client.post(path, data=body, headers={"Authorization": "Bearer " + TOKEN,
                                                                  "Content-Type": "application/json"})
        return answer.status, await answer.read()

    def assert_answer(self, path, sent, status, body):
        """A refusal carries the error envelope; an answer's corrections fit the text sent."""
        self.assertIn(status, (200, 400, 413), body[:200])
        answer = json.loads(body)
        if status != 200:
            self.assertEqual(set(answer), {"error"})
            self.assertIsInstance(answer["error"]["code"], str)
            self.assertIsInstance(answer["error"]["message"], str)
            return
        if path == "/v2/writing":
            self.assertIsInstance(answer["text"], str)
            return
        request = json.loads(sent.decode("utf-8"))
        units = request["text"].encode("utf-16-le", "surrogatepass")
        base = request.get("segmentBaseUTF16Offset", 0)
        end = base
        self.assertLessEqual(len(answer["corrections"]), MAX_CORRECTIONS)
        for found in answer["corrections"]:
            location, length = found["rangeUTF16"]["location"], found["rangeUTF16"]["length"]
            self.assertGreaterEqual(location, end)
            start = 2 * (location - base)
            self.assertEqual(units[start: start + 2 * length].decode("utf-16-le", "surrogatepass"), found["original"])
            end = location + length

    @with_peer
    async def test_every_body_gets_an_answer_or_an_envelope(self):
        wrong = {name: json.dumps(request).encode() for name, request in wrong_fields()}
        # Checks and demo checks share their decoding; rewrites have their own.
        for path, bodies in (("/v2/demo/corrections", {**hostile_bodies(), **wrong}),
                             ("/v2/corrections", wrong), ("/v2/writing", wrong)):
            for name, body in bodies.items():
                with self.subTest(path=path, body=name):
                    status, answer = await self.post(path, body)
                    self.assert_answer(path, body, status, answer)
        status, _ = await self.post("/v2/demo/corrections", json.dumps(check_request("teh")).encode())
        self.assertEqual(status, 200)

    @with_peer
    async def test_wrong_types_are_refused_and_absent_settings_have_defaults(self):
        cases = [
            ("a base that is a boolean", check_request("teh", segmentBaseUTF16Offset=True), 400),
            ("a negative base", check_request("teh", segmentBaseUTF16Offset=-1), 400),
            ("a dictionary holding a number", check_request("teh", dictionary=["a", 1]), 400),
            ("a locale that is a list", check_request("teh", locale=["en"]), 400),
            ("no text", {"requestId": "x"}, 400),
            ("nothing but the text", {"text": "teh"}, 200),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                status, _ = await self.post("/v2/corrections", json.dumps(request).encode())
                self.assertEqual(status, expected)

    @with_peer
    async def test_large_texts_are_refused_with_the_envelope(self):
        cases = [
            ("a text of 1 MB", json.dumps(check_request("a" * 1_000_000)).encode()),
            ("a body over 1 MiB", json.dumps(check_request("teh", dictionary=["word"] * 200_000)).encode()),
            ("a text one unit over the limit", json.dumps(check_request("a" * (correction.MAX_TEXT_UTF16 + 1))).encode()),
        ]
        for name, body in cases:
            with self.subTest(name):
                status, answer = await self.post("/v2/corrections", body)
                self.assertEqual(status, 413)
                self.assertEqual(json.loads(answer)["error"]["code"], "payload_too_large")
        status, _ = await self.post("/v2/corrections",
                                    json.dumps(check_request("a " * (correction.MAX_TEXT_UTF16 // 2))).encode())
        self.assertEqual(status, 200)

    @with_peer
    async def test_an_answer_echoes_the_request_and_holds_at_most_a_hundred(self):
        text = " ".join(["I will recieve teh parcel."] * 120)
        body = json.dumps(check_request(text, segmentBaseUTF16Offset=7)).encode()
        status, answer = await self.post("/v2/corrections", body)
        self.assertEqual(status, 200)
        self.assert_answer("/v2/corrections", body, status, answer)
        answer = json.loads(answer)
        self.assertEqual(answer["requestId"], "5A0B6C1E-0000-4000-8000-000000000001")
        self.assertEqual(answer["snapshotHash"], "hash")
        self.assertEqual(len(answer["corrections"]), 100)
        self.assertEqual(answer["corrections"][0]["rangeUTF16"], {"location": 14, "length": 7})
        self.assertEqual(answer["correctedText"].count("receive the parcel"), 50)

    @with_peer
    async def test_an_improve_rewrite_also_leaves_out_filler_words(self):
        for action, text, expected in [("improve", "We will definitely recieve it very soon.", "We will receive it soon."),
                                       ("rephrase", "We will definitely recieve it.", "We will definitely receive it.")]:
            with self.subTest(action):
                body = {"requestId": "5A0B6C1E-0000-4000-8000-000000000002", "text": text, "locale": "en-US",
                        "action": action, "snapshotHash": "hash"}
                status, answer = await self.post("/v2/writing", json.dumps(body).encode())
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(answer)["text"], expected)

    @with_peer
    async def test_the_socket_streams_the_engine_corrections(self):
        socket = await self.client.ws_connect("/v2/corrections/socket", headers={"Authorization": "Bearer " + TOKEN})
        self.assertEqual(json.loads((await socket.receive()).data)["type"], "ready")
        await socket.send_str(json.dumps({"type": "check", "requestId": "R1",
                                          "request": check_request("Ths is teh tset.")}))
        events = []
        while not events or events[-1]["type"] not in ("completed", "failed"):
            events.append(json.loads((await socket.receive()).data))
        self.assertEqual([e["correction"]["replacement"] for e in events[:-1]], ["This", "the", "test"])
        self.assertEqual(events[-1]["response"]["correctedText"], "This is the test.")
        for name, command in [("a check without a request", {"type": "check", "requestId": "R2"}),
                              ("a text that is a number", {"type": "check", "requestId": "R3",
                                                           "request": check_request(5)}),
                              ("a rewrite without text", {"type": "write", "requestId": "R4", "write": {}})]:
            with self.subTest(name):
                await socket.send_str(json.dumps(command))
                event = json.loads((await socket.receive()).data)
                self.assertEqual((event["type"], event["error"]["code"]), ("failed", "bad_request"))
        await socket.send_str("[" * 100_000)
        await socket.send_str(json.dumps({"type": "write", "requestId": "R5",
                                          "write": {"text": "Ths is teh tset.", "locale": "en-US"}}))
        event = json.loads((await socket.receive()).data)
        self.assertEqual((event["type"], event["written"]["text"]), ("written", "This is the test."))
        await socket.close()


if __name__ == "__main__":
    unittest.main()
