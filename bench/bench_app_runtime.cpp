// What launching costs the main thread: the composition root built over the simulated desktop
// and started until "lifecycle.launch_completed" (onboarding completed, so the coordinator
// starts too). The figure is the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) per launch;
// the journal loads and the log writes on their own threads. Also one housekeeping pass after the
// first (no refresh is due; the health counters are read on the log's thread), from the minute's
// end until "runtime.health" is written. Goals:
//   BM_ConstructAndStart                        < 100 ms
//   BM_HousekeepingPass                         < 2 ms
// Tearing the runtime down is not counted.
#include "BenchMain.h"
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <time.h>

using namespace std::chrono_literals;

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_ConstructAndStart(benchmark::State &state) {
    QTemporaryDir folder;
    for (auto _ : state) {
        dz::ManualClock clock;
        dz::PlatformServices platform = dz::makeSimulatedPlatform(clock);
        platform.simulatedDesktop->setOwnProcessID(100);
        const dz::AXElement editor = platform.simulatedDesktop->addApplication(
            {.processID = 501,
             .bundleIdentifier = QStringLiteral("com.example.editor"),
             .bundleLocation = QStringLiteral("/Applications/Editor.app"),
             .title = QStringLiteral("Editor")});
        const dz::AXElement window =
            platform.simulatedDesktop->addWindow(editor, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        dz::SimulatedDesktop::TextField setup;
        setup.value = QStringLiteral("Helo wrld.");
        const dz::AXElement field = platform.simulatedDesktop->addTextField(window, setup);
        platform.simulatedDesktop->setFocusedElement(field);
        platform.simulatedDesktop->setFrontmost(501);
        platform.userDefaults->set(dz::PreferencesStore::onboardingCompletedKey, dz::DefaultsValue(true));

        dz::AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
        options.logDirectory = folder.filePath(QStringLiteral("logs"));
        options.glitchTipEnvironment = dz::GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
        options.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
        options.arguments = QStringList{QStringLiteral("dazeviza")};

        const double begin = threadSeconds();
        auto runtime = std::make_unique<dz::AppRuntime>(std::move(options));
        runtime->start();
        state.SetIterationTime(threadSeconds() - begin);

        runtime.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ConstructAndStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HousekeepingPass(benchmark::State &state) {
    QTemporaryDir folder;
    dz::ManualClock clock;
    dz::PlatformServices platform = dz::makeSimulatedPlatform(clock);
    platform.userDefaults->set(dz::PreferencesStore::onboardingCompletedKey, dz::DefaultsValue(true));
    auto healthRecords = std::make_shared<std::atomic<int>>(0);
    dz::AppRuntime::Options options;
    options.clock = &clock;
    options.platform = std::move(platform);
    options.serviceBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
    options.accountBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
    options.logDirectory = folder.filePath(QStringLiteral("logs"));
    options.glitchTipEnvironment = dz::GlitchTipEnvironment{};
    options.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
    options.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
    options.arguments = QStringList{QStringLiteral("dazeviza"), QStringLiteral("--ui-testing")};
    options.eventTee = [healthRecords](const dz::DiagnosticEvent &event) {
        if (event.name == QLatin1String("runtime.health")) {
            ++*healthRecords;
        }
    };
    auto runtime = std::make_unique<dz::AppRuntime>(std::move(options));
    runtime->start();
    // The first pass with its refresh (a closed port) is not counted.
    while (healthRecords->load() == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    for (auto _ : state) {
        const int before = healthRecords->load();
        const double begin = threadSeconds();
        clock.advance(60s);
        // Blocking waits: the time the log's thread takes is not the main thread's.
        while (healthRecords->load() == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        state.SetIterationTime(threadSeconds() - begin);
    }
    QCoro::waitFor(runtime->stop());
}
BENCHMARK(BM_HousekeepingPass)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);

} // namespace

DZ_BENCHMARK_MAIN()
