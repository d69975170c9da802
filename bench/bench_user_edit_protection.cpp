// The user-edit protection on every keystroke, at 10,000, 12,000 and 100,000 UTF-16 units: a
// watched field with 20 tracked stretches (some user-edited), `observe` of the text after one
// character typed at a random place, and `permits` for 100 current corrections, each with the
// edit between its original and its replacement; re-arming the check scheduler's debounce (the
// pending one is cancelled and records "debounce.superseded"). Then the whole keystroke path of
// the analysis helpers together (edit, observe, segment key and lookup, debounce, merge,
// permits). Each reports p50 and p95 over 1,000 keystrokes.
#include "BenchMain.h"
#include "Core/Analysis/UserEditedTextProtection.h"
#include "Core/Session/AnalysisScheduler.h"
#include "DazEvizaCore/Analysis/CorrectionMerger.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// This is also the sample size of the percentiles, as each iteration records one time.
constexpr int keystrokes = 1000;
constexpr qsizetype segmentLimit = 12000;

// The same seed gives the same text in every run, so figures can be compared. One word in nine is
// "teh": 10,000 units hold about 1,900 words and so about 210 of them, enough for the 20 fixes and
// the 100 corrections.
QString words(qsizetype units, quint32 seed) {
    static const QList<QString> vocabulary{QStringLiteral("the"), QStringLiteral("quick"), QStringLiteral("brown"),
                                           QStringLiteral("fox"), QStringLiteral("caf\u00e9"), QStringLiteral("teh"),
                                           QStringLiteral("writing"), QStringLiteral("\U0001F600"), QStringLiteral("field")};
    QRandomGenerator random(seed);
    QString text;
    text.reserve(units + 32);
    // A round adds at most 9 units ("writing" and a full stop with a line break), so the loop
    // overshoots by less than the 32 units reserved, and the cut below brings the text to the
    // exact length.
    while (text.size() < units) {
        text += vocabulary[random.bounded(vocabulary.size())];
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    text.truncate(units);
    return text;
}

// Each call gives a handle with the same values, so that applied edits, observed texts and
// permission queries all concern one field.
dz::FieldHandle field() {
    dz::FieldHandle handle;
    handle.processID = 100;
    handle.windowIdentity = 1;
    handle.elementIdentity = 2;
    handle.role = QStringLiteral("AXTextArea");
    return handle;
}

QList<dz::Correction> corrections(const QString &text) {
    QList<dz::Correction> list;
    // The search goes on behind each match and ends at 100 corrections, so a longer text does not
    // make the list longer.
    for (qsizetype at = text.indexOf(u"teh"); at >= 0 && list.size() < 100; at = text.indexOf(u"teh", at + 3)) {
        dz::Correction c;
        c.id = QString::number(list.size());
        c.rangeUTF16 = {at, 3};
        c.original = QStringLiteral("teh");
        c.replacement = QStringLiteral("the");
        // Confidence goes round 0.5, 0.6, 0.7, 0.8 and 0.9, so the corrections are not all equal
        // when they are merged.
        c.confidence = 0.5 + (list.size() % 5) / 10.0;
        list.append(c);
    }
    return list;
}

// A field in which 20 fixes were applied, 10 of them then edited by the user.
dz::UserEditedTextProtection watched(QString &text) {
    dz::UserEditedTextProtection protection;
    const QList<dz::Correction> found = corrections(text);
    for (int i = 0; i < 20 && i < found.size(); ++i) {
        // The stride spreads the fixes over the list: with 100 corrections it is 5, which picks
        // entries 0, 5, 10 and so on to 95. With fewer than 20 it is at least 1.
        const qsizetype at = found[i * std::max<qsizetype>(1, found.size() / 20) % found.size()].rangeUTF16.location;
        QString fixed = text;
        fixed.replace(at, 3, QStringLiteral("the"));
        // The protection needs the text on both sides of the fix, so this comes before the old
        // text is overwritten.
        protection.recordAppliedEdit(field(), text, fixed);
        text = fixed;
        // Every second fix, starting with the first, gets a letter right behind it ("the" becomes
        // "thee"). It is passed to observe and not recorded as applied, which is what makes it the
        // user's edit.
        if (i % 2 == 0) {
            text.insert(at + 3, QLatin1Char('e'));
            protection.observe(field(), text);
        }
    }
    return protection;
}

struct Keystrokes {
    explicit Keystrokes(qsizetype units) : text(words(units, 42)), random(7) {}
    void type() {
        before = text;
        // The upper bound is exclusive, so the added 1 lets a character also be typed at the very
        // end.
        caret = random.bounded(int(text.size() + 1));
        // The text still shares its data with the copy in "before", so this insertion copies all
        // of it. That is why the benchmarks call type() with the timing paused.
        text.insert(caret, QChar(u'a' + random.bounded(26)));
    }
    QString text;
    QString before;
    qsizetype caret = 0;
    QRandomGenerator random;
};

// The scheduler with everything but the debounce idle: no check is ever sent.
class IdleTransport final : public dz::AnalysisTransport {
public:
    [[nodiscard]] bool hasSocket() const override { return true; }
    QCoro::Task<dz::CorrectionClientResult<dz::CorrectionResponse>>
    fastCorrections(dz::CorrectionRequest, double, dz::CancellationToken) override {
        // If a check were sent after all, it would end at once as cancelled, without any network.
        co_return tl::unexpected(dz::CorrectionClientError(dz::Cancelled{}));
    }
    QCoro::Task<dz::CorrectionClientResult<dz::CorrectionResponse>>
    corrections(dz::CorrectionRequest, double, dz::CancellationToken) override {
        co_return tl::unexpected(dz::CorrectionClientError(dz::Cancelled{}));
    }
};

// A scheduler as the application has it: a diagnostic log at its default level, so every
// re-arm writes a "debounce.superseded" record (run with QT_LOGGING_RULES="*.debug=false" to
// keep the console echo out of the figures).
struct Scheduling {
    // The clock comes first because the log, the configuration, the cache and the scheduler all
    // take it, and the scheduler comes last because it takes the others. Destruction runs the
    // other way, so the scheduler goes while they still exist.
    dz::ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<dz::DiagnosticLogStore> log = [this] {
        dz::DiagnosticLogStore::Options options;
        options.configuration = dz::DiagnosticLogConfiguration{folder.path(), 1 << 20, 10, 1 << 24};
        options.process = QStringLiteral("bench");
        options.fullFidelityEnabled = false;
        return std::make_shared<dz::DiagnosticLogStore>(clock, std::move(options));
    }();
    IdleTransport transport;
    dz::AIConfigurationStore configuration{std::make_shared<dz::InMemoryUserDefaults>(),
                                           dz::AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 30},
                                           clock};
    dz::CorrectionResultCache cache{clock};
    dz::AnalysisScheduler scheduler{{transport, configuration, cache, log, clock}};

    void rearm() {
        // Nothing here moves the manual clock, so the 600 ms never run out and each call after the
        // first finds the previous one still pending.
        scheduler.scheduleActiveTyping(std::chrono::milliseconds(600), QUuid::createUuid(),
                                       [](dz::CancellationToken) -> QCoro::Task<> { co_return; });
    }
};

