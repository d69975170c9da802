// The simulated desktop's permission request: the contract (a request is the simulated user's
// consent), and a user who has not answered yet.
#include "Platform/Simulated/SimulatedAccessibilityPermission.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/TestMain.h"
#include "support/contracts/AccessibilityPermissionContract.h"

using namespace dz;

// Runs the permission contract on a simulated desktop and adds two cases of its own. The
// constructor gives the contract a factory, which makes a new desktop with a permission object on
// every call. The factory reads m_clock, a member constructed after the base class, so it must not
// be called before construction has finished.
class SimulatedAccessibilityPermissionTest : public test::AccessibilityPermissionContract {
    Q_OBJECT
public:
    SimulatedAccessibilityPermissionTest()
        : AccessibilityPermissionContract([this] {
              auto desktop = std::make_shared<SimulatedDesktop>(m_clock);
              return test::AccessibilityPermissionUnderTest{
                  std::make_shared<SimulatedAccessibilityPermission>(desktop), desktop->sharedAccessibility(),
                  [desktop](bool enabled) { desktop->setTrusted(enabled); }};
          }) {}

private Q_SLOTS:
    void aRequestThatIsNotAnsweredChangesNothing() {
        auto desktop = std::make_shared<SimulatedDesktop>(m_clock);
        desktop->setTrusted(false);
        SimulatedAccessibilityPermission permission(desktop);
        permission.grantsOnRequest = false;
        permission.requestTrust();
        // The request is counted although trust stays off.
        QCOMPARE(permission.requestCount(), 1u);
        QVERIFY(!desktop->accessibility().isProcessTrusted());
    }

    void aDesktopThatIsGoneIsNotTouched() {
        auto desktop = std::make_shared<SimulatedDesktop>(m_clock);
        SimulatedAccessibilityPermission permission(desktop);
        // Drops the test's own reference; the request after it must still be counted without a
        // desktop to change.
        desktop.reset();
        permission.requestTrust();
        QCOMPARE(permission.requestCount(), 1u);
    }

private:
    ManualClock m_clock;
};

DZ_TEST_MAIN(SimulatedAccessibilityPermissionTest)
#include "tst_accessibility_permission.moc"
