/*
 * Checks that a network path monitor's separate answers agree with one another, whatever the real
 * network is like. No path and no update are both accepted, so the checks on a path run only where
 * there is one.
 */
#include "support/contracts/NetworkPathMonitorContract.h"

#include <QSignalSpy>
#include <QTest>

namespace dz::test {

NetworkPathMonitorContract::NetworkPathMonitorContract(Factory factory) : m_factory(std::move(factory)) {}

void NetworkPathMonitorContract::answersAgreeWithTheCurrentPath() {
    const auto monitor = m_factory();
    const auto path = monitor->currentPath();
    // Without a path the monitor has to say "not expensive".
    QCOMPARE(monitor->isExpensive(), path.has_value() && path->isExpensive);
    if (path && path->status != NetworkPath::Status::satisfied) {
        QVERIFY(path->usedInterfaceTypes.isEmpty() || !path->isConstrained);
    }
}

void NetworkPathMonitorContract::updatesCarryTheCurrentPath() {
    const auto monitor = m_factory();
    QSignalSpy updates(monitor.get(), &NetworkPathMonitor::pathUpdated);
    // A fixed wait, because no update is bound to come.
    QTest::qWait(50);
    for (const auto &arguments : updates) {
        QVERIFY(monitor->currentPath().has_value());
        Q_UNUSED(arguments);
    }
    if (!updates.isEmpty()) {
        // Only the last update is compared; earlier ones may have been overtaken.
        QCOMPARE(updates.last().first().value<NetworkPath>(), *monitor->currentPath());
    }
}

} // namespace dz::test
