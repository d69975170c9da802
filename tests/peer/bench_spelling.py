#!/usr/bin/python3
"""Prints how long the local service takes to check a text of 12,000 and of 2,000 UTF-16 units
(the goals: 20 ms and 5 ms), from the request's decoded fields to the answer's JSON.

The text is English prose (the GPL's, from base-files) with one word in 200 misspelt by swapping
two letters. "cold" is a text whose words the engine has not seen (a pasted document); "warm"
the same text again (a paragraph checked after an edit). Each figure is the median of seven runs,
beside the median of a reference pass over the same text in the same run (splitting it into words
with the engine's expression), so that a loaded machine can be told from a slow engine."""

import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peer"))

from dzpeer.spelling import WORD, Engine, utf16_length  # noqa: E402

RUNS = 7
GOALS = {12_000: 20.0, 2_000: 5.0}


def prose(units, typo_every=200):
    """`units` of the GPL's words, a typo (two letters swapped) in the first long word after
    every `typo_every` words."""
    words = open("/usr/share/common-licenses/GPL-3", encoding="utf-8").read().split()
    out = []
    length = 0
    typo_due = False
    while length < units:
        word = words[len(out) % len(words)]
        typo_due = typo_due or len(out) % typo_every == typo_every // 2
        if typo_due and len(word) > 5 and word.isalpha() and word.islower() and word[1] != word[2]:
            word = word[0] + word[2] + word[1] + word[3:]
            typo_due = False
        out.append(word)
        length += len(word) + 1
    return " ".join(out)[:units]


def median_ms(action, before=None, clock=time.perf_counter):
    times = []
    for _ in range(RUNS):
        if before:
            before()
        start = clock()
        action()
        times.append(clock() - start)
    return statistics.median(times) * 1000


def main():
    with tempfile.TemporaryDirectory() as folder:
        engine = Engine(folder)
        engine.dictionary(engine.tag_for("en-US"))
        print("engine: %s for en_US, %d runs each" % (engine.provider("en_US"), RUNS))
        for units, goal in GOALS.items():
            text = prose(units)
            assert utf16_length(text) == units

            def check():
                found, corrected = engine.check(text, 0, "en-US")
                json.dumps({"corrections": found, "correctedText": corrected})

            reference = median_ms(lambda: WORD.findall(text))
            cold = median_ms(check, engine.forget)
            cold_cpu = median_ms(check, engine.forget, time.thread_time)
            check()
            warm = median_ms(check)
            warm_cpu = median_ms(check, clock=time.thread_time)
            found, _ = engine.check(text, 0, "en-US")
            print("%6d units, %2d corrections: cold %6.2f ms (CPU %6.2f), warm %6.2f ms (CPU %6.2f), goal %4.1f ms; "
                  "reference pass %5.2f ms: cold %5.1fx, warm %5.1fx" %
                  (units, len(found), cold, cold_cpu, warm, warm_cpu, goal, reference, cold / reference,
                   warm / reference))
        engine.close()


if __name__ == "__main__":
    main()