// Sorts the samples in place and needs at least one. Of 1,000 samples, p50 is the one at index 500
// and p95 the one at index 950.
void report(benchmark::State &state, std::vector<double> &micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_Observe(benchmark::State &state) {
    Keystrokes typing(state.range(0));
    // This changes the text as well as building the protection, so it must run before the first
    // keystroke; both then start from the same state.
    dz::UserEditedTextProtection protection = watched(typing.text);
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        typing.type();
        state.ResumeTiming();
        // The library reports a mean, so each sample is timed by hand for the percentiles. Its own
        // timing also includes storing the sample.
        const auto start = std::chrono::steady_clock::now();
        // Each text differs from the last one observed by a single character, as in real typing.
        protection.observe(field(), typing.text);
        micros.push_back(since(start));
    }
    report(state, micros);
}

void BM_PermitsWithEdit(benchmark::State &state) {
    Keystrokes typing(state.range(0));
    dz::UserEditedTextProtection protection = watched(typing.text);
    // The corrections are found once, and the typed text is not observed in this loop, so each
    // pass puts the same questions to an unchanged protection.
    const QList<dz::Correction> current = corrections(typing.text);
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        typing.type();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        int permitted = 0;
        for (const dz::Correction &c : current) {
            benchmark::DoNotOptimize(dz::TextEditDescriptor::between(c.original, c.replacement));
            // The answers are counted and the count is used below, so the compiler cannot drop the
            // calls.
            permitted += protection.permits({c.rangeUTF16.location, c.rangeUTF16.length}, field()) ? 1 : 0;
        }
        benchmark::DoNotOptimize(permitted);
        micros.push_back(since(start));
    }
    report(state, micros);
}

