// The menu bar window's model work and the share card. Goals: one redraw's model work (mode,
// mood and this week's recap over 5,000 journal entries) at most 2 ms, since the open window
// recomputes it on every store change; a share (render, PNG, write) at most 300 ms on first use
// and 150 ms later; the recap window's model with 5,000 entries built in at most 300 ms.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_menubar
#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Persistence/FixJournalStore.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/MenuBar/MenuBarModel.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Features/Share/ShareCard.h"
#include "Features/Share/WrappedViewModel.h"
#include "Platform/Simulated/SimulatedAppearance.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// The stores of a signed-in, trusted run over memory defaults and a journal in a temporary
// folder, on virtual time, without a log.
struct Fixture {
    Fixture() {
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock);
        preferences->setOnboardingCompleted(true);
        store = std::make_unique<AppStore>(*preferences, nullptr, clock);
        monitor = std::make_unique<ApplicationMonitor>(workspace, 7, nullptr);
        journal = std::make_unique<FixJournalStore>(folder.path() + u"/journal.json"_s, clock);
        bool loaded = false;
        QObject::connect(journal.get(), &FixJournalStore::loaded, [&loaded] { loaded = true; });
        while (!loaded) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        MenuBarContext context;
        context.store = store.get();
        context.preferences = preferences.get();
        context.applications = monitor.get();
        context.journal = journal.get();
        context.isSignedIn = [] { return true; };
        context.isTrusted = [] { return true; };
        context.clock = &clock;
        menu = std::make_unique<MenuBarModel>(context);
    }
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    SimulatedWorkspace workspace;
    std::unique_ptr<ApplicationMonitor> monitor;
    std::unique_ptr<FixJournalStore> journal;
    std::unique_ptr<MenuBarModel> menu;
};

// A journal of `count` fixes over the last eight weeks, written before the store loads it.
void plantJournal(Fixture &f, int count) {
    QList<Correction> batch;
    const QStringList words{u"teh"_s, u"recieve"_s, u"adress"_s, u"wich"_s, u"definately"_s};
    for (int i = 0; i < count; ++i) {
        Correction c;
        c.original = words[i % words.size()];
        c.replacement = u"x"_s;
        c.category = CorrectionCategory::spelling;
        f.journal->record({c}, u"the quick brown fox"_s, f.clock.wallTime() - std::chrono::minutes(15 * (count - i)));
    }
}

void BM_MenuRedraw(benchmark::State &state) {
    Fixture f;
    plantJournal(f, int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.menu->mode());
        benchmark::DoNotOptimize(f.menu->mood());
        benchmark::DoNotOptimize(f.menu->weekRecap());
    }
}
BENCHMARK(BM_MenuRedraw)->Arg(5000)->Unit(benchmark::kMillisecond);

struct Engine {
    SimulatedAppearance appearance;
    ManualClock clock;
    ZuvEnvironment environment{&appearance, clock};
    QQmlEngine engine;
    Engine() { setUpZuvEngine(engine, &environment); }
};

ShareCardContent busyWeek() {
    ZezizWrapped wrapped;
    wrapped.week = {ManualClock::defaultStart(), std::chrono::hours(24 * 7)};
    wrapped.total = 1234;
    wrapped.topTypo = ZezizWrapped::TypoPair{u"teh"_s, u"the"_s, 40};
    wrapped.mostFixedWord = ZezizWrapped::Tally{u"receive"_s, 12};
    wrapped.worstHour = 23;
    wrapped.languages = {{u"en"_s, 9}, {u"de"_s, 3}};
    wrapped.streakDays = 9;
    return ShareCardContent::wrapped(wrapped);
}

// The first share of a process: the engine and the card's component are made in the loop.
void BM_ShareFirstUse(benchmark::State &state) {
    QTemporaryDir folder;
    for (auto _ : state) {
        Engine engine;
        ShareCardRenderer renderer(engine.engine, {{}, {}, [&]() -> QString { return folder.path() + u"/share"_s; }});
        benchmark::DoNotOptimize(renderer.renderPNG(busyWeek()));
    }
}
BENCHMARK(BM_ShareFirstUse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShareLater(benchmark::State &state) {
    QTemporaryDir folder;
    Engine engine;
    ShareCardRenderer renderer(engine.engine, {{}, {}, [&]() -> QString { return folder.path() + u"/share"_s; }});
    benchmark::DoNotOptimize(renderer.renderPNG(busyWeek()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.renderPNG(busyWeek()));
    }
}
BENCHMARK(BM_ShareLater)->Unit(benchmark::kMillisecond);

void BM_RecapOpens(benchmark::State &state) {
    Engine engine;
    Fixture f;
    plantJournal(f, int(state.range(0)));
    ShareCardRenderer renderer(engine.engine);
    for (auto _ : state) {
        WrappedViewModel recap(*f.journal, nullptr, f.clock, renderer, {});
        benchmark::DoNotOptimize(recap.current());
        benchmark::DoNotOptimize(recap.previous());
    }
}
BENCHMARK(BM_RecapOpens)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
