"""Check requests a client should never send, and checks at the service's limits: each gets an
answer the client can read (the error envelope, or corrections whose ranges land on the words)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peer"))

from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from dzpeer import correction  # noqa: E402
from dzpeer.server import make_app  # noqa: E402

TOKEN = "hostile-test-token"


def _strict(raw):
    """The JSON of an answer as a strict client reads it: no NaN or Infinity."""
    def refuse(constant):
        raise ValueError("not JSON: " + constant)
    return json.loads(raw, parse_constant=refuse)


def _utf16_slice(text, location, length):
    units = text.encode("utf-16-le", "surrogatepass")
    return units[2 * location:2 * (location + length)].decode("utf-16-le", "surrogatepass")


class HostileBodies(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        correction.start_engine(os.path.join(os.environ.get("TMPDIR", "/tmp"), "dz-hostile-spelling-%d" % os.getuid()))
        self.client = TestClient(TestServer(make_app()))
        await self.client.start_server()
        answer = await self.client.post("/__peer/tenant", json={"tenant": "default", "token": TOKEN})
        self.assertEqual(answer.status, 200)

    async def asyncTearDown(self):
        await self.client.close()

    async def post(self, body, path="/v2/corrections"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8", "surrogatepass")
        answer = await self.client.post(path, data=body, headers={
            "Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
        return answer.status, _strict(await answer.text())

    async def check(self, text, **fields):
        status, answer = await self.post(dict(text=text, requestId="r", snapshotHash="h", **fields))
        self.assertEqual(status, 200, answer)
        return answer["corrections"]

    async def test_unreadable_bodies_get_the_envelope(self):
        deep = "[" * 100_000 + "]" * 100_000
        cases = {
            "empty body": b"",
            "invalid UTF-8": b'{"text": "te\xffh"}',
            "overlong UTF-8": b'{"text": "\xc0\xafteh"}',
            "truncated": b'{"text": "teh',
            "an array": b'["teh"]',
            "a string": b'"teh"',
            "null": b"null",
            "deeply nested array": deep.encode(),
            "deeply nested in a field": ('{"text": "teh", "requestId": %s}' % deep).encode(),
            "text missing": b'{"locale": "en-US"}',
            "text a number": b'{"text": 3}',
            "text null": b'{"text": null}',
            "text a list": b'{"text": ["teh"]}',
            "text an object": b'{"text": {"text": "teh"}}',
            "base negative": b'{"text": "teh", "segmentBaseUTF16Offset": -1}',
            "base a string": b'{"text": "teh", "segmentBaseUTF16Offset": "4"}',
            "base a boolean": b'{"text": "teh", "segmentBaseUTF16Offset": true}',
            "base a fraction": b'{"text": "teh", "segmentBaseUTF16Offset": 1.5}',
            "base of five thousand digits": ('{"text": "teh", "segmentBaseUTF16Offset": %s}' % ("9" * 5000)).encode(),
            "base NaN": b'{"text": "teh", "segmentBaseUTF16Offset": NaN}',
            "locale a number": b'{"text": "teh", "locale": 7}',
            "dictionary a string": b'{"text": "teh", "dictionary": "teh"}',
            "dictionary of numbers": b'{"text": "teh", "dictionary": [1]}',
            "ignored rules an object": b'{"text": "teh", "ignoredRuleIDs": {}}',
            "requestId NaN": b'{"text": "teh", "requestId": NaN}',
            "snapshotHash Infinity": b'{"text": "teh", "snapshotHash": -Infinity}',
        }
        for path in ("/v2/corrections", "/v2/demo/corrections", "/v2/writing"):
            for name, body in cases.items():
                with self.subTest(path=path, case=name):
                    status, answer = await self.post(body, path)
                    if path == "/v2/writing" and name in ("base negative", "base a string", "base a boolean",
                                                          "base a fraction", "base of five thousand digits",
                                                          "base NaN", "dictionary a string", "dictionary of numbers",
                                                          "ignored rules an object"):
                        continue  # a rewrite request has none of these fields
                    self.assertEqual(status, 400, answer)
                    self.assertEqual(answer["error"]["code"], "bad_request")
                    self.assertTrue(answer["error"]["message"])

    async def test_oversized_texts_are_refused_with_the_envelope(self):
        cases = {
            "1 MB of text": "a" * (1024 * 1024),
            "100,001 units": "a " * 50_000 + "a",
            "emoji counted as two units each": "\U0001F600" * 50_001,
        }
        for name, text in cases.items():
            with self.subTest(case=name):
                status, answer = await self.post({"text": text})
                self.assertEqual(status, 413, answer)
                self.assertEqual(answer["error"]["code"], "payload_too_large")

    async def test_a_text_at_the_size_limit_is_checked(self):
        text = "cat dog " * 12_499 + "the teh "
        self.assertEqual(len(text), correction.MAX_TEXT_UTF16)
        found = await self.check(text)
        self.assertEqual([(c["rangeUTF16"]["location"], c["replacement"]) for c in found], [(99_996, "the")])

    async def test_an_answer_holds_the_first_hundred_corrections_in_text_order(self):
        typos = ["teh", "recieve", "wierd", "seperate", "definately"]
        for count in (99, 100, 101, 553):
            with self.subTest(typos=count):
                words = [typos[i % len(typos)] for i in range(count)]
                text = " ".join(words)
                found = await self.check(text, segmentBaseUTF16Offset=10)
                self.assertEqual(len(found), min(count, 100))
                locations = [c["rangeUTF16"]["location"] for c in found]
                self.assertEqual(locations, sorted(locations))
                expected = []
                at = 10
                for word in words[:100]:
                    expected.append(at)
                    at += len(word) + 1
                self.assertEqual(locations, expected)

    async def test_ranges_land_on_the_words_around_wide_and_combining_characters(self):
        cases = {
            "emoji before": ("\U0001F600teh", 0),
            "emoji after": ("teh\U0001F600", 0),
            "emoji both sides": ("\U0001F600teh\U0001F600 recieve \U0001F44D\U0001F3FD", 0),
            "flag and family sequences": ("\U0001F1E9\U0001F1EA \U0001F468\u200D\U0001F469\u200D\U0001F467 teh", 0),
            "CJK extension B": ("\U00020000\U00020001 teh", 5),
            "combining mark at the start of the text": ("\u0301teh recieve", 0),
            "combining mark ending a word": ("recieve\u0301 teh", 0),
            "lone high surrogate": ("\ud83d teh", 0),
            "lone low surrogate after a word": ("teh\udc00 recieve", 3),
            "segment base added": ("\U0001F600 teh", 12_000),
        }
        for name, (text, base) in cases.items():
            with self.subTest(case=name):
                found = await self.check(text, segmentBaseUTF16Offset=base)
                self.assertTrue(found)
                for c in found:
                    where = c["rangeUTF16"]
                    self.assertEqual(_utf16_slice(text, where["location"] - base, where["length"]), c["original"])
                    self.assertIn(c["original"].rstrip("\u0301").lstrip("\u0301"), ("teh", "recieve"))

    async def test_unknown_or_odd_languages_are_checked_in_english(self):
        for name, locale in {
            "unknown language": "xx-YY",
            "empty": "",
            "a NUL inside": "de\u0000",
            "far too long": "en-" + "A" * 10_000,
            "non-ASCII letters": "\u00e9\u00e9-FR",
            "an emoji": "\U0001F600",
            "lone surrogate": "\ud800",
        }.items():
            with self.subTest(case=name):
                found = await self.check("Ths sentense has two erors.", locale=locale)
                self.assertEqual([c["replacement"] for c in found], ["This", "sentence", "errors"])


class LookupBudget(unittest.TestCase):
    """Suggestions can take most of a second a word (Hunspell's Korean): a check stops asking
    for them after its budget and reports the words before, in order; the same text checked
    again goes on from there."""

    def test_a_check_stops_looking_up_after_its_budget(self):
        now = [0.0]

        def clock():
            now[0] += 0.3  # every look-up seems to take 0.3 s
            return now[0]

        import tempfile
        from dzpeer.spelling import Engine, LOOKUP_SECONDS
        self.assertEqual(LOOKUP_SECONDS, 1.0)
        engine = Engine(tempfile.mkdtemp(prefix="dz-budget-"), clock=clock)
        try:
            typos = ["teh", "recieve", "wierd", "seperate", "definately", "occured", "untill", "beleive"]
            text = " ".join(typos)
            first, _ = engine.check(text)
            self.assertEqual([c["original"] for c in first], typos[:4])
            again, _ = engine.check(text)
            self.assertEqual([c["original"] for c in again], typos[:8])
        finally:
            engine.close()


if __name__ == "__main__":
    unittest.main()
