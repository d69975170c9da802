// The network path description written into socket records: "unknown" before the first path,
// the interface chosen Wi-Fi first, the suffixes in order, and reads from another thread.
#include "DazEvizaServices/Network/NetworkPathWatcher.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "support/TestMain.h"


#include <thread>

using dz::NetworkPath;
using Type = NetworkPath::InterfaceType;


namespace {
NetworkPath satisfied(QList<Type> used, QList<Type> available = {}, bool expensive = false, bool constrained = false) {
    NetworkPath path;
    path.status = NetworkPath::Status::satisfied;
    path.usedInterfaceTypes = std::move(used);
    path.availableInterfaces = std::move(available);
    path.isExpensive = expensive;
    path.isConstrained = constrained;
    return path;
}
} // namespace

class NetworkPathWatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void description_data() {
        QTest::addColumn<NetworkPath>("path");
        QTest::addColumn<QString>("expected");
        QTest::addRow("wifi") << satisfied({Type::wifi}) << "wifi";
        QTest::addRow("wifi wins over wired") << satisfied({Type::wiredEthernet, Type::wifi}) << "wifi";
        QTest::addRow("cellular before wired") << satisfied({Type::wiredEthernet, Type::cellular}) << "cellular";
        QTest::addRow("wired") << satisfied({Type::wiredEthernet}) << "wired";
        QTest::addRow("first available decides: loopback") << satisfied({}, {Type::loopback, Type::wifi}) << "other";
        QTest::addRow("first available decides: wifi") << satisfied({}, {Type::wifi, Type::loopback}) << "wifi";
        QTest::addRow("nothing available") << satisfied({}) << "other";
        QTest::addRow("unsatisfied and expensive") << [] { auto p = satisfied({Type::wifi}, {}, true); p.status = NetworkPath::Status::unsatisfied; return p; }() << "none";
        QTest::addRow("requires a connection") << [] { auto p = satisfied({Type::wifi}); p.status = NetworkPath::Status::requiresConnection; return p; }() << "none";
        QTest::addRow("cellular expensive constrained") << satisfied({Type::cellular}, {}, true, true) << "cellular+expensive+constrained";
        QTest::addRow("other constrained") << satisfied({Type::other}, {}, false, true) << "other+constrained";
    }
    void description() {
        QFETCH(NetworkPath, path);
        QFETCH(QString, expected);
        QCOMPARE(dz::NetworkPathWatcher::description(path), expected);
    }

    void followsTheMonitorAndAnswersFromAnyThread() {
        dz::SimulatedNetworkPathMonitor monitor;
        dz::NetworkPathWatcher watcher(monitor);
        QCOMPARE(watcher.pathDescription(), QStringLiteral("unknown"));
        monitor.setPath(satisfied({Type::wifi}, {}, true));
        QString seen;
        std::thread reader([&] { seen = watcher.pathDescription(); });
        reader.join();
        QCOMPARE(seen, QStringLiteral("wifi+expensive"));
        NetworkPath none;
        monitor.setPath(none);
        QCOMPARE(watcher.pathDescription(), QStringLiteral("none"));
        dz::NetworkPathWatcher later(monitor); // starts from the monitor's current path
        QCOMPARE(later.pathDescription(), QStringLiteral("none"));
    }
};

DZ_TEST_MAIN(NetworkPathWatcherTest)
#include "tst_network_path_watcher.moc"
