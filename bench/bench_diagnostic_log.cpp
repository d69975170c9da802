// What the diagnostic log costs: the caller's share of `record` (no I/O on the caller: goal
// under 2 us for an event the level drops, under 10 us for one kept), the writer thread's lines
// per second next to write(2) of the same bytes, and the privacy rules on a 100,000-character
// content value. Credential removal on 100,000 characters of prose is measured beside the log's
// former path (its three patterns alone) so the detector's share shows: goal at most 1.5 times
// the former cost.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include "DazEvizaDiagnostics/CredentialDetector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <future>
#include <latch>
#include <thread>
#include <unistd.h>

namespace {

using namespace dz;

std::unique_ptr<DiagnosticLogStore> makeStore(const QString &directory, DiagnosticLogLevel minimum, bool fullFidelity,
                                              std::size_t maximumBatchBytes = std::size_t(64) << 10) {
    DiagnosticLogStore::Options options;
    options.maximumBatchBytes = maximumBatchBytes;
    options.configuration = DiagnosticLogConfiguration{directory, 10'485'760, 1000, 2'147'483'648};
    options.launchID = QUuid::createUuid();
    options.process = QStringLiteral("com.tessavornick.DazEviza");
    options.buildIdentity = DiagnosticBuildIdentity::current();
    options.minimumLevel = minimum;
    options.fullFidelityEnabled = fullFidelity;
    options.eventSink = [](const DiagnosticEvent &event) { benchmark::DoNotOptimize(event.sequence); };
    options.reporter.identity = [] {
        return GlitchTipReporterIdentity{QStringLiteral("3F2A9C1D-0000-4000-8000-00000000ABCD"), QStringLiteral("unknown")};
    };
    static const SystemClock clock;
    return std::make_unique<DiagnosticLogStore>(clock, std::move(options));
}

// Nanoseconds the writer thread has spent on a processor (its schedstat): the writer's own cost
// per line, which wall-clock figures on a busy machine hide.
double writerCpuNs() {
    double total = 0;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/comm"));
        // The thread's name, cut to 15 bytes.
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("com.tessavornic")) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) {
            total += stat.readAll().split(' ').value(0).toDouble();
        }
    }
    return total;
}

void recordOne(DiagnosticLogStore &store, int i) {
    store.record(DiagnosticLogLevel::info, QStringLiteral("correction_pipeline"), QStringLiteral("check.completed"),
                 QStringLiteral("check finished"), std::nullopt, std::nullopt, [i] {
                     return DiagnosticFields{{QStringLiteral("corrections"), QString::number(i % 7)},
                                             {QStringLiteral("durationMs"), QStringLiteral("12.5")}};
                 });
}

void BM_RecordDroppedByLevel(benchmark::State &state) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::warning, false);
    int i = 0;
    for (auto _ : state) {
        recordOne(*store, ++i);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordDroppedByLevel)->Unit(benchmark::kNanosecond);

void BM_RecordKeptInfo(benchmark::State &state) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::debug, true);
    int i = 0;
    for (auto _ : state) {
        recordOne(*store, ++i);
    }
    store->flush(); // outside the timed loop
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("caller cost only");
}
BENCHMARK(BM_RecordKeptInfo)->Unit(benchmark::kNanosecond);

// The writer's lines per second (goal: 500,000): 10,000 events recorded, then flushed and
// synchronised. Items are the lines written; an event the full queue turned away is counted
// apart and not as an item. The writer itself never synchronises between batches, so the same
// run is also measured up to the last write(2) returning (health() waits for the writer), beside
// a reference of the same bytes without the fsync.
void writerLines(benchmark::State &state, std::size_t maximumBatchBytes, bool synchronised = true) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::debug, true, maximumBatchBytes);
    const int batch = 10'000;
    const double cpu0 = writerCpuNs();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            recordOne(*store, i);
        }
        if (synchronised) {
            store->flush();
        } else {
            benchmark::DoNotOptimize(store->health());
        }
    }
    const DiagnosticLogHealth health = store->health();
    state.SetItemsProcessed(static_cast<std::int64_t>(health.persistedEventCount));
    state.counters["turnedAway"] = static_cast<double>(health.droppedEventCount);
    state.counters["writerCpuNsPerLine"] = (writerCpuNs() - cpu0) / double(health.persistedEventCount);
    state.SetLabel(maximumBatchBytes == 1 ? "one write(2) per line"
                       : synchronised     ? "lines written and synchronised"
                                          : "lines written (reference: BM_LogWriterReferenceWrite/2)");
}