void BM_RearmDebounce(benchmark::State &state) {
    Scheduling scheduling;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The first call has nothing to cancel; one such sample in 1,000 hardly moves the
        // percentiles.
        scheduling.rearm();
        micros.push_back(since(start));
    }
    report(state, micros);
}

void BM_Keystroke(benchmark::State &state) {
    Keystrokes typing(state.range(0));
    dz::UserEditedTextProtection protection = watched(typing.text);
    const QList<dz::Correction> current = corrections(typing.text);
    QList<QString> dictionary;
    for (int i = 0; i < 500; ++i) {
        // 7919 shares no factor with 500, so each word appears exactly once but out of order: 0,
        // 419, 338 and so on. The rule names below are mixed the same way with 31 and 100. Neither
        // list reaches the key already sorted.
        dictionary.append(QStringLiteral("word%1").arg((i * 7919) % 500));
    }
    QList<QString> ignored;
    for (int i = 0; i < 100; ++i) {
        ignored.append(QStringLiteral("RULE_%1").arg((i * 31) % 100));
    }
    Scheduling scheduling;
    dz::CorrectionResultCache &cache = scheduling.cache;
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        typing.type();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(dz::TextEditDescriptor::between(typing.before, typing.text));
        protection.observe(field(), typing.text);
        // The segment is centred on the caret and kept inside the text. In 100,000 units a caret
        // at 50,000 gives 44,000, one at 2,000 gives 0 and one at 99,000 gives 88,000. The inner
        // maximum keeps the upper bound from going below 0 in a shorter text, which clamp does not
        // allow.
        const qsizetype from = std::clamp<qsizetype>(typing.caret - segmentLimit / 2, 0,
                                                     std::max<qsizetype>(0, typing.text.size() - segmentLimit));
        // The context is at most 500 units before the segment and is empty when the segment starts
        // the text. Cutting both out and building the request count in the time, as they recur on
        // each keystroke.
        const dz::CorrectionCacheKey key(dz::makeCorrectionRequest(
            QUuid(), typing.text.mid(from, segmentLimit), typing.text.left(from).right(500), std::nullopt,
            QStringLiteral("en-US"), dictionary, ignored, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        // This loop stores no result, so the figure is that of a lookup that finds nothing.
        benchmark::DoNotOptimize(cache.value(key));
        scheduling.rearm();
        const QList<dz::Correction> merged = dz::CorrectionMerger::merge({}, current);
        int permitted = 0;
        for (const dz::Correction &c : merged) {
            benchmark::DoNotOptimize(dz::TextEditDescriptor::between(c.original, c.replacement));
            // Here the protection has already observed this keystroke, unlike in
            // BM_PermitsWithEdit.
            permitted += protection.permits({c.rangeUTF16.location, c.rangeUTF16.length}, field()) ? 1 : 0;
        }
        benchmark::DoNotOptimize(permitted);
        micros.push_back(since(start));
    }
    report(state, micros);
}

} // namespace

// The count is fixed because each iteration makes the text one unit longer: 10,000 units end near
// 11,000. Left to choose, the library could run far more and measure another size.
BENCHMARK(BM_Observe)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PermitsWithEdit)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RearmDebounce)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);
// 12,000 is the segment limit itself, so after the first keystrokes the text no longer fits in one
// segment; at 10,000 it always does.
BENCHMARK(BM_Keystroke)->Arg(10'000)->Arg(12'000)->Arg(100'000)->Iterations(keystrokes)->Unit(benchmark::kMicrosecond);

DZ_BENCHMARK_MAIN();
