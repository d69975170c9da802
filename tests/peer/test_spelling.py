#!/usr/bin/python3
"""The local service's spelling engine: what it finds in sentences, what it leaves alone, where
its ranges land and how many corrections one answer holds."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peer"))

from dzpeer import spelling as engine_module  # noqa: E402
from dzpeer.spelling import LONGEST_CHUNK, MAX_LOOKUPS, Engine  # noqa: E402


def utf16_slice(text, location, length):
    units = text.encode("utf-16-le")
    return units[2 * location: 2 * (location + length)].decode("utf-16-le")


def spelling(original, replacement, location):
    return (original, replacement, location, "spelling")


def grammar(original, replacement, location):
    return (original, replacement, location, "grammar")


# name, locale, text, what is found (original, replacement, UTF-16 location, category)
SENTENCES = [
    ("misspellings get the engine's first suggestion", "en-US", "Ths sentense has two erors.",
     [spelling("Ths", "This", 0), spelling("sentense", "sentence", 4), spelling("erors", "errors", 21)]),
    ("a misspelling the old word table never knew", "en-US", "We will definately come.",
     [spelling("definately", "definitely", 8)]),
    ("correct text gives nothing", "en-US", "This sentence has no errors at all, and it ends here.", []),
    ("web addresses, e-mail, code, identifiers, mentions and hashtags are left alone", "en-US",
     "See https://exampel.com/recieve and www.exampel.org, write to jon.smiht@exampel.com, "
     "run `recieve()` or recieve_all, ping @recieve about #recieve.", []),
    ("acronyms, inner capitals and words with digits are left alone", "en-US",
     "The NASAA team used iPhoen and JavaScirpt on teh A4b server.", [spelling("teh", "the", 45)]),
    ("ranges count UTF-16 units around emoji", "en-US", "😀 recieve 👍🏽 teh",
     [spelling("recieve", "receive", 3), spelling("teh", "the", 16)]),
    ("ranges count UTF-16 units around combining marks", "fr-FR", "tre\u0300s biein",
     [spelling("biein", "bien", 6)]),
    ("English takes accented forms of its words", "en-US", "A nai\u0308ve cafe\u0301 recieve",
     [spelling("recieve", "receive", 15)]),
    ("words in another script than the dictionary's are not its", "en-US", "日本語の文 recieve",
     [spelling("recieve", "receive", 6)]),
    ("German with its own dictionary", "de-DE", "Ein Fehlr im Satz.", [spelling("Fehlr", "Fehler", 4)]),
    ("French keeps the writer's apostrophe", "fr-FR", "Une faute d'ortographe.",
     [spelling("d'ortographe", "d'orthographe", 10)]),
    ("a typographic apostrophe stays typographic", "en-US", "It dosen\u2019t matter.",
     [spelling("dosen\u2019t", "doesn\u2019t", 3)]),
    ("a missing apostrophe comes back", "en-US", "I wouldnt know.", [spelling("wouldnt", "wouldn't", 2)]),
    ("a word in lower case is not made a name", "en-US", "It is finaly here.", [spelling("finaly", "finally", 6)]),
    ("an unknown language is checked as English", "xx-YY", "I recieve it.", [spelling("recieve", "receive", 2)]),
    ("a locale too long to be one is none", "de-DE-" + "x" * 100, "I recieve it.", [spelling("recieve", "receive", 2)]),
    ("doubled and confused words are grammar", "en-US", "We could of seen the the end, but I had had enough.",
     [grammar("could of", "could have", 3), grammar("the the", "the", 17)]),
    ("a confused phrase keeps the capital it starts with", "en-GB", "Alot of it.", [grammar("Alot", "A lot", 0)]),
    ("a doubled word across a line break is left alone", "en-US", "the\nthe end", []),
    ("a word without suggestions is not reported", "en-US", "Qqqqqqqqqqqqqqq recieve",
     [spelling("recieve", "receive", 16)]),
    ("a stretch without spaces too long for prose is left alone whole", "en-US",
     "teh " + "recieve," * (LONGEST_CHUNK // 8 + 1), [spelling("teh", "the", 0)]),
    ("a stretch without spaces just short enough is prose", "en-US",
     "recieve," * (LONGEST_CHUNK // 8), [spelling("recieve", "receive", 8 * n) for n in range(LONGEST_CHUNK // 8)]),
]


class SpellingEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.engine = Engine(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.engine.close()
        cls.folder.cleanup()

    def found(self, corrections):
        return [(c["original"], c["replacement"], c["rangeUTF16"]["location"], c["category"]) for c in corrections]

    def assert_fits(self, text, base, corrections, corrected):
        """Every correction names exactly the text at its range, in order and without overlap,
        and the corrected text is the text with each replaced."""
        end = base
        rebuilt = []
        units = text.encode("utf-16-le")
        for correction in corrections:
            location = correction["rangeUTF16"]["location"]
            length = correction["rangeUTF16"]["length"]
            self.assertGreaterEqual(location, end)
            self.assertEqual(utf16_slice(text, location - base, length), correction["original"])
            rebuilt.append(units[2 * (end - base): 2 * (location - base)].decode("utf-16-le"))
            rebuilt.append(correction["replacement"])
            end = location + length
        rebuilt.append(units[2 * (end - base):].decode("utf-16-le"))
        self.assertEqual("".join(rebuilt), corrected)
        self.assertEqual(len({c["id"] for c in corrections}), len(corrections))

    def test_sentences(self):
        for name, locale, text, expected in SENTENCES:
            with self.subTest(name):
                corrections, corrected = self.engine.check(text, 0, locale)
                self.assertEqual(self.found(corrections), expected)
                self.assert_fits(text, 0, corrections, corrected)
                for correction in corrections:
                    self.assertEqual(correction["source"], "ai")
                    self.assertTrue(0 <= correction["confidence"] <= 1)

    def test_the_segment_base_moves_every_range(self):
        text = "😀 Ths is teh tset."
        corrections, corrected = self.engine.check(text, 40, "en-US")
        self.assertEqual(self.found(corrections), [spelling("Ths", "This", 43), spelling("teh", "the", 50),
                                                   spelling("tset", "test", 54)])
        self.assertEqual(corrected, "😀 This is the test.")
        self.assert_fits(text, 40, corrections, corrected)

    def test_other_suggestions_are_named_in_the_explanation(self):
        # The engine has dozens for "Ths"; the contract allows five suggestions in all.
        corrections, _ = self.engine.check("Ths is it.", 0, "en-US")
        explanation = corrections[0]["explanation"]
        self.assertIn("Other suggestions: ", explanation)
        named = explanation.split("Other suggestions: ")[1].rstrip(".").split(", ")
        self.assertEqual(len(named), 4, named)
        self.assertNotIn("This", named)

    def test_the_request_settings_count(self):
        cases = [
            ("a personal dictionary word is kept, in any case", ["Recieve"], [], "I recieve teh box.",
             [spelling("teh", "the", 10)]),
            ("an ignored spelling rule reports no spelling", [], ["PEER_SPELLING"], "I recieve the the box.",
             [grammar("the the", "the", 10)]),
            ("an ignored grammar rule leaves the words to the speller", [], ["PEER_DOUBLED_WORD"],
             "I recieve the the box.", [spelling("recieve", "receive", 2)]),
        ]
        for name, dictionary, ignored, text, expected in cases:
            with self.subTest(name):
                corrections, _ = self.engine.check(text, 0, "en-US", dictionary, ignored)
                self.assertEqual(self.found(corrections), expected)

    def test_an_answer_holds_the_first_hundred_in_text_order(self):
        typos = ["recieve", "teh", "tomorow", "definately", "seperate", "occured", "thier"]
        words = []
        while len(" ".join(words)) < 20_000:
            words.extend(["the", "parcel", typos[len(words) % len(typos)], "will", "come"])
        text = " ".join(words)
        corrections, corrected = self.engine.check(text, 0, "en-US")
        self.assertEqual(len(corrections), 100)
        self.assert_fits(text, 0, corrections, corrected)
        everything, _ = self.engine.check(text, 0, "en-US", limit=len(words))
        self.assertGreater(len(everything), 500)
        self.assertEqual(corrections, everything[:100])

    def test_what_the_engine_remembers_is_bounded(self):
        """Words and locales seen are remembered up to a limit each, then forgotten, so a
        long-running peer's memory does not grow with what it is sent."""
        words, locales = engine_module.REMEMBERED_WORDS, engine_module.REMEMBERED_LOCALES
        engine_module.REMEMBERED_WORDS, engine_module.REMEMBERED_LOCALES = 5, 3
        try:
            with tempfile.TemporaryDirectory() as folder:
                engine = Engine(folder)
                corrections, _ = engine.check("recieve teh tomorow definately seperate occured thier", 0, "en-US")
                self.assertEqual(len(corrections), 7)
                self.assertLessEqual(len(engine._words["en_US"]), 5)
                for n in range(10):
                    engine.tag_for("xx-%d" % n)
                self.assertLessEqual(len(engine._tags), 3)
                engine.close()
        finally:
            engine_module.REMEMBERED_WORDS, engine_module.REMEMBERED_LOCALES = words, locales

    def test_one_check_asks_for_a_bounded_number_of_suggestions(self):
        """Thousands of new words without suggestions cannot hold the engine: after the last
        look-up the rest of the text is not looked at."""
        with tempfile.TemporaryDirectory() as folder:
            engine = Engine(folder)
            asked = []

            def nothing_to_suggest(tag, word):
                asked.append(word)
                return []

            engine._look_up = nothing_to_suggest
            text = " ".join("zq" + "".join(chr(ord("a") + int(d)) for d in str(n)) for n in range(2 * MAX_LOOKUPS))
            corrections, _ = engine.check(text, 0, "en-US")
            self.assertEqual(corrections, [])
            self.assertEqual(len(asked), MAX_LOOKUPS)
            engine.close()


if __name__ == "__main__":
    unittest.main()
