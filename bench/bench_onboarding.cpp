// The permission monitor while the permission is missing. Goal: one poll (the wake on the clock,
// the trust check, nothing published) at most 5 µs of main-thread time; the check is a cached
// read and never a D-Bus call. Measured on the simulated desktop's trust and, with the headless
// desktop (BenchDesktop.h; skipped without it), on the accessibility bus's cached IsEnabled.
#include "BenchDesktop.h"
#include "BenchMain.h"
#include "Features/Onboarding/PermissionMonitor.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Simulated/SimulatedDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace dz;
using namespace std::chrono_literals;

namespace {

void pollWhileMissing(benchmark::State &state, const std::shared_ptr<const AccessibilityAPI> &ax, ManualClock &clock) {
    auto monitor = makePermissionMonitor(clock, ax);
    if (monitor->start()) {
        state.SkipWithError("the permission is there: nothing polls");
        return;
    }
    for (auto _ : state) {
        clock.advance(500ms);
    }
    benchmark::DoNotOptimize(monitor->isGranted());
}

void BM_PollSimulatedTrust(benchmark::State &state) {
    ManualClock clock;
    auto desktop = std::make_shared<SimulatedDesktop>(clock);
    desktop->setTrusted(false);
    pollWhileMissing(state, desktop->sharedAccessibility(), clock);
}
BENCHMARK(BM_PollSimulatedTrust);

void BM_PollAccessibilityBus(benchmark::State &state) {
    if (!bench::useDesktop()) {
        state.SkipWithError("no headless desktop");
        return;
    }
    auto ax = AtspiAccessibility::create(X11Desktop::connect());
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(false));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
    for (int i = 0; i < 100 && ax->isProcessTrusted(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ManualClock clock;
    pollWhileMissing(state, ax, clock);
    set.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}
BENCHMARK(BM_PollAccessibilityBus);

} // namespace

DZ_BENCHMARK_MAIN()
