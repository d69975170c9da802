// The cost the accessibility service adds to each Accessibility call (the read budget gate and
// the call tally) on the simulated desktop without latency, beside the bare call; and one
// editable-field decision over a field with twelve descriptive hints. Goals: at most 2 us per
// call beyond the backend, and under 100 us per decision.
#include "BenchMain.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Accessibility/EditableFieldPolicy.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <future>

using namespace Qt::Literals::StringLiterals;

namespace {

// Calls per timed iteration, so what happens once per iteration (pausing the timer, posting to the
// actor) is spread over 1,000 calls. The printed time is for a whole batch: 3,500 us through the
// gate against 1,500 us bare would be 2,000 us more, or 2 us per call.
constexpr int kBatch = 1000;

// Built in order, since the window needs the application's element and the field needs the
// window's. Both call benchmarks read this one field, so their figures can be subtracted.
struct Desk {
    Desk() {
        const dz::AXElement app = desktop.addApplication(
            {.processID = 501, .bundleIdentifier = u"com.example.notes"_s, .bundleLocation = {}, .title = {}});
        const dz::AXElement window = desktop.addWindow(app, u"Note"_s, QRectF(0, 0, 800, 600));
        dz::SimulatedDesktop::TextField setup;
        setup.value = u"Hello world"_s;
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
    }
    // The record of calls grows with every call; keep it from dominating long runs.
    void trim() { desktop.clearCalls(); }

    dz::SimulatedDesktop desktop;
    dz::AXElement field;
};

void BM_BackendCallAlone(benchmark::State &state) {
    Desk desk;
    auto &ax = desk.desktop.accessibility();
    const QString role = u"AXRole"_s;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(ax.copyAttributeValue(desk.field, role));
        }
        // Untimed, so clearing the 1,000 calls just recorded does not count as call cost.
        state.PauseTiming();
        desk.trim();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel("items = calls");
}
BENCHMARK(BM_BackendCallAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GateAndTallyPerCall(benchmark::State &state) {
    Desk desk;
    // Declared before the log, so the folder is removed only after the log store and the service
    // that share it are gone.
    QTemporaryDir folder;
    dz::DiagnosticLogStore::Options options;
    options.configuration = dz::DiagnosticLogConfiguration{folder.path(), 1 << 20, 10, 1 << 24};
    options.process = u"bench"_s;
    auto log = std::make_shared<dz::DiagnosticLogStore>(desk.desktop.clock(), std::move(options));
    dz::AXActor actor;
    dz::AccessibilityService service({actor, desk.desktop.accessibility(), desk.desktop.runningApplications(),
                                      desk.desktop.keyboard(), desk.desktop.uptime(), log});
    const QString role = u"AXRole"_s;
    for (auto _ : state) {
        std::promise<void> done;
        // The whole batch is one posted block, so the hand-over to the actor is paid once, not per
        // call. It captures locals by reference, so the iteration must not end before the block
        // has.
        actor.post([&] {
            // Made anew for each batch, so nothing used up by one batch carries over to the next.
            service.pollingBudget = std::make_shared<dz::AccessibilityPollingBudget>(std::chrono::hours(1),
                                                                                     desk.desktop.uptime());
            service.startTally();
            for (int i = 0; i < kBatch; ++i) {
                benchmark::DoNotOptimize(service.copyString(desk.field, role));
            }
            benchmark::DoNotOptimize(service.takeTally());
            service.pollingBudget.reset();
            // Last in the block: it wakes the benchmark's thread, which then clears the desktop's
            // calls and, after the final iteration, destroys the service.
            done.set_value();
        });
        done.get_future().get();
        state.PauseTiming();
        desk.trim();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel("items = calls through the gate; subtract BM_BackendCallAlone");
}
// Real time includes the wait for the posted block, which the benchmark thread's own CPU time
// would leave out.
BENCHMARK(BM_GateAndTallyPerCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Not batched: the printed time is one decision, to be held directly against the 100 us goal. The
// hints, text and capabilities are built before the loop and stay out of it.
void BM_EditableFieldPolicyTwelveHints(benchmark::State &state) {
    const QStringList hints{u"Write a reply"_s,      u"Message body"_s,       u"Reply to the thread"_s,
                            u"AXTextArea"_s,         u"editable text"_s,      u"composer"_s,
                            u"ql-editor ql-blank"_s, u"messageComposerBody"_s, u"textbox"_s,
                            u"comment"_s,            u"Add a comment…"_s,     u"main-composer"_s};
    const QString text = u"Let us meet tomorrow at the usual place and go through the draft together."_s;
    const auto capabilities = dz::MutationCapabilities::selectedRange() | dz::MutationCapabilities::selectedText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::EditableFieldPolicy::accepts(u"AXTextField"_s, QString(), false, text,
                                                                  std::nullopt, hints, capabilities, false));
    }
    state.SetLabel("one decision, every rule evaluated");
}
BENCHMARK(BM_EditableFieldPolicyTwelveHints)->Unit(benchmark::kMicrosecond);

} // namespace

// Outside the unnamed namespace, because it defines main().
DZ_BENCHMARK_MAIN()
