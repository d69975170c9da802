// The permission monitor on virtual time: no check before start(), one polling task at most, a
// grant seen at the next 0.5 s and published once, polling over for good once granted, and a
// monitor that goes while its task sleeps never checks again.
#include "Features/Onboarding/PermissionMonitor.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"

#include <QSignalSpy>

using namespace dz;
using namespace std::chrono_literals;

namespace {

// The trust the check answers, and how often it was asked.
struct Trust {
    bool granted = false;
    int checks = 0;
    PermissionMonitor::PermissionCheck check() {
        return [this] {
            ++checks;
            return granted;
        };
    }
};

} // namespace

class PermissionMonitorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void createdWhileGrantedReportsFalseUntilStart() {
        ManualClock clock;
        Trust trust{true};
        PermissionMonitor monitor(clock, trust.check());
        QSignalSpy changes(&monitor, &PermissionMonitor::isGrantedChanged);
        QVERIFY(!monitor.isGranted());
        QCOMPARE(trust.checks, 0);
        QVERIFY(monitor.start());
        QVERIFY(monitor.isGranted());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(clock.pendingSleepers(), 0u);
        QVERIFY(!monitor.hasPollingTask());
    }

    void grantDuringPollingIsSeenAtTheNextStep() {
        ManualClock clock;
        Trust trust;
        PermissionMonitor monitor(clock, trust.check());
        QSignalSpy changes(&monitor, &PermissionMonitor::isGrantedChanged);
        QVERIFY(!monitor.start());
        QCOMPARE(monitor.pollingInterval(), Duration(500ms));
        QCOMPARE(trust.checks, 1);
        clock.advance(500ms);
        QCOMPARE(trust.checks, 2);
        QVERIFY(changes.isEmpty()); // an unchanged false publishes nothing

        trust.granted = true;
        clock.advance(499ms);
        QCOMPARE(trust.checks, 2);
        QVERIFY(!monitor.isGranted());
        clock.advance(1ms);
        QCOMPARE(trust.checks, 3);
        QVERIFY(monitor.isGranted());
        QCOMPARE(changes.size(), 1);

        // Polling is over for good.
        QCOMPARE(clock.pendingSleepers(), 0u);
        clock.advance(5s);
        QCOMPARE(trust.checks, 3);
        QCOMPARE(changes.size(), 1);
    }

    void startWhilePollingLeavesOneTask() {
        ManualClock clock;
        Trust trust;
        PermissionMonitor monitor(clock, trust.check());
        monitor.start();
        clock.advance(200ms);
        monitor.start();
        QCOMPARE(trust.checks, 2);
        QCOMPARE(clock.pendingSleepers(), 1u);
        // The new task counts its 0.5 s from the second start.
        clock.advance(300ms);
        QCOMPARE(trust.checks, 2);
        clock.advance(200ms);
        QCOMPARE(trust.checks, 3);
        QCOMPARE(clock.pendingSleepers(), 1u);
    }

    void stopThenStartChecksAtOnce() {
        ManualClock clock;
        Trust trust;
        PermissionMonitor monitor(clock, trust.check());
        monitor.start();
        monitor.stop();
        QCOMPARE(clock.pendingSleepers(), 0u);
        clock.advance(2s);
        QCOMPARE(trust.checks, 1);
        trust.granted = true;
        QVERIFY(monitor.start());
        QCOMPARE(trust.checks, 2);
        QVERIFY(monitor.isGranted());
    }

    void releasedWhilePollingChecksNoMore() {
        ManualClock clock;
        Trust trust;
        auto monitor = std::make_unique<PermissionMonitor>(clock, trust.check());
        monitor->start();
        clock.advance(250ms);
        monitor.reset();
        QCOMPARE(clock.pendingSleepers(), 0u);
        clock.advance(2s);
        QCOMPARE(trust.checks, 1);
    }

    // The check itself may lead to the monitor's end (a view closing on the news).
    void monitorDestroyedByItsOwnPublicationEndsTheTask() {
        ManualClock clock;
        Trust trust;
        auto monitor = std::make_unique<PermissionMonitor>(clock, trust.check());
        connect(monitor.get(), &PermissionMonitor::isGrantedChanged, this, [&] { monitor.reset(); });
        monitor->start();
        trust.granted = true;
        clock.advance(500ms);
        QVERIFY(!monitor);
        clock.advance(2s);
        QCOMPARE(trust.checks, 2);
    }

    void revokedAfterGrantStaysTrueUntilStart() {
        ManualClock clock;
        Trust trust;
        PermissionMonitor monitor(clock, trust.check());
        QSignalSpy changes(&monitor, &PermissionMonitor::isGrantedChanged);
        monitor.start();
        trust.granted = true;
        clock.advance(500ms);
        trust.granted = false;
        clock.advance(10s);
        QVERIFY(monitor.isGranted());
        QVERIFY(!monitor.start());
        QVERIFY(!monitor.isGranted());
        QCOMPARE(changes.size(), 2);
    }

    // The one factory reads the platform's trust check.
    void factoryUsesThePlatformsTrust() {
        ManualClock clock;
        auto desktop = std::make_shared<SimulatedDesktop>(clock);
        desktop->setTrusted(false);
        auto monitor = makePermissionMonitor(clock, desktop->sharedAccessibility());
        QVERIFY(!monitor->start());
        desktop->setTrusted(true);
        clock.advance(500ms);
        QVERIFY(monitor->isGranted());
    }
};

DZ_TEST_GUI_MAIN(PermissionMonitorTest)
#include "tst_permission_monitor.moc"
