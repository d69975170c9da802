// The simulated network path monitor: the monitor contract, and deliveries of what is set.
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "support/TestMain.h"
#include "support/contracts/NetworkPathMonitorContract.h"

#include <QSignalSpy>

using dz::NetworkPath;

// Runs the monitor contract on the simulated monitor, then checks that one path set by the test
// arrives both as a signal and as the current path.
class SimulatedNetworkPathMonitorTest : public dz::test::NetworkPathMonitorContract {
    Q_OBJECT
public:
    SimulatedNetworkPathMonitorTest()
        : NetworkPathMonitorContract([] { return std::make_unique<dz::SimulatedNetworkPathMonitor>(); }) {}

private Q_SLOTS:
    void deliversWhatIsSet() {
        dz::SimulatedNetworkPathMonitor monitor;
        // Until a path is set there is none, which differs from an unsatisfied path.
        QVERIFY(!monitor.currentPath());
        QSignalSpy updates(&monitor, &dz::NetworkPathMonitor::pathUpdated);
        NetworkPath path;
        path.status = NetworkPath::Status::satisfied;
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::cellular};
        path.isExpensive = true;
        monitor.setPath(path);
        // No event loop has run since the path was set, so the signal must be emitted inside that
        // call.
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().first().value<NetworkPath>(), path);
        QCOMPARE(monitor.currentPath(), std::optional<NetworkPath>(path));
        QVERIFY(monitor.isExpensive());
    }
};

DZ_TEST_MAIN(SimulatedNetworkPathMonitorTest)
#include "tst_network_path_monitor.moc"
