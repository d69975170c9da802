"""The local service's correction engine: a spelling checker from Debian behind the check answers.

Words are checked with Enchant (python3-enchant), which asks Aspell for the languages that have
an Aspell dictionary and Hunspell for the others (Korean). A misspelt word becomes a "spelling"
correction whose replacement is the engine's first suggestion (a suggestion that splits the
word, makes a possessive of it or capitalises a word in lower case comes after the others: "Ths"
gives "This", not "Th's"); the other suggestions, up to the contract's five in all, are named
in the explanation. A word without suggestions is not reported. For English, a small table of confused phrases and doubled words ("the the") gives
"grammar" corrections.

Skipped as the client's own protection rules skip them: web addresses, domain names, e-mail
addresses, code spans, identifiers with underscores, mentions and hashtags, UUIDs, words holding
digits, all-capital acronyms, words with inner capitals, single letters, words of the request's
personal dictionary and words in a script the dictionary does not write.

Ranges are UTF-16 units of the field (the segment base added). An answer holds at most
MAX_CORRECTIONS corrections, the first ones in text order, as the service's contract allows.
Dictionaries stay loaded, one per language, and verdicts and suggestions are remembered, so
a text checked again after an edit costs little. Not thread-safe: the peer runs every check on
one worker thread (check_async).
"""

import asyncio
import bisect
import concurrent.futures
import os
import re
import unicodedata

MAX_CORRECTIONS = 100
# The contract's limit on suggestions: the replacement and four more.
MAX_SUGGESTIONS = 5
# Enchant's provider order: Aspell suggests in under a millisecond where Hunspell takes tens,
# and ranks typos' corrections better; Hunspell serves the languages Aspell has no dictionary of.
PROVIDER_ORDER = "aspell,hunspell"
FALLBACK_TAG = "en_US"
# The region a bare language code means when the engine has several.
DEFAULT_REGION = {"en": "en_US", "de": "de_DE", "fr": "fr_FR", "es": "es_ES", "it": "it_IT",
                  "pt": "pt_PT", "ko": "ko_KR", "ar": "ar"}
# A whitespace-free stretch longer than this is data or code, never prose: left alone whole,
# which also keeps the backtracking expressions below off hostile input.
LONGEST_CHUNK = 256
LONGEST_LOCALE = 64
# Words remembered per dictionary (their verdicts and suggestions), and locale identifiers with
# the dictionary each chose, before each memory starts over.
REMEMBERED_WORDS = 200_000
REMEMBERED_LOCALES = 1000
# Misspelt words one check may ask suggestions for (a fraction of a millisecond each): a text of
# thousands of new words that have none would otherwise hold the engine for seconds. Words after
# the last look-up are not reported.
MAX_LOOKUPS = 400


def _mark_class():
    """A character class of the combining marks of the Basic Multilingual Plane and of the
    variation selectors beyond it (a word's accents belong to the word)."""
    ranges = []
    start = None
    for code in range(0x300, 0x10000):
        is_mark = unicodedata.category(chr(code))[0] == "M"
        if is_mark and start is None:
            start = code
        elif not is_mark and start is not None:
            ranges.append((start, code - 1))
            start = None
    ranges.append((0xE0100, 0xE01EF))
    return "".join("%s-%s" % (re.escape(chr(a)), re.escape(chr(b))) for a, b in ranges)


