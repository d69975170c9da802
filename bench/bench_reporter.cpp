// What reporting costs the caller: scrubbing a typical capture's attributes and a long text
// (every breadcrumb, log line and event passes it, twice), the key test alone, and a whole
// capture into a client whose sender drops the envelope.
#include "BenchMain.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

QJsonObject typicalAttributes() {
    return QJsonObject{{QStringLiteral("event.name"), QStringLiteral("analysis.completed")},
                       {QStringLiteral("event.subsystem"), QStringLiteral("keyboard")},
                       {QStringLiteral("event.sequence"), qint64(12345)},
                       {QStringLiteral("event.timestamp"), 1767225600.25},
                       {QStringLiteral("launch.id"), QStringLiteral("6F1C2E0A-9B7D-4E0B-8D39-3F9E1A2B4C5D")},
                       {QStringLiteral("process"), QStringLiteral("dazeviza")},
                       {QStringLiteral("app.version"), QStringLiteral("1.4")},
                       {QStringLiteral("app.build"), QStringLiteral("77")},
                       {QStringLiteral("metadata.statusCode"), QStringLiteral("200")},
                       {QStringLiteral("metadata.durationMs"), QStringLiteral("182")},
                       {QStringLiteral("metadata.url"), QStringLiteral("https://api.example/v2/check?session=abc")},
                       {QStringLiteral("metadata.tokenCount"), QStringLiteral("512")},
                       {QStringLiteral("metadata.accessToken"), QStringLiteral("abc.def.ghi")},
                       {QStringLiteral("event.message"), QStringLiteral("retrying after Bearer xyz failed")}};
}

void BM_ScrubTypicalAttributes(benchmark::State &state) {
    const QJsonObject attributes = typicalAttributes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::GlitchTipReporter::sanitize(attributes));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = attribute maps of 14 entries");
}
BENCHMARK(BM_ScrubTypicalAttributes)->Unit(benchmark::kMicrosecond);

void BM_ScrubLongText(benchmark::State &state) {
    QString text;
    while (text.size() < state.range(0)) {
        text += QStringLiteral("the user typed a sentence, then password=hunter2 and https://x.example/p?q=1 ");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::GlitchTipReporter::sanitizeText(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ScrubLongText)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SensitiveKey(benchmark::State &state) {
    const QString keys[] = {QStringLiteral("metadata.tokenCount"), QStringLiteral("metadata.accessToken"),
                            QStringLiteral("event.name")};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::GlitchTipReporter::isSensitiveKey(keys[i++ % 3]));
    }
}
BENCHMARK(BM_SensitiveKey);

class DroppingSender final : public dz::EnvelopeSender {
public:
    void submit(QByteArray envelope) override { benchmark::DoNotOptimize(envelope); }
    QCoro::Task<> flush(dz::Duration) override { co_return; }
};

void BM_CaptureWarning(benchmark::State &state) {
    dz::ManualClock clock;
    dz::EnvelopeClient client(clock, [](const dz::GlitchTipDsn &, const dz::ErrorTrackingOptions &) {
        return std::make_unique<DroppingSender>();
    });
    dz::GlitchTipEnvironment environment;
    environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), QStringLiteral("https://k@h.example/1"));
    dz::GlitchTipReporter reporter(environment, client, clock, [] { return QStringLiteral("INSTALLATION"); });
    reporter.start(QStringLiteral("bench"));
    const QJsonObject attributes = typicalAttributes();
    for (auto _ : state) {
        reporter.capture(dz::ReportLevel::warning, QStringLiteral("keyboard"), QStringLiteral("analysis.slow"),
                         clock.wallTime(), attributes);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = breadcrumb + log line + event envelope");
}
BENCHMARK(BM_CaptureWarning)->Unit(benchmark::kMicrosecond);

} // namespace

DZ_BENCHMARK_MAIN()
