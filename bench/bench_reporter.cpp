// What reporting costs the caller: scrubbing a typical capture's attributes and a long text
// (every log line and event passes it twice, a breadcrumb once an event carries it), the key
// test alone, a whole capture into a client whose sender drops the envelope, and the
// diagnostic log's forwarding of one debug event (a breadcrumb; about 14 per keystroke while
// typing) next to an error report that carries the last 100 of them.
#include "BenchMain.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipDiagnostics.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The fourteen entries mix strings with an integer and a double, and put look-alike keys side by
// side: metadata.tokenCount and metadata.accessToken both contain "token".
// BM_ScrubTypicalAttributes has the number 14 typed into its label, so an entry added or removed
// here must be followed there. BM_CaptureWarning passes the same map, which keeps the two results
// comparable.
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
    // Built once ahead of the loop, so the time covers the scrubbing and not the making of the
    // map.
    const QJsonObject attributes = typicalAttributes();
    for (auto _ : state) {
        // DoNotOptimize counts the result as used; without it the compiler could drop work whose
        // outcome nobody reads.
        benchmark::DoNotOptimize(dz::GlitchTipReporter::sanitize(attributes));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = attribute maps of 14 entries");
}
BENCHMARK(BM_ScrubTypicalAttributes)->Unit(benchmark::kMicrosecond);

// Whole sentences of 77 UTF-16 units are appended until the requested size is reached, so the text
// runs slightly past it: 1000 becomes 13 sentences or 1001 units, and 100000 becomes 1299
// sentences or 100023 units. The requested size is therefore a lower bound.
void BM_ScrubLongText(benchmark::State &state) {
    QString text;
    while (text.size() < state.range(0)) {
        text += QStringLiteral("the user typed a sentence, then password=hunter2 and https://x.example/p?q=1 ");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::GlitchTipReporter::sanitizeText(text));
    }
    // A QChar takes two bytes, hence the factor 2: the 1001-unit text counts as 2002 bytes per
    // iteration. It uses the real size rather than the argument, so the overshoot is included in
    // the throughput.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ScrubLongText)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The keys are tested in turn, so the reported time is an average over the three of them and not
// the cost of one particular key.
void BM_SensitiveKey(benchmark::State &state) {
    const QString keys[] = {QStringLiteral("metadata.tokenCount"), QStringLiteral("metadata.accessToken"),
                            QStringLiteral("event.name")};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::GlitchTipReporter::isSensitiveKey(keys[i++ % 3]));
    }
}
BENCHMARK(BM_SensitiveKey);

// Stands in for the transport, so a capture is measured up to the hand-over of its envelope and no
// network time enters the figures.
class DroppingSender final : public dz::EnvelopeSender {
public:
    // The envelope arrives by value and is freed on return. DoNotOptimize makes it count as used,
    // so building it stays part of the measured work.
    void submit(QByteArray envelope) override { benchmark::DoNotOptimize(envelope); }
    // The co_return makes this a coroutine that finishes without waiting, whatever duration is
    // passed, so a flush has nothing to hold it up.
    QCoro::Task<> flush(dz::Duration) override { co_return; }
};

void BM_CaptureWarning(benchmark::State &state) {
    dz::ManualClock clock;
    // The factory ignores the DSN and the options it is given, so whatever the client is
    // configured with, its sender is a DroppingSender.
    dz::EnvelopeClient client(clock, [](const dz::GlitchTipDsn &, const dz::ErrorTrackingOptions &) {
        return std::make_unique<DroppingSender>();
    });
    dz::GlitchTipEnvironment environment;
    // The DSN is supplied through the reporter's own environment map, so the variables of the
    // machine running the benchmark need no change.
    environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), QStringLiteral("https://k@h.example/1"));
    dz::GlitchTipReporter reporter(environment, client, clock, [] { return QStringLiteral("INSTALLATION"); });
    // Started before the loop, which leaves the cost of starting out of the time per capture.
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