_MARKS = _mark_class()
# Letters with their marks, and apostrophes between letters ("don't", "l'homme"); digits and
# underscores too, so that "abc123" and "snake_case" are one token each, to leave alone.
WORD = re.compile(r"\w[\w%s]*(?:['\u2019]\w[\w%s]*)*" % (_MARKS, _MARKS))
ASTRAL = re.compile("[\U00010000-\U0010FFFF]")
DIGIT = re.compile(r"\d")
# Stretches no correction touches, where the text holds what each cannot match without: web
# addresses, identifiers with underscores, mentions and hashtags, UUIDs (titles, dotted
# abbreviations and initialisms need nothing: their pieces are known words or single letters).
WHOLE_TEXT_PROTECTION = [
    ("://", re.compile(r"(?i)\bhttps?://[^\s<>\"']*[A-Z0-9/#=&_%~+-]")),
    ("_", re.compile(r"\b[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+\b")),
    ("@", re.compile(r"(?<![A-Za-z0-9_])@[A-Za-z0-9_]+")),
    ("#", re.compile(r"(?<![A-Za-z0-9_])#[A-Za-z0-9_]+")),
    ("-", re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f-]{27,}\b")),
]
# Domain names and e-mail addresses backtrack on hostile text ("a.a.a.…"): they run only over
# the whitespace-free stretches that hold "@" or a full stop before two letters, each short.
CANDIDATE_CHUNK = re.compile(r"(?<!\S)\S*?(?:@|\.[A-Za-z]{2})\S*")
LONG_CHUNK = re.compile(r"(?<!\S)\S{%d,}" % (LONGEST_CHUNK + 1))
CHUNK_PROTECTION = [
    re.compile(r"\b(?:[A-Za-z0-9-]+\.)+(?:[a-z]{2,}|[A-Z]{2,})\b(?:/[^\s<>\"']*[A-Za-z0-9/#=&_%~+-])?"),
    re.compile(r"(?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b"),
]

# English phrases that a spelling checker passes but a reader stumbles over.
CONFUSED_PHRASES = {
    ("could", "of"): "could have",
    ("should", "of"): "should have",
    ("would", "of"): "would have",
    ("must", "of"): "must have",
    ("might", "of"): "might have",
    ("your", "welcome"): "you're welcome",
    ("more", "then"): "more than",
    ("less", "then"): "less than",
    ("better", "then"): "better than",
    ("rather", "then"): "rather than",
    ("other", "then"): "other than",
    ("alot",): "a lot",
    ("for", "all", "intensive", "purposes"): "for all intents and purposes",
}
CONFUSED = re.compile(r"(?i)\b(?:%s)\b" % "|".join(
    r"[ \t]+".join(re.escape(word) for word in phrase) for phrase in sorted(CONFUSED_PHRASES, key=len, reverse=True)))
# The same word twice with only spaces between; the first word is kept.
DOUBLED = re.compile(r"(?i)\b([^\W\d_]+)[ \t]+\1\b")
# Doubled words that are grammatical ("I had had enough", "he said that that was all").
DOUBLING_ALLOWED = {"had", "that"}

# The letters each dictionary's language is written in; words in other scripts are not its.
SCRIPT_RANGES = {
    "ar": ((0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF), (0xFB50, 0xFDFF), (0xFE70, 0xFEFF)),
    "ko": ((0x1100, 0x11FF), (0x3130, 0x318F), (0xA960, 0xA97F), (0xAC00, 0xD7AF), (0xD7B0, 0xD7FF)),
}
LATIN_RANGES = ((0x41, 0x5A), (0x61, 0x7A), (0xC0, 0x24F), (0x1E00, 0x1EFF))


def utf16_length(text):
    return len(text) + len(ASTRAL.findall(text))


class _Offsets:
    """UTF-16 offsets of the indices of one text."""

    def __init__(self, text, base):
        self.base = base
        self.astral = [match.start() for match in ASTRAL.finditer(text)]

    def at(self, index):
        if not self.astral:
            return self.base + index
        return self.base + index + bisect.bisect_left(self.astral, index)


def _in_script(word, ranges):
    for character in word:
        code = ord(character)
        if unicodedata.category(character)[0] == "M" or character in "'\u2019":
            continue
        if not any(low <= code <= high for low, high in ranges):
            return False
    return True


def _ordinary(word):
    """False for what is no word of prose: digits or underscores in it, all capitals (an
    acronym), or a capital after the first letter ("iPhone", "JavaScript")."""
    if "_" in word or DIGIT.search(word) or word.isupper():
        return False
    rest = word[1:]
    return rest.islower() or rest == rest.lower()


