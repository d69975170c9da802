// The rewrite card's speed on the simulated desktop without latency: show() until the choosing
// phase is drawn (three reads on the accessibility executor, one phase change, one frame; goal
// 30 ms, so the shortcut feels immediate), and a phase change until the card is laid out again
// (goal 4 ms). Run offscreen (the default) or on the tests' headless desktop with
// QT_QPA_PLATFORM=xcb.
#include <QCoro/QCoroTask>

#include "App/AppStore.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Rewrite/RewritePanelController.h"
#include "Models/FieldSession.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// The controller is declared last because it refers to nearly all the members above it. One of its
// callbacks also captures this, so a Card must stay where it was built; the unique_ptr members and
// the declared destructor leave it neither copyable nor movable.
struct Card {
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    AXElement field;
    AXActor actor;
    std::unique_ptr<AccessibilityService> service;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    SimulatedAppearance appearance;
    ZuvEnvironment environment{&appearance, clock};
    QQmlEngine engine;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    SimulatedPasteboard pasteboard;
    std::shared_ptr<FieldSession> session;
    std::unique_ptr<RewritePanelController> card;

    Card() {
        setUpZuvEngine(engine, &environment);
        const AXElement application = desktop->addApplication({.processID = 501,
                                                               .bundleIdentifier = u"com.example.editor"_s,
                                                               .bundleLocation = u"/Applications/Editor.app"_s,
                                                               .title = u"Editor"_s});
        const AXElement window = desktop->addWindow(application, u"Draft"_s, QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = u"We will definately recieve the parcel tomorow, and then we can talk it through."_s;
        // Covers the first seven units, "We will", so the field has a real selection and not just
        // a caret.
        setup.selection = {0, 7};
        setup.frame = QRectF(120, 140, 400, 200);
        field = desktop->addTextField(window, setup);
        // Focus goes to the very field that the session's snapshot names below, so the desktop and
        // the session describe the same place.
        desktop->setFocusedElement(field);
        service = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            actor, desktop->accessibility(), desktop->runningApplications(), desktop->keyboard(), desktop->uptime(),
            nullptr});
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(desktop)), clock,
            PreferencesStoreContext{{}, [] { return QLocale(QLocale::English, QLocale::UnitedKingdom); }, {}, {}});
        store = std::make_unique<AppStore>(*preferences, nullptr, clock);
        // Describes the simulated field a second time, as the session sees it. Text, length and
        // frame are copied from the setup and follow it when it changes, but the process ID and
        // the bundle identifier are typed in twice and must be kept equal to those of the
        // application above.
        FocusedFieldSnapshot snapshot;
        snapshot.processID = 501;
        snapshot.bundleIdentifier = u"com.example.editor"_s;
        snapshot.role = u"AXTextArea"_s;
        snapshot.element = field;
        snapshot.text = setup.value;
        snapshot.documentUTF16Length = setup.value.size();
        snapshot.frame = setup.frame;
        session = std::make_shared<FieldSession>(snapshot, TextSegment{setup.value, 0, {}, {}}, WallTime{});
        session->fieldFrame = setup.frame;
        // Built last, once the session, the service and the store exist. The callbacks that would
        // edit the field or ask for a rewrite are stubs, so no benchmark waits for outside work.
        card = std::make_unique<RewritePanelController>(RewritePanelController::Dependencies{
            .store = *store,
            .preferences = *preferences,
            .clock = clock,
            .currentSession = [this] { return session; },
            .applyRewrite = [](FieldEdit, QString, std::shared_ptr<FieldSession>) -> QCoro::Task<CorrectionApplyResult> {
                // Reports one applied change at once and leaves the simulated field as it was.
                co_return CorrectionApplyResult::applied(1);
            },
            .undoLastCorrection = {},
            .accessibility = *service,
            .write = [](WritingRequest, double, CancellationToken) -> QCoro::Task<CorrectionClientResult<WritingResponse>> {
                // Ends immediately as cancelled, so a request never yields a rewritten text and
                // the card has no result to show.
                co_return tl::unexpected(CorrectionClientError(Cancelled{}));
            },
            .pasteboard = pasteboard,
            .input = input,
            .screens = screens,
            .badgeFrame = [] { return std::optional(QRectF(600, 500, 26, 26)); },
            .diagnosticLog = nullptr,
            .engine = &engine,
            .locale = {}});
    }
    // The controller goes first, while the objects it refers to are alive. Its place as last
    // member has the same effect; the explicit reset keeps the order even if a member is added
    // below it.
    ~Card() { card.reset(); }

    // Turns the loop until `done` holds (at most 2 s).
    static bool spin(const std::function<bool()> &done) {
        // The condition is tested before the first event turn, so one that already holds returns
        // without processing anything. It is tested again at the end, so a condition met in the
        // very last turn still counts. It runs many times and should therefore be cheap and free
        // of side effects.
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return done();
    }
};

