// What the diagnostic log costs: the caller's share of `record` (no I/O on the caller: goal
// under 2 us for an event the level drops, under 10 us for one kept), the writer thread's lines
// per second, and the privacy rules on a 100,000-character content value.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace dz;

std::unique_ptr<DiagnosticLogStore> makeStore(const QString &directory, DiagnosticLogLevel minimum, bool fullFidelity) {
    DiagnosticLogStore::Options options;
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

void BM_WriterThroughput(benchmark::State &state) {
    QTemporaryDir root;
    auto store = makeStore(root.path(), DiagnosticLogLevel::debug, true);
    const int batch = 10'000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            recordOne(*store, i);
        }
        store->flush();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetLabel("items = lines written and synchronised");
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    QLoggingCategory::setFilterRules(QStringLiteral("dazeviza.diagnostics*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
