// The two accessibility costs the system pays most often, on the simulated desktop without
// latency: a poll of an unchanged, cached field in a 100,000-unit document (goal: under 1 ms of
// our own time; BM_PollBackendAlone makes the same Accessibility calls straight to the backend,
// so the difference is ours), and one overlay measurement of 100 corrections, half of them
// through the static-text fallback over 500 leaves (goal: under 5 ms; BM_OverlayBackendAlone
// replays its calls straight to the backend, whose text layout is most of the total).
#include "BenchMain.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <future>

using namespace Qt::Literals::StringLiterals;

namespace {

// Polls made per hand-off to the actor, so the cost of one hand-off is spread over 100 polls. Both
// poll benchmarks use it for the inner loop and the item count, which keeps their per-item figures
// comparable.
constexpr int kPollBatch = 100;
constexpr std::int32_t kProcessID = 501;

// Repeats the sentence until the length is reached, then cuts to exactly that length. The sentence
// has 50 UTF-16 units, so 100,000 units are 2,000 whole copies. It is plain ASCII, so a cut at
// another length cannot split a character.
QString document(qsizetype length) {
    QString text;
    text.reserve(length);
    const QString sentence = u"Zeziz reads the quick brown fox and its lazy dog. "_s;
    while (text.size() < length) {
        text += sentence;
    }
    text.truncate(length);
    return text;
}

struct Desk {
    Desk() {
        options.configuration = dz::DiagnosticLogConfiguration{folder.path(), 1 << 20, 10, 1 << 24};
        options.process = u"bench"_s;
        // The log takes its clock from the desktop and consumes `options`, which therefore has to
        // be filled in first and holds nothing dependable afterwards.
        log = std::make_shared<dz::DiagnosticLogStore>(desktop.clock(), std::move(options));
        app = desktop.addApplication(
            {.processID = kProcessID, .bundleIdentifier = u"com.example.notes"_s, .bundleLocation = {}, .title = {}});
        window = desktop.addWindow(app, u"Note"_s, QRectF(0, 0, 1200, 900));
        service = std::make_unique<dz::AccessibilityService>(dz::AccessibilityService::Dependencies{
            actor, desktop.accessibility(), desktop.runningApplications(), desktop.keyboard(), desktop.uptime(), log});
    }
    // The service goes first, while the actor, the log and the desktop it was built with still
    // exist.
    ~Desk() { service.reset(); }

    template <typename F>
    void onActor(F fn) {
        // Blocks until `fn` has run on the actor. That wait is what lets the posted lambda capture
        // by reference, and lets callers read variables `fn` wrote as soon as this returns.
        std::promise<void> done;
        actor.post([&] {
            fn();
            done.set_value();
        });
        done.get_future().get();
    }

