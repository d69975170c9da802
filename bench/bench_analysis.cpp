// The analysis helpers on every keystroke, at 10,000, 12,000 and 100,000 UTF-16 units: the
// edit between the text before and after one typed character, the cache key of the checked
// segment (at most 12,000 units, 500 dictionary words, 100 ignored rules) and its lookup, and
// the merge of 100 current corrections. Each reports p50 and p95 over 1,000 keystrokes at
// random places. Then the differ on an 8,000-unit rewrite inside 100,000 units: time and the
// peak resident memory it adds (the linear-space search keeps this small).
#include "BenchMain.h"
#include "DazEvizaCore/Analysis/CorrectionMerger.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int keystrokes = 1000;
constexpr qsizetype segmentLimit = 12000;

const QList<QString> &vocabulary() {
    static const QList<QString> words = [] {
        QList<QString> list;
        const char *const base[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "caf\u00e9",
                                    "writing", "assistant", "field", "correction", "teh", "recieve", "\U0001F600"};
        for (const char *word : base) {
            list.append(QString::fromUtf8(word));
        }
        return list;
    }();
    return words;
}

QString words(qsizetype units, quint32 seed) {
    QRandomGenerator random(seed);
    QString text;
    text.reserve(units + 32);
    while (text.size() < units) {
        text += vocabulary()[random.bounded(vocabulary().size())];
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    text.truncate(units);
    return text;
}

QList<dz::Correction> currentCorrections(qsizetype units) {
    QList<dz::Correction> list;
    for (int i = 0; i < 100; ++i) {
        dz::Correction c;
        c.id = QString::number(i);
        c.rangeUTF16 = {qint64(i) * (units / 100), 3 + (i % 3)};
        c.confidence = 0.5 + (i % 5) / 10.0;
        list.append(c);
    }
    return list;
}

struct Percentiles {
    std::vector<double> micros;
    void report(benchmark::State &state) {
        std::sort(micros.begin(), micros.end());
        if (micros.empty()) {
            return;
        }
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
    }
};

// One character typed at a random place: the text before and after.
struct Typing {
    explicit Typing(qsizetype units) : text(words(units, 42)), random(7) {}
    void type() {
        before = text;
        const qsizetype at = random.bounded(int(text.size() + 1));
        text.insert(at, QChar(u'a' + random.bounded(26)));
        caret = at + 1;
    }
    QString text;
    QString before;
    qsizetype caret = 0;
    QRandomGenerator random;
};

template <typename Step>
void perKeystroke(benchmark::State &state, Step step) {
    Typing typing(state.range(0));
    Percentiles percentiles;
    for (auto _ : state) {
        state.PauseTiming();
        typing.type();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        step(typing);
        percentiles.micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    percentiles.report(state);
}

void BM_Between(benchmark::State &state) {
    perKeystroke(state, [](Typing &typing) {
        benchmark::DoNotOptimize(dz::TextEditDescriptor::between(typing.before, typing.text));
    });
}

void BM_CacheKeyAndLookup(benchmark::State &state) {
    QList<QString> dictionary;
    for (int i = 0; i < 500; ++i) {
        dictionary.append(QStringLiteral("word%1").arg((i * 7919) % 500));
    }
    QList<QString> ignored;
    for (int i = 0; i < 100; ++i) {
        ignored.append(QStringLiteral("RULE_%1").arg((i * 31) % 100));
    }
    dz::ManualClock clock;
    dz::CorrectionResultCache cache(clock);
    for (int i = 0; i < 500; ++i) {
        cache.insert({QString(), {}}, dz::CorrectionCacheKey(dz::makeCorrectionRequest(
                                          QUuid(), QString::number(i), std::nullopt, std::nullopt, QStringLiteral("en-US"),
                                          dictionary, ignored, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
    }
    perKeystroke(state, [&](Typing &typing) {
        // The segment around the caret, as the segmenter cuts long fields.
        const qsizetype start = std::clamp<qsizetype>(typing.caret - segmentLimit / 2, 0,
                                                      std::max<qsizetype>(0, typing.text.size() - segmentLimit));
        const QString segment = typing.text.mid(start, segmentLimit);
        const dz::CorrectionCacheKey key(dz::makeCorrectionRequest(
            QUuid(), segment, typing.text.left(start).right(500), std::nullopt, QStringLiteral("en-US"), dictionary,
            ignored, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        benchmark::DoNotOptimize(cache.value(key));
    });
}

void BM_Merge(benchmark::State &state) {
    const QList<dz::Correction> corrections = currentCorrections(state.range(0));
    perKeystroke(state, [&](Typing &) { benchmark::DoNotOptimize(dz::CorrectionMerger::merge({}, corrections)); });
}

qint64 statusKilobytes(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The rewrite with the search budget given as the argument (0: the shipped budget), to weigh
// time against how much of the rewritten middle keeps its detail.
void BM_DifferRewrite(benchmark::State &state) {
    const std::int64_t budget = state.range(0) > 0 ? state.range(0) : dz::TextCorrectionDiffer::searchStepBudget;
    const QString original = words(100'000, 1);
    const QString rewrite = words(8'000, 2);
    const QString corrected = original.left(46'000) + rewrite + original.mid(54'000);
    qsizetype found = 0;
    qint64 peakAdded = 0;
    for (auto _ : state) {
        // Reset the peak resident size, so what the call adds shows on its own.
        state.PauseTiming();
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
        }
        clear.close();
        const qint64 before = statusKilobytes("VmRSS:");
        state.ResumeTiming();
        found = dz::TextCorrectionDiffer::corrections(original, corrected, 0, budget).size();
        state.PauseTiming();
        peakAdded = std::max(peakAdded, statusKilobytes("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["corrections"] = double(found);
    state.counters["peak_added_KiB"] = double(peakAdded);
}

} // namespace

BENCHMARK(BM_Between)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheKeyAndLookup)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Merge)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DifferRewrite)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DifferRewrite)->Arg(1'000'000)->Arg(2'000'000)->Arg(3'000'000)->Arg(5'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);

DZ_BENCHMARK_MAIN();
