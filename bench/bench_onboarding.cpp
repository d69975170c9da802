// The onboarding window. Goals: the first open (the window made, its page built, shown and its
// first frame drawn) within 300 ms of main-thread time; a step change (the move, the new page
// made and a frame drawn) within 16 ms; the typo demo between phase changes draws nothing, so over
// a 10 s loop it takes at most 2 % of one core (reported as "cpuPercent"). Run offscreen:
// QT_QPA_PLATFORM=offscreen build/bench/bench_onboarding
//
// The permission monitor while the permission is missing. Goal: one poll (the wake on the clock,
// the trust check, nothing published) at most 5 µs of main-thread time; the check is a cached
// read and never a D-Bus call. Measured on the simulated desktop's trust and, with the headless
// desktop (BenchDesktop.h; skipped without it), on the accessibility bus's cached IsEnabled.
#include "BenchDesktop.h"
#include "BenchMain.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Onboarding/OnboardingWindow.h"
#include "Features/Onboarding/PermissionMonitor.h"
#include "Features/Onboarding/TypoDemoModel.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <ctime>

using namespace dz;
using namespace std::chrono_literals;

namespace {

void pollWhileMissing(benchmark::State &state, const std::shared_ptr<const AccessibilityAPI> &ax, ManualClock &clock) {
    auto monitor = makePermissionMonitor(clock, ax);
    if (monitor->start()) {
        state.SkipWithError("the permission is there: nothing polls");
        return;
    }
    for (auto _ : state) {
        clock.advance(500ms);
    }
    benchmark::DoNotOptimize(monitor->isGranted());
}

void BM_PollSimulatedTrust(benchmark::State &state) {
    ManualClock clock;
    auto desktop = std::make_shared<SimulatedDesktop>(clock);
    desktop->setTrusted(false);
    pollWhileMissing(state, desktop->sharedAccessibility(), clock);
}
BENCHMARK(BM_PollSimulatedTrust);

void BM_PollAccessibilityBus(benchmark::State &state) {
    if (!bench::useDesktop()) {
        state.SkipWithError("no headless desktop");
        return;
    }
    auto ax = AtspiAccessibility::create(X11Desktop::connect());
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(false));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
    for (int i = 0; i < 100 && ax->isProcessTrusted(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ManualClock clock;
    pollWhileMissing(state, ax, clock);
    set.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}
BENCHMARK(BM_PollAccessibilityBus);

class NoShell final : public AccessibilityShell {
public:
    void requestAccessibility(const QString &, bool) override {}
    void accessibilityGranted() override {}
    bool openAccessibilitySettings() override { return false; }
    [[nodiscard]] bool onboardingIsComplete() const override { return false; }
};

struct Kit {
    SimulatedAppearance appearance;
    ZuvEnvironment environment{&appearance, SystemClock::shared()};
    QQmlEngine engine;
    Kit() {
        setUpZuvEngine(engine, &environment);
        setUpCommonEngine(engine, std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
    }
};

// The stores the window reads, at a step; the practice check never answers.
struct Onboarding {
    ManualClock clock;
    NoShell shell;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    PreferencesStore preferences{defaults,
                                 LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
                                 clock};
    std::shared_ptr<OnboardingFlow> flow;

    explicit Onboarding(OnboardingStep step) {
        preferences.setOnboardingStep(step);
        flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
            .clock = clock,
            .preferences = preferences,
            .isSignedIn = [] { return false; },
            .log = nullptr,
            .trustCheck = [] { return false; },
            .completeOnboarding = {},
        });
    }
    std::unique_ptr<OnboardingWindow> window(QQmlEngine &engine) {
        return std::make_unique<OnboardingWindow>(
            engine, OnboardingWindow::Dependencies{
                        .flow = flow,
                        .monitor = std::make_unique<PermissionMonitor>(clock, [] { return false; }),
                        .shell = shell,
                        .store = nullptr,
                        .practice = [this] {
                            return PracticeChecker::Dependencies{
                                .clock = clock,
                                .isSignedIn = [] { return false; },
                                .locale = QStringLiteral("en-US"),
                                .check = {},
                                .log = nullptr,
                                .explanationLanguage = std::nullopt,
                            };
                        },
                    });
    }
};

void BM_FirstOpen(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Onboarding onboarding(OnboardingStep::meet);
        Kit kit;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        auto window = onboarding.window(kit.engine);
        window->show();
        (void)window->controller().window()->grabWindow(); // the first frame, drawn now
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        window->close();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Back and forth between the sign-in and practice pages: the move, the new page and one frame.
void BM_StepChange(benchmark::State &state) {
    Onboarding onboarding(OnboardingStep::signIn);
    Kit kit;
    kit.appearance.setReduceMotion(true);
    auto window = onboarding.window(kit.engine);
    window->show();
    (void)window->controller().window()->grabWindow();
    bool back = true;
    const bool drawn = state.range(0) != 0;
    for (auto _ : state) {
        window->model().go(back ? OnboardingStep::practice : OnboardingStep::signIn, QStringLiteral("progress_dot"));
        if (drawn) {
            (void)window->controller().window()->grabWindow();
        }
        back = !back;
    }
    window->close();
}
// Arg 1: with the frame drawn by the software renderer; 0: the move and the new page alone.
BENCHMARK(BM_StepChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

// The typo demo on screen for 10 s of real time: the process's CPU time over the wall time.
void BM_TypoDemoLoopCpu(benchmark::State &state) {
    Kit kit;
    for (auto _ : state) {
        TypoDemoModel demo(SystemClock::shared(), nullptr);
        QQmlComponent component(&kit.engine);
        component.setData("import QtQuick\nimport DazEviza.UI\nimport DazEviza.App\n"
                          "Window { width: 420; height: 200; visible: true; color: \"#FFF8EF\"\n"
                          "  TypoDemoCard { x: 20; y: 20; width: 380; model: demoModel } }",
                          QUrl::fromLocalFile(QStringLiteral("/bench/typo-demo.qml")));
        QQmlContext context(kit.engine.rootContext());
        context.setContextProperty(QStringLiteral("demoModel"), &demo);
        for (const auto &error : component.errors()) {
            qWarning().noquote() << error.toString();
        }
        std::unique_ptr<QObject> window(component.create(&context));
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        timespec cpuStart{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        timespec cpuEnd{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
        const double cpu = double(cpuEnd.tv_sec - cpuStart.tv_sec) + double(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
        state.counters["cpuPercent"] = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
        demo.setRunning(false);
    }
}
BENCHMARK(BM_TypoDemoLoopCpu)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
