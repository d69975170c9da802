// What one assignment costs: the calling (main) thread only updates memory and queues the
// write; the defaults' own thread replaces the file whole, so its size (a large personal
// dictionary) sets the price of the write, not of the assignment.
#include "BenchMain.h"
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QTemporaryDir>

namespace {

void assignmentOnTheCallingThread(benchmark::State &state) {
    QTemporaryDir folder;
    dz::JsonFileUserDefaults defaults(folder.path() + QStringLiteral("/defaults.json"));
    defaults.set(QStringLiteral("dictionary.entries"), dz::DefaultsValue(QByteArray(state.range(0), 'x')));
    (void)defaults.flush();
    bool value = false;
    int sinceTurn = 0;
    for (auto _ : state) {
        defaults.set(QStringLiteral("checking.paused"), dz::DefaultsValue(value = !value));
        if (++sinceTurn == 1000) {
            // An event-loop turn now and then, as the application has: the write goes out.
            state.PauseTiming();
            QCoreApplication::processEvents();
            (void)defaults.flush();
            sinceTurn = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(assignmentOnTheCallingThread)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void writeWithStoredBytes(benchmark::State &state) {
    QTemporaryDir folder;
    dz::JsonFileUserDefaults defaults(folder.path() + QStringLiteral("/defaults.json"));
    defaults.set(QStringLiteral("dictionary.entries"), dz::DefaultsValue(QByteArray(state.range(0), 'x')));
    bool value = false;
    for (auto _ : state) {
        defaults.set(QStringLiteral("checking.paused"), dz::DefaultsValue(value = !value));
        benchmark::DoNotOptimize(defaults.flush());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(writeWithStoredBytes)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void typedRead(benchmark::State &state) {
    dz::InMemoryUserDefaults defaults;
    defaults.set(QStringLiteral("onboarding.step"), dz::DefaultsValue(QStringLiteral("  42")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults.integer(QStringLiteral("onboarding.step")));
    }
}
BENCHMARK(typedRead);

} // namespace

DZ_BENCHMARK_MAIN();