void BM_LogWriterLines(benchmark::State &state) { writerLines(state, std::size_t(64) << 10); }
BENCHMARK(BM_LogWriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogWriterLinesWritten(benchmark::State &state) { writerLines(state, std::size_t(64) << 10, false); }
BENCHMARK(BM_LogWriterLinesWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogWriterLinesOneWriteEach(benchmark::State &state) { writerLines(state, 1); }
BENCHMARK(BM_LogWriterLinesOneWriteEach)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer alone: 10,000 events queued while it is held, then taken at once (arg 1: and
// synchronised). No recording thread competes with it for the processor or the allocator.
void BM_LogWriterQueuedLines(benchmark::State &state) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::debug, true);
    const double cpu0 = writerCpuNs();
    for (auto _ : state) {
        state.PauseTiming();
        std::promise<void> release;
        std::shared_future<void> go = release.get_future().share();
        std::latch entered(1);
        std::thread holder([&] {
            store->withLogFiles([&](const QStringList &, DiagnosticFileManager &) {
                entered.count_down();
                go.wait();
            });
        });
        entered.wait();
        for (int i = 0; i < 10'000; ++i) {
            recordOne(*store, i);
        }
        state.ResumeTiming();
        release.set_value();
        holder.join();
        if (state.range(0)) {
            store->flush();
        } else {
            benchmark::DoNotOptimize(store->health());
        }
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
    state.counters["writerCpuNsPerLine"] = (writerCpuNs() - cpu0) / double(state.iterations() * 10'000);
}
BENCHMARK(BM_LogWriterQueuedLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The references: the same bytes, written by write(2) one line at a time (arg 0) or in 64 KiB
// pieces (arg 1), then synchronised; in 64 KiB pieces without the fsync (arg 2).
void BM_LogWriterReferenceWrite(benchmark::State &state) {
    QTemporaryDir root;
    QList<QByteArray> lines;
    {
        auto store = makeStore(root.path() + QStringLiteral("/sample"), DiagnosticLogLevel::debug, true);
        for (int i = 0; i < 10'000; ++i) {
            recordOne(*store, i);
        }
        store->flush();
        QFile file(store->currentFileURL());
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no sample lines");
            return;
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                lines.append(line + '\n');
            }
        }
    }
    const bool buffered = state.range(0) >= 1;
    const bool synchronised = state.range(0) <= 1;
    const QByteArray path = QFile::encodeName(root.path() + QStringLiteral("/reference.jsonl"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    QByteArray buffer;
    for (auto _ : state) {
        for (const QByteArray &line : lines) {
            if (!buffered) {
                benchmark::DoNotOptimize(::write(fd, line.constData(), size_t(line.size())));
                continue;
            }
            if (buffer.size() + line.size() > (64 << 10)) {
                benchmark::DoNotOptimize(::write(fd, buffer.constData(), size_t(buffer.size())));
                buffer.clear();
            }
            buffer.append(line);
        }
        if (!buffer.isEmpty()) {
            benchmark::DoNotOptimize(::write(fd, buffer.constData(), size_t(buffer.size())));
            buffer.clear();
        }
        if (synchronised)
            ::fsync(fd);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * lines.size());
    state.SetLabel(!buffered       ? "reference: write(2) per line"
                       : synchronised ? "reference: write(2) per 64 KiB"
                                      : "reference: write(2) per 64 KiB, no fsync");
}
BENCHMARK(BM_LogWriterReferenceWrite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedactLargeContent(benchmark::State &state) {
    QString value;
    while (value.size() < 100'000) {
        value += QStringLiteral("The quick brown fox jumps over the lazy dog, caf\u00E9 na\u00EFve. ");
    }
    value.truncate(100'000);
    const bool normal = state.range(0) == 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(normal ? DiagnosticPrivacy::redact(value, QStringLiteral("note"))
                                        : DiagnosticPrivacy::fullFidelityValue(value, QStringLiteral("text")));
    }
    state.SetBytesProcessed(state.iterations() * value.size() * 2);
    state.SetLabel(normal ? "normal mode (1024-character cap)" : "full fidelity");
}
BENCHMARK(BM_RedactLargeContent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The inline scrub as it was before the detector: the log's three patterns, one combined
// search, then each pattern replaced everywhere. Kept here only as the cost to compare with.
QString formerInlineScrub(const QString &value) {
    struct Patterns {
        std::unique_ptr<icu::RegexPattern> any;
        std::vector<std::unique_ptr<icu::RegexPattern>> each;
    };
    static const Patterns patterns = [] {
        const char16_t *sources[] = {
            u"(?i)bearer\\s+[A-Za-z0-9._~+/=-]+",
            u"(?i)(api[ _-]?key|access[ _-]?token|refresh[ _-]?token|token|password|secret)"
            u"[\"']?\\s*(?::|=|\\s+is\\s+)\\s*[\"']?([^\\s\"'&,;}]+)",
            u"(?i)(sk|gw|vk)[-_][A-Za-z0-9_-]{8,}"};
        Patterns result;
        icu::UnicodeString combined;
        for (const char16_t *source : sources) {
            if (!combined.isEmpty()) {
                combined += u'|';
            }
            combined += u"(?:";
            combined += source;
            combined += u')';
            UErrorCode status = U_ZERO_ERROR;
            UParseError error{};
            result.each.emplace_back(icu::RegexPattern::compile(icu::UnicodeString(source), 0, error, status));
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError error{};
        result.any.reset(icu::RegexPattern::compile(combined, 0, error, status));
        return result;
    }();
    const icu::UnicodeString input(false, reinterpret_cast<const UChar *>(value.utf16()),
                                   static_cast<int32_t>(value.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns.any->matcher(input, status));
    if (!matcher->find(status)) {
        return value;
    }
    icu::UnicodeString current = input;
    for (const auto &pattern : patterns.each) {
        std::unique_ptr<icu::RegexMatcher> each(pattern->matcher(current, status));
        icu::UnicodeString replaced = each->replaceAll(icu::UnicodeString(u"[REDACTED]"), status);
        each.reset();
        current = replaced;
    }
    return QString(reinterpret_cast<const QChar *>(current.getBuffer()), current.length());
}

// Ordinary prose with the words that trigger credential rules ("password", "token", "key",
// colons, equals signs, a URL) but no credential.
QString prose() {
    const QString sentences[] = {
        QStringLiteral("She was the bearer of bad news, and nobody wanted to hear it. "),
        QStringLiteral("The password is case-sensitive, so check Caps Lock before you try again. "),
        QStringLiteral("For a basic example, see the second chapter of the handbook. "),
        QStringLiteral("The key findings are summarised on page three: costs fell by 12 percent. "),
        QStringLiteral("A token of appreciation was left on every desk after the launch. "),
        QStringLiteral("The meeting is at 10:45 in room B-204; bring the risk-assessment. "),
        QStringLiteral("In the equation x = 2y + 3, y is the free variable. "),
        QStringLiteral("The documentation lives at https://docs.example.com/guide/start for now. "),
        QStringLiteral("Caf\u00E9 owners reported a na\u00EFve but charming rise in visitors. "),
        QStringLiteral("The secret is out: we are moving to Lisbon in the spring. "),
    };
    QString text;
    for (int i = 0; text.size() < 100'000; ++i) {
        text += sentences[i % std::size(sentences)];
    }
    text.truncate(100'000);
    return text;
}

// The same length of plain prose where no credential word occurs.
QString plainProse() {
    QString text;
    while (text.size() < 100'000) {
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, caf\u00E9 na\u00EFve. ");
    }
    text.truncate(100'000);
    return text;
}

// 100,000 characters of documentation (the OpenSSH and curl manuals of the credential tests):
// option names, examples, key and token words on every other line.
QString documentationProse() {
    QFile file(QStringLiteral(DZ_SOURCE_DIR "/tests/DazEvizaDiagnostics/diagnostics/corpus/prose-documentation.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return plainProse();
    }
    const QString lines = QString::fromUtf8(file.readAll());
    QString text;
    while (text.size() < 100'000) {
        text += lines;
    }
    text.truncate(100'000);
    return text;
}

void BM_RedactProse(benchmark::State &state) {
    const QString text = state.range(1) == 0 ? prose() : state.range(1) == 1 ? plainProse() : documentationProse();
    const int path = static_cast<int>(state.range(0));
    for (auto _ : state) {
        switch (path) {
        case 0: benchmark::DoNotOptimize(formerInlineScrub(text)); break;
        case 1: benchmark::DoNotOptimize(DiagnosticPrivacy::scrubInlineCredentials(text)); break;
        default: benchmark::DoNotOptimize(CredentialDetector::redact(text)); break;
        }
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    const char *what = path == 0 ? "former path: the log's three patterns"
        : path == 1              ? "log's patterns + credential detector (goal <= 1.5x former)"
                                 : "credential detector alone";
    const char *textKind = state.range(1) == 0 ? ", prose with credential words"
        : state.range(1) == 1               ? ", plain prose"
                                            : ", documentation";
    state.SetLabel(std::string(what) + textKind);
}
BENCHMARK(BM_RedactProse)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The mirror of every event into the Qt log would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("com.tessavornick.DazEviza.Diagnostics=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
