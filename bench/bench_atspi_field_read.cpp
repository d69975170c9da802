// A focused-field read of a GTK text view on the real desktop backend (AT-SPI2 over D-Bus), as
// the accessibility service makes it, at 1,000 and 100,000 units of text. Goals: under 10 ms
// at 1,000 units, under 50 ms at 100,000. Needs the headless desktop of the tests:
//
//   tests/support/desktop-fixture.sh start /tmp/dz-desk /tmp/dz-desk/ready.sh
//   DZ_DESKTOP_READY_FILE=/tmp/dz-desk/ready.sh build/bench/bench_atspi_field_read
//   tests/support/desktop-fixture.sh stop /tmp/dz-desk /tmp/dz-desk/ready.sh
//
// Without it the benchmarks are skipped.
#include "BenchDesktop.h"
#include "BenchMain.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11Desktop.h"

#include <QThread>

#include <future>

using namespace Qt::Literals::StringLiterals;

namespace {

QString document(qsizetype length) {
    QString text;
    const QString sentence = u"Zeziz reads the quick brown fox and its lazy dog. "_s;
    while (text.size() < length) {
        text += sentence;
    }
    text.truncate(length);
    return text;
}

void BM_FocusedFieldReadGtkTextView(benchmark::State &state) {
    if (!dz::bench::useDesktop()) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see the top of this file)");
        return;
    }
    dz::bench::GtkWindow window(document(state.range(0)));
    if (window.pid <= 0) {
        state.SkipWithError("the GTK test window did not start");
        return;
    }
    const auto x11 = dz::X11Desktop::connect();
    const auto accessibility = dz::AtspiAccessibility::create(x11);
    dz::LinuxRunningApplications applications(x11);
    dz::XTestKeyboardEvents keyboard(x11);
    dz::SystemClock uptime;
    dz::AXActor actor;
    auto service = std::make_unique<dz::AccessibilityService>(
        dz::AccessibilityService::Dependencies{actor, *accessibility, applications, keyboard, uptime, nullptr});
    const auto read = [&] {
        std::promise<qsizetype> done;
        actor.post([&] {
            const auto snapshot = service->focusedEditableField(window.pid, false, false, true, false);
            done.set_value(snapshot ? snapshot->text.size() : -1);
        });
        return done.get_future().get();
    };
    qsizetype units = -1;
    for (int attempt = 0; attempt < 50 && units < 0; ++attempt) {
        QCoreApplication::processEvents();
        units = read();
        if (units < 0) {
            QThread::msleep(100);
        }
    }
    if (units < 0) {
        state.SkipWithError("the GTK text view was not read");
        service.reset();
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(read());
    }
    state.SetLabel(QStringLiteral("%1 units in the read window").arg(units).toStdString());
    service.reset();
}
BENCHMARK(BM_FocusedFieldReadGtkTextView)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

DZ_BENCHMARK_MAIN()
