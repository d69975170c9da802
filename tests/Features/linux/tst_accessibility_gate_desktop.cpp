// test-needs: desktop
// The Accessibility gate on the headless desktop, over the real accessibility bus: with the
// session's switch (IsEnabled) off the gate shows the missing state; the switch turned on over
// D-Bus reaches the trust check through the launcher's PropertiesChanged, and the gate shows
// "You’re in!" at the monitor's next 0.5 s step and logs once.
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/desktop/TestDesktop.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QQmlContext>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

void setAccessibilityEnabled(bool enabled) {
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(enabled));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}

} // namespace

class AccessibilityGateDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() {
        // The fixture's desktop keeps the switch on for the other tests.
        setAccessibilityEnabled(true);
    }

    void theSwitchTurnedOnShowsTheGrantAtTheNextStep() {
        auto ax = AtspiAccessibility::create(X11Desktop::connect());
        setAccessibilityEnabled(false);
        QVERIFY(settleUntil([&] { return !ax->isProcessTrusted(); }));

        KitEngine kit;
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        kit.appearance().setReduceMotion(true);
        LogRecorder recorder{kit.clock()};
        RecordingShell shell;
        AccessibilityGateModel model(shell, recorder.log, u"settings"_s, makePermissionMonitor(kit.clock(), ax));
        kit.engine().rootContext()->setContextProperty(u"gateModel"_s, &model);
        auto view = kit.show(u"AccessibilityGate { model: gateModel; x: 20; y: 20; width: 360 }"_s, {400, 320},
                             QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);
        QVERIFY(model.onScreen());
        QVERIFY(view->find(u"accessibilityGate.missing"_s)->isVisible());
        saveGallery(u"onboarding"_s, u"gate-desktop"_s, u"missing"_s, view->grab());

        setAccessibilityEnabled(true);
        QVERIFY(settleUntil([&] { return ax->isProcessTrusted(); }));
        // Nothing until the monitor's next step.
        settleDesktop(100);
        QVERIFY(!model.isGranted());
        kit.clock().advance(500ms);
        QVERIFY(model.isGranted());
        QVERIFY(view->find(u"accessibilityGate.granted"_s)->isVisible());
        QCOMPARE(view->find(u"accessibilityGate.chip"_s)->property("text").toString(), u"You’re in!"_s);
        const auto changes = recorder.named(u"accessibility.gate_changed"_s);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().metadata.value(u"granted"_s), u"true"_s);
        QCOMPARE(shell.grantedCalls, 1);
        saveGallery(u"onboarding"_s, u"gate-desktop"_s, u"granted"_s, view->grab());
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    AccessibilityGateDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility_gate_desktop.moc"
