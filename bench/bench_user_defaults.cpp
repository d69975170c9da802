// What one assignment costs the main thread: the defaults file is replaced whole and
// atomically on every change, so its size (a large personal dictionary) sets the price.
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void setWithStoredBytes(benchmark::State &state) {
    QTemporaryDir folder;
    dz::JsonFileUserDefaults defaults(folder.path() + QStringLiteral("/defaults.json"));
    defaults.set(QStringLiteral("dictionary.entries"), dz::DefaultsValue(QByteArray(state.range(0), 'x')));
    bool value = false;
    for (auto _ : state) {
        defaults.set(QStringLiteral("checking.paused"), dz::DefaultsValue(value = !value));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(setWithStoredBytes)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void typedRead(benchmark::State &state) {
    dz::InMemoryUserDefaults defaults;
    defaults.set(QStringLiteral("onboarding.step"), dz::DefaultsValue(QStringLiteral("  42")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults.integer(QStringLiteral("onboarding.step")));
    }
}
BENCHMARK(typedRead);

} // namespace

BENCHMARK_MAIN();