    dz::SimulatedDesktop desktop;
    QTemporaryDir folder;
    dz::DiagnosticLogStore::Options options;
    std::shared_ptr<dz::DiagnosticLogStore> log;
    dz::AXActor actor;
    std::unique_ptr<dz::AccessibilityService> service;
    dz::AXElement app;
    dz::AXElement window;
};

dz::AXElement longField(Desk &desk) {
    dz::SimulatedDesktop::TextField setup;
    setup.value = document(100'000);
    // An empty selection, that is a caret, deep inside the text. BM_PollBackendAlone's hard-coded
    // text range is centred on this position, so the two must change together.
    setup.selection = {60'000, 0};
    setup.frame = QRectF(20, 40, 1000, 800);
    const dz::AXElement field = desk.desktop.addTextField(desk.window, setup);
    desk.desktop.setFocusedElement(field);
    return field;
}

void BM_PollOfCachedField100k(benchmark::State &state) {
    Desk desk;
    longField(desk);
    bool accepted = false;
    // One untimed read before the loop, so the timed polls find the field already known. It also
    // shows whether the service accepts the field at all: timing refusals would give a figure for
    // a different path.
    desk.onActor([&] {
        accepted = desk.service->focusedEditableField(kProcessID, false, false, true, false).has_value();
    });
    if (!accepted) {
        state.SkipWithError("the field was not accepted");
        return;
    }
    for (auto _ : state) {
        desk.onActor([&] {
            for (int i = 0; i < kPollBatch; ++i) {
                benchmark::DoNotOptimize(desk.service->focusedEditableField(kProcessID, false, false, true, false));
            }
        });
        state.PauseTiming();
        // The desktop records the calls made to it. Emptying that record outside the timed part
        // keeps it from growing from one iteration to the next.
        desk.desktop.clearCalls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPollBatch);
    state.SetLabel("items = polls (a 14000-unit window), log attached");
}
// The work is handed to the actor while the benchmark thread waits, so wall-clock time is measured
// rather than the waiting thread's processor time.
BENCHMARK(BM_PollOfCachedField100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The calls of that poll, made straight to the backend with the gate's time-out changes.
void BM_PollBackendAlone(benchmark::State &state) {
    Desk desk;
    const dz::AXElement field = longField(desk);
    auto &ax = desk.desktop.accessibility();
    const auto call = [&](const dz::AXElement &element, const QString &attribute) {
        ax.setMessagingTimeout(element, 0.5f);
        benchmark::DoNotOptimize(ax.copyAttributeValue(element, attribute));
        ax.setMessagingTimeout(element, 0.0f);
    };
    // With the focused-element read before them and the text, visible-range and window reads after
    // them, these make nine reads per poll, each between two time-out changes. The list is kept by
    // hand: if the service's poll starts reading other attributes, it has to follow, or the
    // difference between the two benchmarks stops being the service's own share.
    const QStringList fieldReads{u"AXIdentifier"_s, u"AXSubrole"_s, u"AXProtectedContent"_s, u"AXSelectedTextRange"_s,
                                 u"AXNumberOfCharacters"_s};
    for (auto _ : state) {
        desk.onActor([&] {
            for (int i = 0; i < kPollBatch; ++i) {
                call(desk.app, u"AXFocusedUIElement"_s);
                for (const QString &attribute : fieldReads) {
                    call(field, attribute);
                }
                ax.setMessagingTimeout(field, 0.5f);
                // Start and length of the text window: 14,000 units around the caret at 60,000, so
                // 60,000 - 7,000 = 53,000 up to 67,000.
                benchmark::DoNotOptimize(ax.copyParameterizedAttributeValue(field, u"AXStringForRange"_s,
                                                                            dz::AXValue::range({53'000, 14'000})));
                ax.setMessagingTimeout(field, 0.0f);
                call(field, u"AXVisibleCharacterRange"_s);
                call(field, u"AXWindow"_s);
            }
        });
        state.PauseTiming();
        desk.desktop.clearCalls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPollBatch);
    state.SetLabel("items = the backend's share of one poll");
}
BENCHMARK(BM_PollBackendAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A field of 500 static-text leaves ("word000 " ...) and 100 corrections, one every fifth leaf.
struct LeafDesk : Desk {
    static constexpr int kLeaves = 500;

    LeafDesk() {
        QStringList pieces;
        for (int i = 0; i < kLeaves; ++i) {
            // The number is padded to three digits, so each piece is exactly 8 units long
            // ("word007 ") and leaf i starts at unit 8 * i of the joined text. The correction
            // ranges below depend on this.
            pieces.append(u"word%1 "_s.arg(i, 3, 10, QLatin1Char('0')));
        }
        dz::SimulatedDesktop::TextField setup;
        setup.value = pieces.join(QString());
        setup.frame = QRectF(20, 40, 1100, 800);
        text = setup.value;
        field = desktop.addTextField(window, setup);
        // A recorded call names its element only by identity, so the replay looks the element up
        // here. The field, window, application and every leaf are entered for that reason.
        elements.insert(field.identity(), field);
        elements.insert(window.identity(), window);
        elements.insert(app.identity(), app);
        for (int i = 0; i < kLeaves; ++i) {
            dz::SimulatedDesktop::TextField leaf;
            leaf.role = u"AXStaticText"_s;
            leaf.value = pieces[i];
            // Lays the leaves out 20 to a row. The integer division picks the row: leaf 25 is in
            // column 5 of row 1, at x = 20 + 5 * 64 = 340 and y = 40 + 20 = 60.
            leaf.frame = QRectF(20 + (i % 20) * 64.0, 40 + (i / 20) * 20.0, 64, 20);
            const dz::AXElement element = desktop.addTextField(field, leaf);
            elements.insert(element.identity(), element);
        }
        for (int i = 0; i < 100; ++i) {
            dz::Correction correction;
            correction.id = u"c%1"_s.arg(i);
            // Five leaves of 8 units lie between two corrections, and 4 units cover "word" without
            // its number. Correction 3 starts at 3 * 40 = 120, the start of leaf 15; the last
            // starts at 3,960, in leaf 495.
            correction.rangeUTF16 = {qint64(i) * 5 * 8, 4};
            corrections.append(correction);
        }
    }

    // The first 50 range measurements of the field fail: those corrections use the leaves.
    void arm() {
        // Needed before each measurement, since the fault is good for 50 failures only; without it
        // later iterations would skip the fallback. Old faults are cleared first so that leftovers
        // do not add up, and the call record then starts empty.
        desktop.clearCalls();
        desktop.clearFaults();
        desktop.addFault(field, u"AXBoundsForRange"_s, dz::SimulatedFault::errorTimes(dz::AXError::noValue, 50));
    }

    dz::AXElement field;
    QString text;
    QList<dz::Correction> corrections;
    QHash<std::int64_t, dz::AXElement> elements;
    const dz::AppCompatibility compatibility{u"com.example.notes"_s};
};

void BM_OverlayGeometry100Corrections500Leaves(benchmark::State &state) {
    LeafDesk desk;
    std::size_t measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desk.arm();
        state.ResumeTiming();
        desk.onActor([&] {
            const auto geometry =
                desk.service->overlayGeometry(desk.field, desk.text, 0, desk.compatibility, desk.corrections);
            // Written on the actor and read after the loop, which is sound because `onActor`
            // waits. It holds the count of the last iteration.
            measured = std::size_t(geometry.correctionFrames.size());
        });
    }
    // Fewer than 100 frames would mean that part of the work was not done, so the time is reported
    // as an error instead of a result.
    if (measured != 100) {
        state.SkipWithError("not every correction was measured");
    }
    state.SetLabel("one measurement; 50 corrections through 500 static-text leaves");
}
BENCHMARK(BM_OverlayGeometry100Corrections500Leaves)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same measurement's Accessibility calls, as the desktop recorded them, replayed straight to
// the backend (with the gate's two time-out changes per call): the simulated desktop's share.
void BM_OverlayBackendAlone(benchmark::State &state) {
    LeafDesk desk;
    desk.arm();
    // One untimed measurement, run only to collect its calls. `arm` has just emptied the record,
    // so the calls made while building the desk are not among them.
    desk.onActor([&] {
        (void)desk.service->overlayGeometry(desk.field, desk.text, 0, desk.compatibility, desk.corrections);
    });
    // Held as a separate list because `arm` clears the desktop's own record before every replay.
    const QList<dz::SimulatedCall> recorded = desk.desktop.calls();
    auto &ax = desk.desktop.accessibility();
    for (auto _ : state) {
        state.PauseTiming();
        // Sets up the same 50 failures again, so the replayed range measurements meet the same
        // answers as the recorded ones.
        desk.arm();
        state.ResumeTiming();
        desk.onActor([&] {
            for (const dz::SimulatedCall &call : recorded) {
                const dz::AXElement element = desk.elements.value(call.elementIdentity);
                ax.setMessagingTimeout(element, 0.5f);
                // An argument marks a parameterized read, such as the bounds of a range; calls
                // without one are replayed as plain attribute reads.
                if (call.argument) {
                    benchmark::DoNotOptimize(ax.copyParameterizedAttributeValue(element, call.label, *call.argument));
                } else {
                    benchmark::DoNotOptimize(ax.copyAttributeValue(element, call.label));
                }
                ax.setMessagingTimeout(element, 0.0f);
            }
        });
    }
    state.SetLabel(u"%1 calls of one measurement"_s.arg(recorded.size()).toStdString());
}
BENCHMARK(BM_OverlayBackendAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

DZ_BENCHMARK_MAIN()