def _changes_shape(suggestion, word):
    """Whether a suggestion splits the word, makes a possessive of it or capitalises a word
    written in lower case: "Ths" is "This" before it is "Th's", and "finaly" is "finally"
    before it is "Finlay" ("wouldnt" stays "wouldn't")."""
    apostrophes = ("'", "\u2019")
    possessive = suggestion[-2:] in ("'s", "\u2019s") and not any(mark in word for mark in apostrophes)
    capital = suggestion[:1].isupper() and word[:1].islower()
    return possessive or capital or any(mark in suggestion and mark not in word for mark in (" ", "-"))


def _matching_case(replacement, original):
    if original[:1].isupper() and replacement[:1].islower():
        return replacement[:1].upper() + replacement[1:]
    return replacement


class Engine:
    def __init__(self, config_dir, provider_order=PROVIDER_ORDER):
        """`config_dir`: the folder Aspell takes for the user's home (its settings and personal
        word lists), a folder of the peer's own, so that nobody's personal dictionary changes
        the answers."""
        os.makedirs(config_dir, mode=0o700, exist_ok=True)
        # Enchant keeps its personal word list only in memory when it cannot make the list's
        # file; with a file it looks at the file's date on every word it checks (two system
        # calls a word, most of a check's cost).
        os.environ["ENCHANT_CONFIG_DIR"] = os.devnull
        # "ultra" suggests in a third of the time of "fast" and, with the ranking below,
        # chooses the same first suggestion for common typos.
        os.environ["ASPELL_CONF"] = "home-dir %s; sug-mode ultra" % config_dir
        import enchant  # python3-enchant; imported late so that the settings above count
        self._enchant = enchant
        self._broker = enchant.Broker()
        self._provider_order = provider_order
        self._dictionaries = {}
        self._tags = {}
        # Per dictionary, each word as written: None when it is correct, else its suggestions.
        self._words = {}
        self._executor = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="spelling")

    def close(self):
        self._executor.shutdown(wait=False)

    def forget(self):
        """Forgets every word seen (the dictionaries stay loaded)."""
        self._words.clear()

    # ---- languages

    def tag_for(self, locale):
        """The dictionary for a locale identifier ("en-US", "pt_BR", "de"), else English."""
        # No locale identifier is that long: anything longer is none (and is not remembered).
        key = locale if isinstance(locale, str) and len(locale) <= LONGEST_LOCALE else ""
        tag = self._tags.get(key)
        if tag is None:
            tag = self._choose_tag(key)
            if len(self._tags) >= REMEMBERED_LOCALES:
                self._tags.clear()
            self._tags[key] = tag
        return tag

    def _choose_tag(self, locale):
        parts = [part for part in re.split(r"[-_.@]", locale) if part]
        language = parts[0].lower() if parts and parts[0].isascii() and parts[0].isalpha() else ""
        region = next((part.upper() for part in parts[1:] if len(part) == 2 and part.isascii() and part.isalpha()), "")
        candidates = []
        if 2 <= len(language) <= 3:
            if region:
                candidates.append("%s_%s" % (language, region))
            candidates.append(DEFAULT_REGION.get(language, language))
            candidates.append(language)
        for candidate in candidates:
            if self._exists(candidate):
                return candidate
        return FALLBACK_TAG

    def _exists(self, tag):
        self._broker.set_ordering(tag, self._provider_order)
        try:
            return self._broker.dict_exists(tag)
        except self._enchant.errors.Error:
            return False

    def dictionary(self, tag):
        dictionary = self._dictionaries.get(tag)
        if dictionary is None:
            self._broker.set_ordering(tag, self._provider_order)
            dictionary = self._broker.request_dict(tag)
            self._dictionaries[tag] = dictionary
        return dictionary

    def provider(self, tag):
        return self.dictionary(tag).provider.name

    # ---- words

    def spelling_of(self, tag, word):
        """None for a word the dictionary knows, else its suggestions (maybe none), best first."""
        words = self._words.setdefault(tag, {})
        if word in words:
            return words[word]
        if len(words) >= REMEMBERED_WORDS:
            words.clear()
        answer = self._look_up(tag, word)
        words[word] = answer
        return answer



    def _look_up(self, tag, word):
        dictionary = self.dictionary(tag)
        spelled = unicodedata.normalize("NFC", word) if not word.isascii() else word
        if dictionary.check(spelled):
            return None
        if tag.startswith("en") and not spelled.isascii():
            # English writes "café" and "naïve" as well as "cafe" and "naive".
            plain = "".join(c for c in unicodedata.normalize("NFD", spelled) if unicodedata.category(c) != "Mn")
            if plain != spelled and dictionary.check(plain):
                return None
        found = [s for s in dictionary.suggest(spelled) if s and s != spelled]
        # Shape-keeping suggestions first, each group in the engine's order.
        found = [s for s in found if not _changes_shape(s, spelled)] + [s for s in found if _changes_shape(s, spelled)]
        # Enchant takes either apostrophe; the suggestions keep the one the writer used.
        if "\u2019" in word:
            found = [s.replace("'", "\u2019") for s in found]
        elif "'" in word:
            found = [s.replace("\u2019", "'") for s in found]
        return [_matching_case(s, word) for s in found[:MAX_SUGGESTIONS]]

    # ---- texts

    def check(self, text, base=0, locale="en-US", dictionary=(), ignored_rules=(), limit=MAX_CORRECTIONS):
        """The corrections of `text` (at most `limit`, in text order) and the corrected text."""
        tag = self.tag_for(locale)
        language = tag.split("_")[0]
        scripts = SCRIPT_RANGES.get(language, LATIN_RANGES)
        spelling = "PEER_SPELLING" not in ignored_rules
        personal = set(dictionary)
        personal_folded = {word.casefold() for word in dictionary}
        words = self._words.setdefault(tag, {})
        offsets = _Offsets(text, base)
        protected = _protected_spans(text)
        grammar = _grammar(text, protected, set(ignored_rules)) if language == "en" else []
        grammar.append((len(text) + 1, len(text) + 1, None, None, None))
        found = []
        next_grammar = 0
        taken_until = 0
        lookups = 0
        for match in WORD.finditer(text):
            start = match.start()
            while grammar[next_grammar][0] <= start:
                g_start, g_end, replacement, rule, explanation = grammar[next_grammar]
                next_grammar += 1
                if g_start >= taken_until:
                    found.append(_correction(text, offsets, g_start, g_end, replacement, "grammar", "Grammar",
                                             explanation, rule, 0.8))
                    taken_until = g_end
                    if len(found) >= limit:
                        return found, _corrected(text, found)
            word = match.group()
            if start < taken_until or words.get(word, True) is None or not spelling:
                continue
            end = match.end()
            if len(word) < 2 or not _ordinary(word) or _touches(protected, start, end):
                continue
            if word in personal or word.casefold() in personal_folded:
                continue
            if not (word.isascii() and scripts is LATIN_RANGES) and not _in_script(word, scripts):
                continue
            new = word not in words
            suggestions = self.spelling_of(tag, word)
            if new and suggestions is not None:
                lookups += 1
                spelling = lookups < MAX_LOOKUPS
            if not suggestions:
                continue
            explanation = "Not in the %s dictionary." % tag
            if len(suggestions) > 1:
                explanation += " Other suggestions: %s." % ", ".join(suggestions[1:])
            found.append(_correction(text, offsets, start, end, suggestions[0], "spelling", "Spelling",
                                     explanation, "PEER_SPELLING", 0.9))
            taken_until = end
            if len(found) >= limit:
                return found, _corrected(text, found)
        for g_start, g_end, replacement, rule, explanation in grammar[next_grammar:-1]:
            if len(found) >= limit:
                break
            if g_start >= taken_until:
                found.append(_correction(text, offsets, g_start, g_end, replacement, "grammar", "Grammar",
                                         explanation, rule, 0.8))
                taken_until = g_end
        return found, _corrected(text, found)

    async def check_async(self, *arguments, **keywords):
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._executor, lambda: self.check(*arguments, **keywords))


