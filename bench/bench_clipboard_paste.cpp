// The main thread's share of a paste's clipboard work (saving the user's copy, writing the
// replacement, putting the copy back) while the clipboard belongs to a hostile owner: a GTK
// window whose six types each take a second to arrive. The read happens on the clipboard's own
// thread; what the main thread spends is measured as the time a 1 ms timer on it could not run
// (its longest stall and the sum of its stalls). Goal: at most 50 ms per paste. An owner that
// answers at once is measured beside it, and the main thread idle for as long as the hostile
// paste: on a loaded machine the timer stalls anyway, and only what the paste adds to that
// reference is the paste's. Needs the headless desktop of the tests:
//
//   tests/support/desktop-fixture.sh start /tmp/dz-desk /tmp/dz-desk/ready.sh
//   DZ_DESKTOP_READY_FILE=/tmp/dz-desk/ready.sh build/bench/bench_clipboard_paste
//   tests/support/desktop-fixture.sh stop /tmp/dz-desk /tmp/dz-desk/ready.sh
//
// Without it the benchmarks are skipped.
#include "BenchMain.h"
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Platform/Linux/X11Clipboard.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// A GTK window owning the clipboard with six types, each answered `slowMs` late.
class Owner {
public:
    explicit Owner(int slowMs) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GTK_THEME"_s, u"Adwaita"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"/usr/bin/python3"_s, {QStringLiteral(DZ_SOURCE_DIR "/tests/support/desktop/gtk_window.py")});
        m_process.waitForStarted(5000);
        QJsonObject six;
        for (int i = 0; i < 6; ++i) {
            six.insert(u"application/x-slow-%1"_s.arg(i), u"data %1"_s.arg(i));
        }
        ok = command(QJsonObject{{u"show"_s, u"entry"_s}, {u"text"_s, u"x"_s}}).startsWith("ready") &&
            command(QJsonObject{{u"copyTargets"_s, six}, {u"slowMs"_s, slowMs}}) == "done";
    }
    ~Owner() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    // Owns the clipboard again (a paste's restore gave it to us, or our replacement did).
    bool copyAgain(int slowMs) {
        QJsonObject six;
        for (int i = 0; i < 6; ++i) {
            six.insert(u"application/x-slow-%1"_s.arg(i), u"data %1"_s.arg(i));
        }
        return command(QJsonObject{{u"copyTargets"_s, six}, {u"slowMs"_s, slowMs}}) == "done";
    }

    bool ok = false;

private:
    QByteArray command(const QJsonObject &object) {
        m_process.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(10);
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

// What the main thread could not run: a 1 ms timer on it, and each gap over 2 ms counted as a
// stall (less the 1 ms it was due to wait anyway).
class StallMeter {
public:
    StallMeter() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double ms = double(m_gap.nsecsElapsed()) / 1e6;
            m_gap.restart();
            if (ms > 2.0) {
                stalled += ms - 1.0;
                longest = std::max(longest, ms);
            }
        });
        m_gap.start();
        m_ticker.start(1);
    }
    void stop() { m_ticker.stop(); }

    double stalled = 0;
    double longest = 0;

private:
    QElapsedTimer m_gap;
    QTimer m_ticker;
};

void BM_PasteMainThreadStall(benchmark::State &state) {
    if (!dz::bench::useDesktop()) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see the top of this file)");
        return;
    }
    const int slowMs = int(state.range(0));
    Owner owner(slowMs);
    const auto clipboard = dz::X11Clipboard::connect();
    if (!owner.ok || !clipboard) {
        state.SkipWithError("the GTK owner or the clipboard did not start");
        return;
    }
    dz::SystemClock clock;
    dz::TemporaryPasteboard temporary(*clipboard, clock);
    double longest = 0;
    double total = 0;
    for (auto _ : state) {
        StallMeter meter;
        const auto lease = QCoro::waitFor(temporary.replace(u"their"_s));
        if (lease) {
            (void)temporary.restore(*lease);
        }
        meter.stop();
        total += meter.stalled;
        longest = std::max(longest, meter.longest);
        state.PauseTiming();
        owner.copyAgain(slowMs); // the next round meets the hostile owner again
        state.ResumeTiming();
    }
    state.counters["mainThreadStallMs"] = benchmark::Counter(total / double(state.iterations()));
    state.counters["longestStallMs"] = longest;
    state.SetLabel(slowMs > 0 ? "owner: six types, each 1 s late (goal: stall <= 50 ms)" : "owner answers at once");
}
BENCHMARK(BM_PasteMainThreadStall)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference for the figures above on a loaded machine: the same 1 ms timer while the main
// thread does nothing for as long as a paste with the hostile owner lasts (Arg, in ms). What it
// stalls here is the machine's, not the clipboard's.
void BM_IdleMainThreadStall(benchmark::State &state) {
    const int idleMs = int(state.range(0));
    double longest = 0;
    double total = 0;
    for (auto _ : state) {
        StallMeter meter;
        QEventLoop idle;
        QTimer::singleShot(idleMs, &idle, &QEventLoop::quit);
        idle.exec();
        meter.stop();
        total += meter.stalled;
        longest = std::max(longest, meter.longest);
    }
    state.counters["mainThreadStallMs"] = benchmark::Counter(total / double(state.iterations()));
    state.counters["longestStallMs"] = longest;
    state.SetLabel("reference: the main thread idle as long as a hostile paste");
}
BENCHMARK(BM_IdleMainThreadStall)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    // The clipboard is the display's: a GUI-less application object is enough for it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