void BM_ShowUntilChoosingDrawn(benchmark::State &state) {
    Card c;
    // The first opening makes the panel and the view; the benchmark measures later ones.
    c.card->show();
    Card::spin([&] { return c.card->target().has_value(); });
    // Checked because the connection below needs a panel to watch; the outcome of the wait above
    // is not looked at.
    if (!c.card->panel()) {
        state.SkipWithError("no panel");
        return;
    }
    int frames = 0;
    QObject::connect(c.card->panel(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    for (auto _ : state) {
        // Closing and changing the face come before the timer starts, so they are not part of the
        // result.
        c.card->close();
        c.card->backToChoices();
        c.card->showLanguages(); // a different face before, so that the opening redraws
        // Read after the face was changed and just before the opening, so that only frames swapped
        // from here on count as drawn by it.
        const int before = frames;
        QElapsedTimer timer;
        timer.start();
        c.card->show();
        // All three conditions are needed: a frame alone could still show another face, and the
        // phase alone says nothing about the screen. Together they mean that the target is known,
        // the card is choosing and a frame was swapped since the timer started.
        const bool drawn = Card::spin([&] {
            return c.card->target() && c.card->phase().kind == RewritePanelController::Phase::Kind::choosing &&
                   frames > before;
        });
        // The library expects seconds: 12,000,000 ns become 0.012 and are reported as 12 ms. This
        // value replaces the library's own measurement.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!drawn) {
            state.SkipWithError("the choosing phase was not drawn");
            break;
        }
    }
}
// UseManualTime makes the value from SetIterationTime count, which keeps the closing and resetting
// at the top of the loop out of the figure. The 40 iterations are fixed, so that untimed work is
// bounded too.
BENCHMARK(BM_ShowUntilChoosingDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PhaseChangeRelayout(benchmark::State &state) {
    Card c;
    c.card->show();
    Card::spin([&] { return c.card->target().has_value(); });
    // The item whose layout is measured; it is fetched once, after the opening, and used for the
    // whole loop.
    QQuickItem *root = c.card->cardItem();
    if (!root) {
        state.SkipWithError("no card view");
        return;
    }
    bool languages = false;
    for (auto _ : state) {
        // Switching back and forth gives each iteration a different face from the one before; the
        // same call twice could leave nothing to lay out. The result is thus an average over both
        // directions.
        languages = !languages;
        if (languages) {
            c.card->showLanguages();
        } else {
            c.card->backToChoices();
        }
        // Runs the pending layout now instead of leaving it to the next frame. The loop never
        // turns the event loop, so the time holds the phase change and its layout but no wait for
        // drawing.
        root->ensurePolished();
        // Reading the height after the polish takes the finished layout's outcome and keeps the
        // compiler from discarding the read.
        benchmark::DoNotOptimize(root->height());
    }
}
BENCHMARK(BM_PhaseChangeRelayout)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Only an unset or empty variable is replaced, so a platform chosen by the caller is kept. It
    // has to happen before QGuiApplication is constructed, since that is when the platform plugin
    // is loaded.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