// A reporter started on a client whose sender drops every envelope.
struct DroppingReporter {
    // Members are initialised in the order of their declaration, not of this list: clock, then
    // client, then reporter. The client takes the clock and the reporter takes both, so moving a
    // declaration could hand out an object that is not yet constructed. start() waits for the
    // body, where all three exist.
    DroppingReporter()
        : client(clock, [](const dz::GlitchTipDsn &, const dz::ErrorTrackingOptions &) {
              return std::make_unique<DroppingSender>();
          }),
          reporter(environment(), client, clock, [] { return QStringLiteral("INSTALLATION"); }) {
        reporter.start(QStringLiteral("bench"));
    }
    // Static because it runs inside the constructor's initialiser list, before the reporter
    // exists; it needs nothing from the object.
    static dz::GlitchTipEnvironment environment() {
        dz::GlitchTipEnvironment environment;
        environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), QStringLiteral("https://k@h.example/1"));
        return environment;
    }
    dz::ManualClock clock;
    dz::EnvelopeClient client;
    dz::GlitchTipReporter reporter;
};

// A debug event as the typing path records them; with `content`, full fidelity's copy of a
// short paragraph the user typed.
dz::DiagnosticEvent typingEvent(std::uint64_t sequence, bool content) {
    dz::DiagnosticEvent event;
    event.sequence = sequence;
    // A constant time, launch ID and session ID keep runs alike. Between events of the same kind
    // only the sequence differs, and it is written twice: as the event's number and as the
    // "revision" field.
    event.timestamp = dz::ManualClock::defaultStart();
    event.launchID = QUuid(QStringLiteral("6F1C2E0A-9B7D-4E0B-8D39-3F9E1A2B4C5D"));
    event.process = QStringLiteral("com.tessavornick.DazEviza");
    event.applicationVersion = QStringLiteral("1.4");
    event.applicationBuild = QStringLiteral("77");
    event.level = dz::DiagnosticLogLevel::debug;
    event.subsystem = QStringLiteral("keyboard");
    event.name = QStringLiteral("field.text_changed");
    event.sessionID = QUuid(QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"));
    event.metadata = dz::DiagnosticFields{{QStringLiteral("field"), QStringLiteral("gtk.text_view")},
                                          {QStringLiteral("length"), QStringLiteral("12000")},
                                          {QStringLiteral("revision"), QString::number(sequence)},
                                          {QStringLiteral("durationMs"), QStringLiteral("0.42")}};
    // Without the flag the content keeps its default, so the two variants differ by this paragraph
    // alone and their difference in time is the price of carrying it.
    if (content) {
        event.content = dz::DiagnosticFields{
            {QStringLiteral("text"), QStringLiteral("Their going to the meeting tomorow, and the report is due "
                                                    "on friday; please send the key figures by email before noon.")}};
    }
    return event;
}

void BM_ForwardDebugEvent(benchmark::State &state) {
    DroppingReporter target;
    const dz::GlitchTipDiagnostics forwarder(target.reporter);
    // The argument picks the variant: 0 gives an event without content, 1 one with it. The event
    // is made once and forwarded again and again, so its construction is not measured.
    const dz::DiagnosticEvent event = typingEvent(1, state.range(0) != 0);
    for (auto _ : state) {
        forwarder.capture(event);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "items = debug events with content" : "items = debug events");
}
BENCHMARK(BM_ForwardDebugEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole bill of a report: 100 debug events, then one error whose event carries their
// breadcrumbs (the scrubbing a breadcrumb needs is paid here at the latest).
void BM_ErrorReportAfterDebugEvents(benchmark::State &state) {
    DroppingReporter target;
    const dz::GlitchTipDiagnostics forwarder(target.reporter);
    // The events are prepared here so that the loop pays for forwarding alone. All of them carry
    // content, the larger of the two variants.
    std::vector<dz::DiagnosticEvent> events;
    for (int i = 0; i < 100; ++i) {
        events.push_back(typingEvent(static_cast<std::uint64_t>(i), true));
    }
    // Sequence 100 continues the 0 to 99 of the debug events. It starts as an ordinary typing
    // event without content; the level and the name set below turn it into the failure.
    dz::DiagnosticEvent failure = typingEvent(100, false);
    failure.level = dz::DiagnosticLogLevel::error;
    failure.name = QStringLiteral("analysis.failed");
    for (auto _ : state) {
        for (const auto &event : events) {
            forwarder.capture(event);
        }
        // Has to come after the inner loop, since the report is meant to find the debug events
        // already recorded. The same reporter serves each iteration, so it is not fresh when the
        // next round begins.
        forwarder.capture(failure);
    }
    // One item is a whole round of 101 captures, so the rate is rounds per second and not events
    // per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = 100 debug events + one error report");
}
BENCHMARK(BM_ErrorReportAfterDebugEvents)->Unit(benchmark::kMicrosecond);

} // namespace

DZ_BENCHMARK_MAIN()
