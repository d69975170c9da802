// The round trip main thread -> SerialExecutor -> main thread. Every read of another
// application's field pays it at least once, so it bounds how fast the field can be followed.
#include "BenchMain.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

namespace {

void BM_SerialExecutorRoundTrip(benchmark::State &state) {
    dz::SerialExecutor executor(QStringLiteral("bench-executor"));
    auto roundTrips = [&](int count) -> QCoro::Task<int> {
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += (co_await executor.run([i] { return i & 1; })).value_or(0);
        }
        co_return sum;
    };
    const int batch = 100;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(roundTrips(batch)));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetLabel("items = round trips");
}
BENCHMARK(BM_SerialExecutorRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SerialExecutorPostOnly(benchmark::State &state) {
    dz::SerialExecutor executor(QStringLiteral("bench-executor"));
    std::atomic<long> ran{0};
    for (auto _ : state) {
        executor.post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    }
    while (ran.load() < static_cast<long>(state.iterations())) {
        std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialExecutorPostOnly);

} // namespace

DZ_BENCHMARK_MAIN()
