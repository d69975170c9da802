// The entry point every benchmark binary shares: an event loop's application object (timers,
// queued resumptions and Qt's text codecs need one), then Google Benchmark.
#pragma once

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace dz::bench {

// Exports DISPLAY and the session bus of the tests' headless desktop named by
// DZ_DESKTOP_READY_FILE; false without one (a benchmark that needs it then skips).
inline bool useDesktop() {
    QFile ready(qEnvironmentVariable("DZ_DESKTOP_READY_FILE"));
    if (ready.fileName().isEmpty() || !ready.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool display = false;
    for (const QByteArray &line : ready.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        const QByteArray name = line.first(equals);
        QByteArray value = line.sliced(equals + 1);
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) {
            value = value.sliced(1, value.size() - 2);
        }
        if (name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS") {
            qputenv(name.constData(), value);
            display |= name == "DISPLAY";
        }
    }
    return display;
}

} // namespace dz::bench

#define DZ_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char **argv) {                                                             \
        QCoreApplication app(argc, argv);                                                         \
        benchmark::Initialize(&argc, argv);                                                       \
        benchmark::RunSpecifiedBenchmarks();                                                      \
        benchmark::Shutdown();                                                                    \
        return 0;                                                                                 \
    }