def _correction(text, offsets, start, end, replacement, category, title, explanation, rule, confidence):
    location = offsets.at(start)
    length = offsets.at(end) - location
    return {
        "id": "peer-%d-%d" % (location, length),
        "rangeUTF16": {"location": location, "length": length},
        "original": text[start:end],
        "replacement": replacement,
        "category": category,
        "severity": "medium",
        "title": title,
        "explanation": explanation,
        "confidence": confidence,
        "ruleID": rule,
        "source": "ai",
        "_span": (start, end),
    }


def _corrected(text, found):
    """The text with every correction applied; takes the corrections' working spans off."""
    pieces = []
    last = 0
    for correction in found:
        start, end = correction.pop("_span")
        pieces.append(text[last:start])
        pieces.append(correction["replacement"])
        last = end
    pieces.append(text[last:])
    return "".join(pieces)


def _grammar(text, protected, ignored):
    """The confused phrases and doubled words of an English text, in text order: tuples of
    start, end, replacement, rule and explanation."""
    found = []
    if "PEER_CONFUSED_WORDS" not in ignored:
        for match in CONFUSED.finditer(text):
            original = match.group()
            phrase = tuple(original.lower().split())
            if _touches(protected, *match.span()):
                continue
            replacement = _matching_case(CONFUSED_PHRASES[phrase], original)
            found.append((match.start(), match.end(), replacement, "PEER_CONFUSED_WORDS",
                          "“%s” is usually written “%s”." % (original, replacement)))
    if "PEER_DOUBLED_WORD" not in ignored:
        for match in DOUBLED.finditer(text):
            first = match.group(1)
            second = text[match.end() - len(first):match.end()]
            if first.lower() in DOUBLING_ALLOWED or first.lower() != second.lower():
                continue
            if _touches(protected, *match.span()):
                continue
            found.append((match.start(), match.end(), first, "PEER_DOUBLED_WORD", "The word is written twice."))
    found.sort(key=lambda entry: entry[0])
    return found


