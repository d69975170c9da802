// The text segmenter runs on the main thread at the start of every field session, and the
// protected-text policy runs its expressions over a text on every cache miss (the figures
// beside their whole-text reference are in bench_typing_path).
// Both must grow linearly with the text, hostile text included (100k/10k at most 12x).
#include "BenchMain.h"
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"
#include "DazEvizaCore/Text/TextSegmenter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Times the search for protected ranges and the segmenter, on ordinary prose and on repetitive
// texts meant to be hard to scan. The uncached policy benchmarks share runPolicy, which makes each
// text new, while BM_ProtectedCached asks for one text again and again. The segmenter benchmarks
// pass a zero-length range at the middle of the text, and BM_SegmentEdited also passes the text as
// it stood before a change. The generators cut their output to an exact number of units, so times
// at different sizes can be compared.
QString prose(qsizetype units) {
    static const QString paragraph = QStringLiteral(
        "The quick brown fox jumps over the lazy dog near the river bank. Dr. Smith met her at 10:30 "
        "to discuss version 2.5 of the api_client, see https://example.com/docs for details. "
        "It was, e.g., a long day; the team shipped model X-200 and wrote to info@example.org.\n");
    QString text;
    text.reserve(units + paragraph.size());
    while (text.size() < units) {
        text += paragraph;
    }
    text.truncate(units);
    return text;
}

QString repeated(const QString &unit, qsizetype units) {
    // The extra copy covers the remainder of the division: a 7-unit pattern needs 143 copies,
    // 1,001 units, to be cut to 1,000. The pattern must not be empty, since its size is the
    // divisor.
    QString text = unit.repeated(units / unit.size() + 1);
    text.truncate(units);
    return text;
}

// Every call gets a text never seen before (a fresh number in front), so every call computes:
// the answer cache outlives a benchmark run and its repetitions.
void runPolicy(benchmark::State &state, const QString &text) {
    // Shared by every benchmark that calls this function, so a number never comes up twice in one
    // process, even between different patterns.
    static qint64 counter = 0;
    for (auto _ : state) {
        // Building this string is part of the measured time, and its few leading units are not in
        // the byte count below.
        const QString fresh = QString::number(++counter) + QLatin1Char(' ') + text;
        benchmark::DoNotOptimize(dz::ProtectedTextPolicy::ranges(fresh));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.counters["units"] = double(text.size());
}

void BM_ProtectedProse(benchmark::State &state) { runPolicy(state, prose(state.range(0))); }
void BM_ProtectedHostileDots(benchmark::State &state) {
    runPolicy(state, repeated(QStringLiteral("a."), state.range(0)));
}
void BM_ProtectedHostileLetterRun(benchmark::State &state) {
    // One unbroken run of letters, with no space or punctuation at which a match could be given up
    // early.
    runPolicy(state, repeated(QStringLiteral("a"), state.range(0)));
}
void BM_ProtectedHostileLetterDigitRun(benchmark::State &state) {
    runPolicy(state, repeated(QStringLiteral("a1"), state.range(0)));
}
void BM_ProtectedHostileDigitDots(benchmark::State &state) {
    runPolicy(state, repeated(QStringLiteral("1."), state.range(0)));
}
void BM_ProtectedHostileUnmatchedFences(benchmark::State &state) {
    // mid(4) takes off the first fence and its space, so the text starts with "`x" and is 4 units
    // shorter than asked, 996 for 1,000.
    runPolicy(state, repeated(QStringLiteral("``` `x\n"), state.range(0)).mid(4));
}
void BM_ProtectedHostileOpenFence(benchmark::State &state) {
    // Removing every backtick from the prose guarantees that the fence is never closed, even if
    // the paragraph gains some later.
    runPolicy(state, QStringLiteral("```") + prose(state.range(0)).remove(QLatin1Char('`')));
}

void BM_ProtectedCached(benchmark::State &state) {
    const QString text = prose(state.range(0));
    // Fills the cache before timing starts, so the loop measures repeated requests for a text
    // already seen.
    benchmark::DoNotOptimize(dz::ProtectedTextPolicy::ranges(text));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::ProtectedTextPolicy::ranges(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_SegmentWhole(benchmark::State &state) {
    const QString text = prose(state.range(0));
    const dz::TextSegmenter segmenter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(segmenter.segment(text, {text.size() / 2, 0}, std::nullopt));
    }
}

void BM_SegmentWindow(benchmark::State &state) {
    const QString text = prose(state.range(0));
    const dz::TextSegmenter segmenter;
    for (auto _ : state) {
        // The call is the same as in BM_SegmentWhole. What differs is the registered size: 1,000
        // and 12,000 there, 20,000 and 100,000 here.
        benchmark::DoNotOptimize(segmenter.segment(text, {text.size() / 2, 0}, std::nullopt));
    }
}

// A long sentence-free window: the sentence iterator finds no boundary to stop at.
void BM_SegmentWindowWithoutSentences(benchmark::State &state) {
    // At 100,000 units this is 20,000 words without a full stop or a line break.
    const QString text = repeated(QStringLiteral("word "), state.range(0));
    const dz::TextSegmenter segmenter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(segmenter.segment(text, {text.size() / 2, 0}, std::nullopt));
    }
}

void BM_SegmentEdited(benchmark::State &state) {
    const QString checked = prose(state.range(0));
    QString text = checked;
    // Replaces one unit in place, so both texts have the same length and differ at a single
    // position. Writing to `text` detaches it, and `checked` keeps the earlier content.
    text[text.size() / 2] = QLatin1Char('#');
    const dz::TextSegmenter segmenter;
    for (auto _ : state) {
        // The range passed sits exactly at the changed unit, as it would with the caret at the
        // edit.
        benchmark::DoNotOptimize(segmenter.segment(text, {text.size() / 2, 0}, checked));
    }
}

} // namespace

BENCHMARK(BM_ProtectedProse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileDots)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileLetterRun)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileLetterDigitRun)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileDigitDots)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileUnmatchedFences)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedHostileOpenFence)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// One size is enough to set beside the 100,000-unit row of BM_ProtectedProse, which computes its
// answer anew each time.
BENCHMARK(BM_ProtectedCached)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentWhole)->Arg(1000)->Arg(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentWindow)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentWindowWithoutSentences)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentEdited)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

DZ_BENCHMARK_MAIN()
