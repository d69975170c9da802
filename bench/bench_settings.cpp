// The Settings window. Goals: the first open with 500 dictionary words (the window made, its
// page built, shown and its first frame drawn) within 300 ms of main-thread time; arranging 500
// chips within 2 ms, since it runs on every add and remove. Run offscreen:
// QT_QPA_PLATFORM=offscreen build/bench/bench_settings
#include "App/AppStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Settings/FlowLayout.h"
#include "Features/Settings/SettingsWindow.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedSecretStore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

#include <random>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds the Settings window from in-memory preferences, simulated platform services and a shell
// that ignores requests, then times it. BM_FirstOpen makes a fresh Stores and Kit for each
// iteration, constructs and shows a window on them, grabs a frame and reports the elapsed time it
// read itself. The two arranging benchmarks call FlowLayout directly, with no engine or window.
// main settles the platform plugin and the renderer before the application object exists, then
// hands control to the benchmark library.
class NoShell final : public AccessibilityShell {
public:
    void requestAccessibility(const QString &, bool) override {}
    void accessibilityGranted() override {}
    bool openAccessibilitySettings() override { return false; }
    [[nodiscard]] bool onboardingIsComplete() const override { return true; }
};

// Everything the window reads, with a dictionary of `words` words.
struct Stores {
    // Declared first because the login item, preferences, store and subscription are all built
    // from it. Members are destroyed in reverse order, so the clock outlives them.
    ManualClock clock;
    NoShell shell;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    PreferencesStore preferences{defaults,
                                 LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
                                 clock};
    AppStore store{preferences, nullptr, clock};
    SubscriptionStore subscription{SubscriptionStore::Dependencies{
        .secretStore = std::make_shared<SimulatedSecretStore>(clock),
        .clock = clock,
        .diagnosticLog = nullptr,
        .reporting = {},
        .api = nullptr,
        .baseURL = QUrl(u"https://127.0.0.1:9/"_s),
        .credentials = nullptr,
        .accountCache = nullptr}};

    explicit Stores(int words) {
        QList<CustomDictionaryEntry> entries;
        // For 500 this gives word0 to word499, each with its own UUID; for 0 the list stays empty,
        // which is the baseline case.
        for (int i = 0; i < words; ++i) {
            const QString word = u"word%1"_s.arg(i);
            entries.append(CustomDictionaryEntry{QUuid::createUuid(), word, word, {}});
        }
        preferences.setDictionary(entries);
    }
    SettingsModel::Dependencies dependencies() {
        return {.shell = shell,
                .preferences = preferences,
                .store = store,
                .subscription = subscription,
                .diagnosticLog = nullptr,
                .updater = nullptr,
                .trusted = true,
                .makePermissionMonitor = {},
                .shortVersion = u"1.0"_s};
    }
};

struct Kit {
    SimulatedAppearance appearance;
    ZuvEnvironment environment{&appearance, SystemClock::shared()};
    // Declared last so that it is destroyed first, while the environment whose pointer it was set
    // up with still exists.
    QQmlEngine engine;
    Kit() {
        setUpZuvEngine(engine, &environment);
        setUpCommonEngine(engine, std::make_shared<SimulatedApplicationIcons>());
        // A Kit is made for every iteration, so these registrations run several times in one
        // process and have to tolerate being repeated.
        registerOnboardingViews();
        registerSettingsViews();
    }
};

void BM_FirstOpen(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Stores stores(int(state.range(0)));
        Kit kit;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        SettingsWindow window(kit.engine, stores.dependencies());
        window.controller().show();
        (void)window.controller().window()->grabWindow(); // the first frame, drawn now
        // SetIterationTime takes seconds, so 250,000,000 ns becomes 0.25 and is shown as 250 ms.
        // Closing and destroying the window come after this reading and stay out of it.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        window.controller().close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOpen)->Arg(0)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Arrange500Chips(benchmark::State &state) {
    // The fixed seed gives the same widths on every run, so results can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<qreal> width(40, 160);
    QList<QSizeF> sizes;
    for (int i = 0; i < 500; ++i) {
        sizes.append(QSizeF(width(random), 30));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FlowLayout::arrange(sizes, 476, 8));
    }
}
BENCHMARK(BM_Arrange500Chips)->Unit(benchmark::kMicrosecond);

// A pasted 10,000-character word among 500: laying the chips out again stays under a frame.
void BM_ArrangeWithAHugeWord(benchmark::State &state) {
    QList<QSizeF> sizes(500, QSizeF(80, 30));
    // A thousand times as wide as its neighbours, with 250 chips before it and 249 after.
    sizes[250] = QSizeF(80000, 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FlowLayout::sizeThatFits(sizes, 476.0, 8));
    }
}
BENCHMARK(BM_ArrangeWithAHugeWord)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // A platform set from outside is kept. The default must be in place before QGuiApplication is
    // constructed, since that is when the variable is read.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Must precede the first Qt Quick window. The software renderer needs no GPU, so a frame can
    // be grabbed offscreen.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