def _touches(protected, start, end):
    """Whether [start, end) overlaps one of the sorted, disjoint spans."""
    at = bisect.bisect_right(protected, (start, float("inf"))) - 1
    if at >= 0 and protected[at][1] > start:
        return True
    return at + 1 < len(protected) and protected[at + 1][0] < end


def _protected_spans(text):
    """The sorted, merged stretches that no correction touches."""
    spans = []
    for trigger, expression in WHOLE_TEXT_PROTECTION:
        if trigger in text:
            spans.extend(match.span() for match in expression.finditer(text))
    if "`" in text:
        spans.extend(_code_spans(text))
    spans.extend(match.span() for match in LONG_CHUNK.finditer(text))
    if "@" in text or "." in text:
        for chunk in CANDIDATE_CHUNK.finditer(text):
            value = chunk.group()
            if len(value) > LONGEST_CHUNK:
                continue
            for expression in CHUNK_PROTECTION:
                spans.extend((chunk.start() + a, chunk.start() + b)
                             for a, b in (match.span() for match in expression.finditer(value)))
    spans.sort()
    merged = []
    for start, end in spans:
        if end <= start:
            continue
        if merged and start <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][1], end))
        else:
            merged.append((start, end))
    return merged


def _code_spans(text):
    """Fenced blocks (``` to ```) and inline code (`...` on one line), found in one pass."""
    spans = []
    at = 0
    while True:
        tick = text.find("`", at)
        if tick < 0:
            return spans
        if text.startswith("```", tick):
            close = text.find("```", tick + 3)
            if close >= 0:
                spans.append((tick, close + 3))
                at = close + 3
                continue
        close = text.find("`", tick + 1)
        newline = text.find("\n", tick + 1)
        if close > tick + 1 and (newline < 0 or close < newline):
            spans.append((tick, close + 1))
            at = close + 1
        else:
            at = tick + 1
