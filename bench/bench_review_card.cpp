// The review card's speed. Auto review opens it 1.2 s after a session begins and a click on the
// badge should bring it within a frame:
// - the first open, the card's view made and its panel exposed (goal 150 ms);
// - a later open of the kept panel, until exposed again (goal 16 ms);
// - a store change read with a resync of the review (goal 50 µs);
// - the context of a correction in a 100,000-unit session text (goal 50 µs).
// Run offscreen (the default) or on the tests' headless desktop with QT_QPA_PLATFORM=xcb.
#include <QCoro/QCoroTask>

#include "App/AppStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Suggestions/SuggestionPanelController.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Fills the controller's dependency on a held key with one that does nothing: neither posting nor
// discarding has an effect, so no keystroke plays a part in the timings.
struct NoKey final : HeldSendKey {
    void post() override {}
    void discard() override {}
};

// A session that never changes: what the card reads, nothing it writes.
struct StillCoordinator final : ReviewCardCoordinator {
    // Null until Card's constructor sets it, which happens before the controller is built. The
    // pointer is shared, so what Card::found writes into the session is seen by whoever got it
    // from currentSession().
    std::shared_ptr<FieldSession> session;
    std::shared_ptr<FieldSession> currentSession() const override { return session; }
    void apply(QList<Correction>, Completion) override {}
    void dismiss(const Correction &) override {}
    void undoLastCorrection() override {}
    void ignoreRule(const Correction &) override {}
    void addToDictionary(const Correction &) override {}
};

// The segment starts at 0 and holds the entire text, so a position in the text is also a position
// in the document. Process ID, element identity and role appear both in the snapshot and in the
// field handle; change them together, or the two describe different fields.
std::shared_ptr<FieldSession> sessionOver(const QString &text) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 4242;
    snapshot.bundleIdentifier = u"org.example.chat"_s;
    snapshot.role = u"AXTextArea"_s;
    snapshot.elementIdentity = 7;
    snapshot.fieldHandle = {4242, 3, 7, u"AXTextArea"_s, QString(), std::nullopt};
    snapshot.text = text;
    snapshot.documentUTF16Length = text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, 0, {}, {}}, WallTime{});
}

// The length comes from the original word, so "recieve" at 7 gives the range {7, 7}. The location
// is taken as it is: the caller must pass the place where the original really stands in the
// session's text.
Correction correctionAt(const QString &id, qint64 location, const QString &original, const QString &replacement) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, qint64(original.size())};
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    return c;
}

// Owns everything the controller refers to. Members are destroyed in reverse order of declaration,
// so the controller, declared last, goes first while the store, the engine and the simulated
// services still exist. A new dependency belongs above it.
struct Card {
    ManualClock clock;
    SimulatedAppearance appearance;
    ZuvEnvironment environment{&appearance, clock};
    QQmlEngine engine;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    SimulatedWorkspace workspace;
    SimulatedPasteboard pasteboard;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    StillCoordinator coordinator;
    NoKey held;
    std::unique_ptr<SuggestionPanelController> controller;

    // Without a view the engine is left bare and the controller receives a null engine, so those
    // benchmarks measure the controller's own work and no QML. The order matters: the store refers
    // to the preferences, and the controller to both and to the coordinator, whose session is set
    // just before.
    explicit Card(bool withView, const QString &text = u"I will recieve teh parcel"_s) {
        if (withView) {
            setUpZuvEngine(engine, &environment);
            setUpCommonEngine(engine, std::make_shared<SimulatedApplicationIcons>());
        }
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock, PreferencesStoreContext{{}, [] { return QLocale(QLocale::English, QLocale::UnitedKingdom); }, {}, {}});
        store = std::make_unique<AppStore>(*preferences, nullptr, clock);
        coordinator.session = sessionOver(text);
        controller = std::make_unique<SuggestionPanelController>(SuggestionPanelController::Dependencies{
            *store, *preferences, clock, held, coordinator, pasteboard, workspace, input, screens,
            [] { return std::optional<QRectF>(QRectF(600, 500, 26, 26)); }, nullptr, withView ? &engine : nullptr});
    }
    // The session is brought up to date before the store announces the corrections, so a reader
    // woken by the store finds both in agreement. The event turn at the end delivers that change
    // now instead of inside the caller's measured section.
    void found(const QList<Correction> &corrections) {
        coordinator.session->mergedCorrections = corrections;
        coordinator.session->analysis = AnalysisPhase::completed();
        store->showCorrections(corrections);
        QCoreApplication::processEvents();
    }
};

