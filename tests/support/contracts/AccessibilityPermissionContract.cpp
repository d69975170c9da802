/*
 * Runs a backend's permission request against the trust check of the same desktop, on a new
 * subject per test and with the switch set first.
 */
#include "support/contracts/AccessibilityPermissionContract.h"

#include <QTest>

namespace dz::test {

AccessibilityPermissionContract::AccessibilityPermissionContract(Factory factory) : m_factory(std::move(factory)) {}

void AccessibilityPermissionContract::aRequestTurnsTheTrustOn() {
    auto subject = m_factory();
    subject.setSwitch(false);
    // The trust must be seen off first, or the last check could pass on an earlier state.
    QTRY_VERIFY_WITH_TIMEOUT(!subject.accessibility->isProcessTrusted(), 5000);
    subject.permission->requestTrust(); // returns without waiting for the desktop
    QCOMPARE(subject.permission->requestCount(), 1u);
    QTRY_VERIFY_WITH_TIMEOUT(subject.accessibility->isProcessTrusted(), 5000);
}

void AccessibilityPermissionContract::aRequestWhileTrustedKeepsIt() {
    auto subject = m_factory();
    subject.setSwitch(true);
    QTRY_VERIFY_WITH_TIMEOUT(subject.accessibility->isProcessTrusted(), 5000);
    subject.permission->requestTrust();
    subject.permission->requestTrust();
    QCOMPARE(subject.permission->requestCount(), 2u);
    // No change is expected, so there is nothing to poll for; the pause gives a late loss of trust
    // time to show.
    QTest::qWait(50);
    QVERIFY(subject.accessibility->isProcessTrusted());
}

} // namespace dz::test
