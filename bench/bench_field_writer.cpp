// One write with read-back into a 12,000-unit field on the simulated desktop without latency,
// whose host takes the setter at once: one edit, then three. Each write's waits run on a manual
// clock that is moved straight to the next deadline, so the figure is the client's own cost plus
// the simulated calls; "calls" and "jobs" per write are reported beside it, and one simulated
// call alone gives the price of the calls. Goal: the cost beyond the calls well under 1 ms.
#include "BenchMain.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString longText() {
    QString text;
    while (text.size() < 12000) {
        text += u"The quick brown fox jumps over teh lazy dog. "_s;
    }
    text.truncate(12000);
    return text;
}

struct Desk {
    Desk() : desktop(clock) {
        const dz::AXElement app = desktop.addApplication(
            {.processID = 501, .bundleIdentifier = u"com.example.notes"_s, .bundleLocation = {}, .title = {}});
        const dz::AXElement window = desktop.addWindow(app, u"Note"_s, QRectF(0, 0, 800, 600));
        dz::SimulatedDesktop::TextField setup;
        setup.value = longText();
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        service = std::make_unique<dz::AccessibilityService>(dz::AccessibilityService::Dependencies{
            actor, desktop.accessibility(), desktop.runningApplications(), desktop.keyboard(), desktop.uptime(),
            nullptr});
        writer = std::make_unique<dz::FieldWriter>(dz::FieldWriter::Dependencies{*service, actor, clock, nullptr});
        target.element = field;
        target.compatibility = dz::AppCompatibility{u"com.example.notes"_s, dz::TextEngine::native, false,
                                                    dz::PasteDelivery::keyboardShortcut};
        target.capabilities = dz::MutationCapabilities::selectedRange() | dz::MutationCapabilities::selectedText();
    }
    ~Desk() {
        writer.reset();
        service.reset();
    }

    dz::FieldWriteOutcome write(std::vector<dz::FieldEdit> edits, const QString &expectedText) {
        std::optional<dz::FieldWriteOutcome> result;
        auto task = writer->apply(std::move(edits), expectedText, std::nullopt, target, std::nullopt, true);
        auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        auto running = wrapper();
        while (!result) {
            if (clock.pendingSleepers() > 0) {
                clock.advance(*clock.nextDeadline() - clock.monotonic());
            } else {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        return *result;
    }

    dz::ManualClock clock;
    dz::SimulatedDesktop desktop;
    dz::AXActor actor;
    std::unique_ptr<dz::AccessibilityService> service;
    std::unique_ptr<dz::FieldWriter> writer;
    dz::AXElement field;
    dz::FieldWriteTarget target;
};

// Each edit replaces one "teh" by "the" and the next iteration puts it back, so every write
// meets the same text.
void runWrites(benchmark::State &state, int editCount) {
    Desk desk;
    const QString before = longText();
    std::vector<dz::FieldEdit> forward;
    std::vector<dz::FieldEdit> backward;
    qsizetype from = 0;
    for (int i = 0; i < editCount; ++i) {
        from = before.indexOf(u"teh"_s, from + 1);
        forward.push_back({{from, 3}, u"teh"_s, u"the"_s});
        backward.push_back({{from, 3}, u"the"_s, u"teh"_s});
    }
    const QString after = *dz::FieldEdit::applying(forward, before);
    double calls = 0;
    double jobs = 0;
    std::int64_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desk.desktop.clearCalls();
        const auto jobsBefore = desk.writer->jobsStarted();
        state.ResumeTiming();
        const bool even = writes % 2 == 0;
        const auto outcome = desk.write(even ? forward : backward, even ? before : after);
        if (outcome.kind != dz::FieldWriteOutcome::Kind::applied) {
            state.SkipWithError("the write did not land");
            break;
        }
        state.PauseTiming();
        calls += double(desk.desktop.calls().size());
        jobs += double(desk.writer->jobsStarted() - jobsBefore);
        ++writes;
        state.ResumeTiming();
    }
    state.counters["callsPerWrite"] = writes ? calls / double(writes) : 0;
    state.counters["jobsPerWrite"] = writes ? jobs / double(writes) : 0;
    state.SetItemsProcessed(writes);
    state.SetLabel("items = writes");
}

void BM_WriteOneEdit(benchmark::State &state) { runWrites(state, 1); }
BENCHMARK(BM_WriteOneEdit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteThreeEdits(benchmark::State &state) { runWrites(state, 3); }
BENCHMARK(BM_WriteThreeEdits)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One read of the 12,000-unit value through the simulated backend, without the service or the
// actor: the price of the calls above.
void BM_SimulatedValueReadAlone(benchmark::State &state) {
    Desk desk;
    auto &ax = desk.desktop.accessibility();
    const QString value = u"AXValue"_s;
    int sinceTrim = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ax.copyAttributeValue(desk.field, value));
        if (++sinceTrim == 1000) {
            state.PauseTiming();
            desk.desktop.clearCalls();
            sinceTrim = 0;
            state.ResumeTiming();
        }
    }
    state.SetLabel("one call");
}
BENCHMARK(BM_SimulatedValueReadAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

DZ_BENCHMARK_MAIN()
