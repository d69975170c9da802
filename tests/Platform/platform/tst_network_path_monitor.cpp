// The network path monitor: the contract every backend keeps (no path before the first update,
// isExpensive false while none is known, updates delivered as signals), the simulated backend's
// deliveries, and the Linux backend's reading of QNetworkInformation.
#include "Platform/Linux/QtNetworkPathMonitor.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using dz::NetworkPath;

using Factory = std::function<std::unique_ptr<dz::NetworkPathMonitor>()>;
Q_DECLARE_METATYPE(Factory)
Q_DECLARE_METATYPE(std::optional<NetworkPath>)

class NetworkPathMonitorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contract_data() {
        QTest::addColumn<Factory>("make");
        QTest::addRow("simulated") << Factory([] { return std::make_unique<dz::SimulatedNetworkPathMonitor>(); });
        QTest::addRow("linux") << Factory([] { return std::make_unique<dz::QtNetworkPathMonitor>(); });
    }
    void contract() {
        QFETCH(Factory, make);
        const auto monitor = make();
        QSignalSpy updates(monitor.get(), &dz::NetworkPathMonitor::pathUpdated);
        if (!monitor->currentPath()) {
            QVERIFY(!monitor->isExpensive());
        } else {
            QCOMPARE(monitor->isExpensive(), monitor->currentPath()->isExpensive);
        }
        QVERIFY(updates.isEmpty() || updates.last().first().value<NetworkPath>() == *monitor->currentPath());
    }

    void simulatedDeliversWhatIsSet() {
        dz::SimulatedNetworkPathMonitor monitor;
        QSignalSpy updates(&monitor, &dz::NetworkPathMonitor::pathUpdated);
        NetworkPath path;
        path.status = NetworkPath::Status::satisfied;
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::cellular};
        path.isExpensive = true;
        monitor.setPath(path);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(monitor.currentPath(), std::optional<NetworkPath>(path));
        QVERIFY(monitor.isExpensive());
    }

    void linuxReading_data() {
        using R = QNetworkInformation::Reachability;
        using M = QNetworkInformation::TransportMedium;
        QTest::addColumn<R>("reachability");
        QTest::addColumn<M>("medium");
        QTest::addColumn<bool>("metered");
        QTest::addColumn<std::optional<NetworkPath>>("expected");
        const auto satisfied = [](NetworkPath::InterfaceType type, bool expensive) {
            NetworkPath path;
            path.status = NetworkPath::Status::satisfied;
            path.usedInterfaceTypes = {type};
            path.availableInterfaces = {type};
            path.isExpensive = expensive;
            return std::optional<NetworkPath>(path);
        };
        QTest::addRow("unknown is no path") << R::Unknown << M::WiFi << false << std::optional<NetworkPath>();
        QTest::addRow("disconnected is not satisfied") << R::Disconnected << M::WiFi << true
                                                       << std::optional<NetworkPath>(NetworkPath{});
        QTest::addRow("wifi") << R::Online << M::WiFi << false << satisfied(NetworkPath::InterfaceType::wifi, false);
        QTest::addRow("ethernet") << R::Online << M::Ethernet << false
                                  << satisfied(NetworkPath::InterfaceType::wiredEthernet, false);
        QTest::addRow("metered cellular") << R::Site << M::Cellular << true
                                          << satisfied(NetworkPath::InterfaceType::cellular, true);
        QTest::addRow("bluetooth is other") << R::Local << M::Bluetooth << false
                                            << satisfied(NetworkPath::InterfaceType::other, false);
        QTest::addRow("an unknown medium is other") << R::Online << M::Unknown << false
                                                    << satisfied(NetworkPath::InterfaceType::other, false);
    }
    void linuxReading() {
        QFETCH(QNetworkInformation::Reachability, reachability);
        QFETCH(QNetworkInformation::TransportMedium, medium);
        QFETCH(bool, metered);
        QFETCH(std::optional<NetworkPath>, expected);
        QCOMPARE(dz::QtNetworkPathMonitor::path(reachability, medium, metered), expected);
    }
};

DZ_TEST_MAIN(NetworkPathMonitorTest)
#include "tst_network_path_monitor.moc"
