// The entry point every benchmark binary shares: an event loop's application object (timers,
// queued resumptions and Qt's text codecs need one), then Google Benchmark.
#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#define DZ_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char **argv) {                                                             \
        QCoreApplication app(argc, argv);                                                         \
        benchmark::Initialize(&argc, argv);                                                       \
        benchmark::RunSpecifiedBenchmarks();                                                      \
        benchmark::Shutdown();                                                                    \
        return 0;                                                                                 \
    }
