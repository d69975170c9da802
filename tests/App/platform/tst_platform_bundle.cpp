// The platform bundle as the composition root builds it: every member set, the simulated
// backends viewing one desktop, the Linux backends at the session's standard places.
#include "App/PlatformComposition.h"
#include "Platform/Linux/A11yStatusPermission.h"
#include "Platform/Linux/A11yStatusNotificationCenter.h"
#include "Platform/Linux/AtspiFocusedElementProbe.h"
#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "Platform/Linux/LinuxInputMethodState.h"
#include "Platform/Linux/PortalAppearance.h"
#include "Platform/Linux/XdgApplicationIcons.h"
#include "Platform/Linux/SecretServiceSecretStore.h"
#include "Platform/Linux/SpeechDispatcherAnnouncer.h"
#include "Platform/Linux/XdgAutostartLoginItemService.h"
#include "Platform/Simulated/SimulatedAnnouncer.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedUpdateFramework.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace dz;

// Builds the simulated and the Linux bundles through the composition functions and checks which
// concrete class stands behind each interface. The simulated tests change state through one member
// and read it through another, which works only if they share a desktop. The Linux tests look at
// file paths, at the login entry that is written, and at how members answer when they have no
// display to work with. Each test builds its own bundles, so no state carries over between them.
class PlatformBundleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void simulatedBackendsShareOneDesktop() {
        ManualClock clock;
        const PlatformServices platform = makeSimulatedPlatform(clock);
        QCOMPARE(platform.backend, platform::Backend::simulated);
        QVERIFY(platform.loginItemService && platform.languageRecognizer && platform.userDefaults &&
                platform.networkPathMonitor);
        QVERIFY(platform.simulatedDesktop);
        QCOMPARE(&platform.simulatedDesktop->clock(), static_cast<Clock *>(&clock));
        // A dynamic_cast of a pointer gives null for another class, so each of these checks fails
        // both for a missing member and for one of the wrong type.
        QVERIFY(dynamic_cast<InMemoryUserDefaults *>(platform.userDefaults.get()));
        QVERIFY(dynamic_cast<SimulatedSecretStore *>(platform.secretStore.get()));
        QVERIFY(dynamic_cast<SimulatedAnnouncer *>(platform.announcer.get()));
        QVERIFY(dynamic_cast<SimulatedAppearance *>(platform.appearance.get()));
        QVERIFY(dynamic_cast<SimulatedApplicationIcons *>(platform.applicationIcons.get()));
        QVERIFY(dynamic_cast<SimulatedUpdateFramework *>(platform.updateFramework.get()));
        // A request for the permission is the simulated user's consent, as on a Linux session.
        platform.simulatedDesktop->setTrusted(false);
        platform.accessibilityPermission->requestTrust();
        QVERIFY(platform.accessibility->isProcessTrusted());
        QCOMPARE(platform.accessibilityPermission->requestCount(), 1u);

        // What the bundle's service does, the desktop shows, and the other way round.
        QVERIFY(platform.loginItemService->registerItem());
        QCOMPARE(platform.simulatedDesktop->loginItemStatus(), LoginItemStatus::enabled);
        platform.simulatedDesktop->setLoginItemStatus(LoginItemStatus::requiresApproval);
        QCOMPARE(platform.loginItemService->status(), LoginItemStatus::requiresApproval);

        // An application the workspace brings to the front is the desktop's frontmost one, named
        // as the desktop knows it.
        platform.simulatedDesktop->addApplication({501, QStringLiteral("com.example.notes"), QString(), QString()});
        platform.simulatedDesktop->addApplication({502, QStringLiteral("com.example.mail"), QString(), QString()});
        auto *workspace = dynamic_cast<SimulatedWorkspace *>(platform.workspace.get());
        QVERIFY(workspace);
        // Two applications are on the desktop, so 502 can be the front one only because it was
        // activated, not because it is alone.
        workspace->activateApplication(502);
        QCOMPARE(workspace->frontmostApplication()->bundleIdentifier, std::optional(QStringLiteral("com.example.mail")));
        AccessibilityAPI &ax = *platform.accessibility;
        const auto focused = ax.copyAttributeValue(ax.createSystemWide(), QStringLiteral("AXFocusedApplication"));
        // Both the read and its value type are checked before the next line dereferences them: the
        // attribute has to hold an element, whose process ID then leads back to 502.
        QVERIFY(focused && focused->elementValue());
        QCOMPARE(ax.processID(*focused->elementValue()), 502);

