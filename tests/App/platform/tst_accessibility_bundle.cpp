// The accessibility members of the platform bundle: the simulated ones view the bundle's one
// desktop and its virtual uptime; the Linux ones, without a display (a Wayland session), answer
// apiDisabled and never simulate.
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Checks the accessibility members of both platform bundles from the caller's side. For the
// simulated bundle, an application put on the desktop is read back through the bundle's
// interfaces, which shows that both ends meet. For the Linux bundle, built with DISPLAY removed,
// calls must return an error or false while the objects themselves exist.
class AccessibilityBundleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void simulatedMembersViewTheDesktop() {
        ManualClock clock;
        const PlatformServices platform = makeSimulatedPlatform(clock);
        QVERIFY(platform.accessibility && platform.runningApplications && platform.keyboardEvents);
        QVERIFY(platform.accessibilityUptime);
        auto &desktop = *platform.simulatedDesktop;
        QCOMPARE(platform.accessibility.get(), &desktop.accessibility());
        QCOMPARE(platform.accessibilityUptime.get(), static_cast<const Clock *>(&desktop.uptime()));

        const AXElement app = desktop.addApplication({.processID = 700, .bundleIdentifier = u"com.example.mail"_s,
                                                      .bundleLocation = {}, .title = {}});
        // The fault delays the read of this one attribute by 40 ms but does not fail it: the role
        // still arrives, and the uptime clock moves by exactly 40 ms.
        desktop.addFault(app, u"AXRole"_s, SimulatedFault::latencyOf(std::chrono::milliseconds(40)));
        const auto before = platform.accessibilityUptime->monotonic();
        QCOMPARE(platform.accessibility->copyAttributeValue(app, u"AXRole"_s)->plainText(), u"AXApplication"_s);
        QCOMPARE(platform.accessibilityUptime->monotonic() - before, Duration(std::chrono::milliseconds(40)));
        QCOMPARE(clock.monotonic(), ManualClock().monotonic()); // the main-thread clock did not move
        QCOMPARE(platform.runningApplications->bundleIdentifier(700), u"com.example.mail"_s);
    }

    void linuxMembersAnswerApiDisabled() {
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        ManualClock clock;
        const PlatformServices platform = makeLinuxPlatform(clock);
        // DISPLAY is put back before the first check, because a failing QVERIFY leaves the
        // function at once and later tests would run without it. An empty value counts as unset
        // and is not restored.
        if (!display.isEmpty()) {
            qputenv("DISPLAY", display);
        }
        QVERIFY(platform.accessibility && platform.runningApplications && platform.keyboardEvents);
        QVERIFY(!platform.accessibility->isProcessTrusted());
        // Creating the system-wide element works without a display; the error appears only when an
        // attribute of it is read.
        const AXElement systemWide = platform.accessibility->createSystemWide();
        const auto focused = platform.accessibility->copyAttributeValue(systemWide, u"AXFocusedApplication"_s);
        QVERIFY(!focused);
        QCOMPARE(focused.error(), AXError::apiDisabled);
        QCOMPARE(platform.accessibility->createObserver(1, [](const AXElement &, const QString &, void *) {}).error(),
                 AXError::apiDisabled);
        QVERIFY(!platform.keyboardEvents->postKey(VirtualKey::v, KeyEventFlags::command));
        // The process's own ID needs no display, so it is still answered.
        QCOMPARE(platform.runningApplications->ownProcessID(), std::int32_t(QCoreApplication::applicationPid()));
    }
};

DZ_TEST_MAIN(AccessibilityBundleTest)
#include "tst_accessibility_bundle.moc"