// Works in both directions: with false it waits for the window to be hidden. It gives up after 2 s
// and returns the state found then, so the result tells whether the wait succeeded. The window
// must not be null; the callers that open a panel check it first.
bool waitExposed(QWindow *window, bool exposed = true) {
    QElapsedTimer limit;
    limit.start();
    while (window->isExposed() != exposed && limit.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return window->isExposed() == exposed;
}

const QList<Correction> twoCorrections{correctionAt(u"c1"_s, 7, u"recieve"_s, u"receive"_s),
                                       correctionAt(u"c2"_s, 15, u"teh"_s, u"the"_s)};

void BM_FirstCardOpen(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new Card each time brings its own QML engine and controller, so no iteration profits
        // from a view made earlier. Building and tearing down happen with the timer paused.
        auto card = std::make_unique<Card>(true);
        card->found(twoCorrections);
        state.ResumeTiming();
        card->controller->show();
        if (!card->controller->panel() || !waitExposed(card->controller->panel())) {
            state.SkipWithError("the card was never exposed");
            return;
        }
        state.PauseTiming();
        card.reset();
        state.ResumeTiming();
    }
}
// The count is fixed because the library otherwise repeats until enough measured time has
// gathered, and each repetition also costs an unmeasured Card.
BENCHMARK(BM_FirstCardOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReopenKeptPanel(benchmark::State &state) {
    Card card(true);
    card.found(twoCorrections);
    // The first opening, which makes the view, is done here so that the loop sees later ones only.
    card.controller->show();
    if (!card.controller->panel() || !waitExposed(card.controller->panel())) {
        state.SkipWithError("the card was never exposed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        card.controller->close(false);
        // The wait for the panel to disappear is essential: if it still counted as exposed, the
        // wait after show() would return at once and measure nothing.
        waitExposed(card.controller->panel(), false);
        state.ResumeTiming();
        card.controller->show();
        if (!waitExposed(card.controller->panel())) {
            state.SkipWithError("the card was not exposed again");
            return;
        }
    }
}
BENCHMARK(BM_ReopenKeptPanel)->Unit(benchmark::kMillisecond);

// The store's change reaches the card one loop turn later; the card reads it and resyncs.
void BM_StoreChangedWithResync(benchmark::State &state) {
    Card card(false);
    card.found(twoCorrections);
    card.controller->show();
    for (auto _ : state) {
        card.store->selectNext();
        // Part of the measured time on purpose: without this turn of the loop the selection would
        // change but the card would not yet have read it.
        QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(card.controller->reviewedCorrection());
}
BENCHMARK(BM_StoreChangedWithResync)->Unit(benchmark::kMicrosecond);

void BM_ContextInALongText(benchmark::State &state) {
    QString text;
    // Each sentence has 69 units, so 1450 copies make 100,050, and the cut below brings the text
    // to exactly 100,000.
    while (text.size() < 100'000) {
        text += u"The parcel will arrive tomorrow, and we will recieve it at the door. "_s;
    }
    text.truncate(100'000);
    // The search starts in the middle so that the correction has long text on both sides. Copy 724
    // begins at 49,956 and its "recieve" 45 units later, so the result is 50,001.
    const qint64 at = text.indexOf(u"recieve"_s, 50'000);
    Card card(false, text);
    const Correction correction = correctionAt(u"m"_s, at, u"recieve"_s, u"receive"_s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(card.controller->context(correction));
    }
}
BENCHMARK(BM_ContextInALongText)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt wants the graphics API chosen before the first QQuickWindow is made. It is set only
        // for the offscreen default; with a platform given from outside, Qt's own choice stands.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // QGuiApplication takes its own options out of argc and argv first, and benchmark::Initialize
    // then reads what is left. The application must outlive the run, as the windows and event
    // turns depend on it.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
