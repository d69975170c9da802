// test-needs: desktop
// The Linux permission request on the headless desktop's session bus: the contract, with the
// accessibility bus launcher's IsEnabled as the switch and the AT-SPI backend's cached trust
// check following it.
#include "Platform/Linux/A11yStatusPermission.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/contracts/AccessibilityPermissionContract.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

void setAccessibilityEnabled(bool enabled) {
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(enabled));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}

} // namespace

class A11yStatusPermissionTest : public test::AccessibilityPermissionContract {
    Q_OBJECT
public:
    A11yStatusPermissionTest()
        : AccessibilityPermissionContract([] {
              return test::AccessibilityPermissionUnderTest{
                  std::make_shared<A11yStatusPermission>(QDBusConnection::sessionBus()),
                  AtspiAccessibility::create(X11Desktop::connect()), setAccessibilityEnabled};
          }) {}

private Q_SLOTS:
    void cleanup() {
        // The fixture's desktop keeps the switch on for the other tests.
        setAccessibilityEnabled(true);
    }

    void withoutASessionBusNothingIsSent() {
        A11yStatusPermission permission(QDBusConnection(u"not-connected"_s));
        permission.requestTrust();
        QCOMPARE(permission.requestCount(), 1u);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    A11yStatusPermissionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_a11y_status_permission.moc"
