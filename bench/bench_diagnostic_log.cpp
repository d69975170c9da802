// What the diagnostic log costs: the caller's share of `record` (no I/O on the caller: goal
// under 2 us for an event the level drops, under 10 us for one kept), the writer thread's lines
// per second next to write(2) of the same bytes, and the privacy rules on a 100,000-character
// content value.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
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
// apart and not as an item.
void writerLines(benchmark::State &state, std::size_t maximumBatchBytes) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::debug, true, maximumBatchBytes);
    const int batch = 10'000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            recordOne(*store, i);
        }
        store->flush();
    }
    const DiagnosticLogHealth health = store->health();
    state.SetItemsProcessed(static_cast<std::int64_t>(health.persistedEventCount));
    state.counters["turnedAway"] = static_cast<double>(health.droppedEventCount);
    state.SetLabel(maximumBatchBytes > 1 ? "lines written and synchronised" : "one write(2) per line");
}

void BM_LogWriterLines(benchmark::State &state) { writerLines(state, std::size_t(64) << 10); }
BENCHMARK(BM_LogWriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogWriterLinesOneWriteEach(benchmark::State &state) { writerLines(state, 1); }
BENCHMARK(BM_LogWriterLinesOneWriteEach)->Unit(benchmark::kMillisecond)->UseRealTime();

// The references: the same bytes, written by write(2) one line at a time (arg 0) or in 64 KiB
// pieces (arg 1), then synchronised.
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
    const bool buffered = state.range(0) == 1;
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
        ::fsync(fd);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * lines.size());
    state.SetLabel(buffered ? "reference: write(2) per 64 KiB" : "reference: write(2) per line");
}
BENCHMARK(BM_LogWriterReferenceWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
