// The entry point every benchmark binary shares: an event loop's application object (timers,
// queued resumptions and Qt's text codecs need one), then Google Benchmark.
#pragma once

#include "../tests/support/desktop/DesktopReadyFile.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace dz::bench {

// Exports DISPLAY and the session bus of the tests' headless desktop named by
// DZ_DESKTOP_READY_FILE; false without one (a benchmark that needs it then skips).
inline bool useDesktop() { return dz::test::useTestDesktop(); }

} // namespace dz::bench

#define DZ_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char **argv) {                                                             \
        QCoreApplication app(argc, argv);                                                         \
        benchmark::Initialize(&argc, argv);                                                       \
        benchmark::RunSpecifiedBenchmarks();                                                      \
        benchmark::Shutdown();                                                                    \
        return 0;                                                                                 \
    }