        // Two bundles are two desktops.
        const PlatformServices other = makeSimulatedPlatform(clock);
        // The first bundle's login item is at requiresApproval by now, so notRegistered here shows
        // that the state is not shared, although both bundles were given the same clock.
        QCOMPARE(other.loginItemService->status(), LoginItemStatus::notRegistered);
    }

    void linuxBackendsUseTheSessionsPlaces() {
        ManualClock clock;
        const PlatformServices platform = makeLinuxPlatform(clock);
        QCOMPARE(platform.backend, platform::Backend::linuxDesktop);
        QVERIFY(platform.loginItemService && platform.languageRecognizer && platform.userDefaults &&
                platform.networkPathMonitor);
        // The member is null in a Linux bundle, so code that takes either bundle has to test it
        // before use.
        QVERIFY(!platform.simulatedDesktop);
        QVERIFY(dynamic_cast<SecretServiceSecretStore *>(platform.secretStore.get()));
        QVERIFY(dynamic_cast<XdgAutostartLoginItemService *>(platform.loginItemService.get()));
        QVERIFY(dynamic_cast<SpeechDispatcherAnnouncer *>(platform.announcer.get()));
        QVERIFY(dynamic_cast<FreedesktopNotificationCenter *>(platform.userNotifications.get()));
        // The expected path is put together from the session's own variable, so the test names no
        // fixed folder. The paths for the defaults and the autostart entry below are checked the
        // same way.
        QCOMPARE(LinuxPlatformLocations::standard().notificationStore,
                 qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DazEviza/notifications.json"));
        QVERIFY(dynamic_cast<PortalAppearance *>(platform.appearance.get()));
        QVERIFY(dynamic_cast<A11yStatusPermission *>(platform.accessibilityPermission.get()));
        QVERIFY(dynamic_cast<XdgApplicationIcons *>(platform.applicationIcons.get()));
        // The distribution's packages update the application: no framework, updates off.
        QVERIFY(!platform.updateFramework);
        const auto *file = dynamic_cast<JsonFileUserDefaults *>(platform.userDefaults.get());
        QVERIFY(file);
        QCOMPARE(file->filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/DazEviza/defaults.json"));
        QCOMPARE(LinuxPlatformLocations::standard().autostartEntry,
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/dazeviza.desktop"));
        // The login start is this program on the real desktop, whatever the session names.
        QCOMPARE(LinuxPlatformLocations::standard().launchEnvironment, QStringList{QStringLiteral("DAZEVIZA_PLATFORM=linux")});
    }

    void linuxBackendsAtGivenPlaces() {
        // Declared before the platform and so destroyed after it: the folder is still there for as
        // long as the services may use it.
        QTemporaryDir dir;
        LinuxPlatformLocations locations;
        locations.autostartEntry = dir.path() + QStringLiteral("/autostart/dazeviza.desktop");
        locations.executable = QCoreApplication::applicationFilePath();
        locations.launchEnvironment = {QStringLiteral("DAZEVIZA_PLATFORM=linux")};
        locations.userDefaultsFile = dir.path() + QStringLiteral("/config/defaults.json");
        ManualClock clock;
        const PlatformServices platform = makeLinuxPlatform(clock, locations);
        // Neither the autostart folder nor the entry exists in the new temporary folder, so
        // registering has to work from an empty place.
        QVERIFY(platform.loginItemService->registerItem());
        QFile entry(locations.autostartEntry);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The newlines at both ends make this match a whole line of the entry. The environment
        // setting goes through env ahead of the program, and the path is quoted so that a space in
        // it does not split it: /tmp/my test becomes Exec=env DAZEVIZA_PLATFORM=linux "/tmp/my
        // test".
        const QByteArray exec = "\nExec=env DAZEVIZA_PLATFORM=linux \"" + locations.executable.toUtf8() + "\"\n";
        QVERIFY2(entry.readAll().contains(exec), qPrintable(locations.executable));
        // The cast is unchecked; it relies on the Linux bundle using JsonFileUserDefaults, which
        // linuxBackendsUseTheSessionsPlaces checks.
        QCOMPARE(static_cast<const JsonFileUserDefaults &>(*platform.userDefaults).filePath(), locations.userDefaultsFile);
    }

    void pasteboardAndKeyboardLayout() {
        ManualClock clock;
        const PlatformServices simulated = makeSimulatedPlatform(clock);
        QVERIFY(simulated.pasteboard && simulated.keyboardLayout);
        QCOMPARE(simulated.keyboardLayout->keyCode(u'v', std::nullopt, false), std::optional<std::uint16_t>(9));
        // Command-V in the simulated desktop's focused field pastes the bundle's pasteboard.
        SimulatedDesktop &desktop = *simulated.simulatedDesktop;
        // The field needs an application and a window around it, and it has to be focused before
        // the key is posted, since the paste goes to the focused field.
        const AXElement app = desktop.addApplication({501, QStringLiteral("com.example.editor"), {}, {}});
        const AXElement field = desktop.addTextField(desktop.addWindow(app, {}, {}), {});
        desktop.setFocusedElement(field);
        QVERIFY(simulated.pasteboard->clearAndWrite({{{QString(Pasteboard::plainTextType), "pasted"}}}));
        // The paste is done by the time postKey returns: the text is compared right after it, with
        // no event loop run in between.
        QVERIFY(simulated.keyboardEvents->postKey(VirtualKey::v, KeyEventFlags::command));
        QCOMPARE(desktop.text(field), QStringLiteral("pasted"));

        const PlatformServices real = makeLinuxPlatform(clock);
        QVERIFY(real.pasteboard && real.keyboardLayout);
        // Even clearing with nothing to write reports false here, so a caller has to look at the
        // result and not assume the pasteboard was changed.
        QVERIFY(!real.pasteboard->clearAndWrite({}));
        // An unknown key is an empty optional and not 0, which a caller could take for a real key
        // code.
        QCOMPARE(real.keyboardLayout->keyCode(u'v', std::nullopt, false), std::optional<std::uint16_t>());
    }

    void keyboardLayer() {
        ManualClock clock;
        const PlatformServices simulated = makeSimulatedPlatform(clock);
        QVERIFY(simulated.simulatedKeyboard && simulated.distributedNotifications && simulated.focusedElementProbe);
        // One simulated keyboard stands behind all three interfaces. Each comparison casts to the
        // interface first, because the base parts of one object can lie at different addresses.
        QCOMPARE(simulated.keyTapPort.get(), static_cast<KeyTapPort *>(simulated.simulatedKeyboard.get()));
        QCOMPARE(simulated.keyMonitors.get(), static_cast<KeyMonitors *>(simulated.simulatedKeyboard.get()));
        QCOMPARE(simulated.inputMethodState.get(), static_cast<InputMethodState *>(simulated.simulatedKeyboard.get()));
        // The tap follows the desktop's permission; a key goes to the workspace's front application.
        simulated.simulatedDesktop->setTrusted(false);
        // Trust is looked at when a tap is created: the same port refuses now and gives a tap once
        // the permission is on.
        QVERIFY(!simulated.keyTapPort->createTap({}));
        simulated.simulatedDesktop->setTrusted(true);
        QVERIFY(simulated.keyTapPort->createTap({}));
        simulated.simulatedDesktop->addApplication({501, QStringLiteral("com.example.chat"), {}, {}});
        static_cast<SimulatedWorkspace &>(*simulated.workspace).activateApplication(501);
        // The key names no receiver. Application 501 has to be added and activated first, and the
        // record of the received key then carries its process ID.
        QVERIFY(simulated.simulatedKeyboard->pressKey(36));
        QCOMPARE(simulated.simulatedKeyboard->receivedKeys().constLast().processID, std::optional(501));

        // Without a display nothing is held or monitored; the rest still answers.
        const PlatformServices real = makeLinuxPlatform(clock);
        // Where keys cannot be held or monitored, the bundle still has an object that says so by
        // its class, so these members are not null.
        QVERIFY(dynamic_cast<UnavailableKeyTapPort *>(real.keyTapPort.get()));
        QVERIFY(dynamic_cast<UnavailableKeyMonitors *>(real.keyMonitors.get()));
        QVERIFY(dynamic_cast<LinuxInputMethodState *>(real.inputMethodState.get()));
        QVERIFY(dynamic_cast<A11yStatusNotificationCenter *>(real.distributedNotifications.get()));
        QVERIFY(dynamic_cast<AtspiFocusedElementProbe *>(real.focusedElementProbe.get()));
        QVERIFY(!real.simulatedKeyboard);
    }

    // Each call builds a complete new bundle that lives only to the end of its statement, so the
    // member is read within the same expression.
    void theChosenBackendIsBuilt() {
        ManualClock clock;
        QCOMPARE(makePlatform(platform::Backend::simulated, clock).backend, platform::Backend::simulated);
        QVERIFY(makePlatform(platform::Backend::simulated, clock).simulatedDesktop);
        QCOMPARE(makePlatform(platform::Backend::linuxDesktop, clock).backend, platform::Backend::linuxDesktop);
    }
};

DZ_TEST_MAIN(PlatformBundleTest)
#include "tst_platform_bundle.moc"
