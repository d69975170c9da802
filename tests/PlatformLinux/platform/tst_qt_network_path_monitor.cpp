// The Linux network path monitor: the monitor contract against QNetworkInformation (without a
// backend, as in a container, it simply never has a path), and its reading of each state.
#include "Platform/Linux/QtNetworkPathMonitor.h"
#include "support/TestMain.h"
#include "support/contracts/NetworkPathMonitorContract.h"

using dz::NetworkPath;

// The "expected" column is stored and fetched by its metatype, which needs this declaration at
// global scope, outside any namespace.
Q_DECLARE_METATYPE(std::optional<NetworkPath>)

class QtNetworkPathMonitorTest : public dz::test::NetworkPathMonitorContract {
    Q_OBJECT
public:
    // Hands the contract a factory, so the contract decides when a monitor is made and owns what
    // it gets.
    QtNetworkPathMonitorTest()
        : NetworkPathMonitorContract([] { return std::make_unique<dz::QtNetworkPathMonitor>(); }) {}

private Q_SLOTS:
    void reading_data() {
        using R = QNetworkInformation::Reachability;
        using M = QNetworkInformation::TransportMedium;
        QTest::addColumn<R>("reachability");
        QTest::addColumn<M>("medium");
        QTest::addColumn<bool>("metered");
        QTest::addColumn<std::optional<NetworkPath>>("expected");
        // Builds the expected value for a usable path: the single interface type is both the used
        // and the available one. Fields not set here keep the defaults of NetworkPath.
        const auto satisfied = [](NetworkPath::InterfaceType type, bool expensive) {
            NetworkPath path;
            path.status = NetworkPath::Status::satisfied;
            path.usedInterfaceTypes = {type};
            path.availableInterfaces = {type};
            path.isExpensive = expensive;
            return std::optional<NetworkPath>(path);
        };
        // Unknown reachability gives no value at all, although the medium is known. That differs
        // from the next row, where being disconnected is a known state.
        QTest::addRow("unknown is no path") << R::Unknown << M::WiFi << false << std::optional<NetworkPath>();
        // The medium and the metered flag are set on purpose: neither may leave a trace, so the
        // result equals a default-constructed path.
        QTest::addRow("disconnected is not satisfied") << R::Disconnected << M::WiFi << true
                                                       << std::optional<NetworkPath>(NetworkPath{});
        QTest::addRow("wifi") << R::Online << M::WiFi << false << satisfied(NetworkPath::InterfaceType::wifi, false);
        QTest::addRow("ethernet") << R::Online << M::Ethernet << false
                                  << satisfied(NetworkPath::InterfaceType::wiredEthernet, false);
        // Site here and Local in the next row count as satisfied just like Online; the
        // reachability decides the status, not the interface type.
        QTest::addRow("metered cellular") << R::Site << M::Cellular << true
                                          << satisfied(NetworkPath::InterfaceType::cellular, true);
        QTest::addRow("bluetooth is other") << R::Local << M::Bluetooth << false
                                            << satisfied(NetworkPath::InterfaceType::other, false);
        QTest::addRow("an unknown medium is other") << R::Online << M::Unknown << false
                                                    << satisfied(NetworkPath::InterfaceType::other, false);
    }
    void reading() {
        QFETCH(QNetworkInformation::Reachability, reachability);
        QFETCH(QNetworkInformation::TransportMedium, medium);
        QFETCH(bool, metered);
        QFETCH(std::optional<NetworkPath>, expected);
        // The mapping is static and takes plain values, so these rows need no network backend.
        QCOMPARE(dz::QtNetworkPathMonitor::path(reachability, medium, metered), expected);
    }
};

DZ_TEST_MAIN(QtNetworkPathMonitorTest)
#include "tst_qt_network_path_monitor.moc"
