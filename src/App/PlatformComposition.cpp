/*
 * Assembles the set of platform services the application runs on, either from simulated parts or
 * from Linux ones. The simulated parts are tied together by one desktop object, so several
 * services act on the same state. The Linux parts hang on whether X11 can be reached: where a
 * connection fails, many fields get an implementation that reports the facility as unavailable
 * instead of a null pointer. The order of the steps matters in both builders, since later services
 * are handed earlier ones and several locals are moved away at their last use.
 */
#include "App/PlatformComposition.h"

#include "Platform/Linux/A11yStatusNotificationCenter.h"
#include "Platform/Linux/A11yStatusPermission.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/AtspiFocusedElementProbe.h"
#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxInputMethodState.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/LogindUserSession.h"
#include "Platform/Linux/LogindSleepMonitor.h"
#include "Platform/Linux/PortalAppearance.h"
#include "Platform/Linux/XdgApplicationIcons.h"
#include "Platform/Linux/QtNetworkPathMonitor.h"
#include "Platform/Linux/SecretServiceSecretStore.h"
#include "Platform/Linux/SpeechDispatcherAnnouncer.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11KeyMonitors.h"
#include "Platform/Linux/X11KeyTap.h"
#include "Platform/Linux/StatusNotifierItem.h"
#include "Platform/Linux/X11ApplicationActivation.h"
#include "Platform/Linux/X11ScreenGeometry.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Linux/X11ScreenSaverMonitor.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "Platform/Linux/XdgAutostartLoginItemService.h"
#include "Platform/Simulated/SimulatedAccessibilityPermission.h"
#include "Platform/Simulated/SimulatedAnnouncer.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "Platform/Linux/QtMultimediaMicrophone.h"
#include "Platform/Simulated/SimulatedMicrophone.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedStatusItem.h"
#include "Platform/Simulated/SimulatedApplicationActivation.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "Platform/Simulated/SimulatedDisplaySleepMonitor.h"
#include "Platform/Simulated/SimulatedSleepMonitor.h"
#include "Platform/Simulated/SimulatedUpdateFramework.h"
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace dz {

// The values are given by position and must follow the order of the struct's fields. The
// executable's path comes from QCoreApplication, so an application object has to exist before this
// is called.
LinuxPlatformLocations LinuxPlatformLocations::standard() {
    return LinuxPlatformLocations{XdgAutostartLoginItemService::standardEntryPath(),
                                  QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("DAZEVIZA_PLATFORM=linux")},
                                  JsonFileUserDefaults::standardFilePath(),
                                  FreedesktopNotificationCenter::standardStorePath()};
}

PlatformServices makeSimulatedPlatform(Clock &clock) {
    // Everything below that takes this desktop, or is taken from it, shares its state; a second
    // desktop would split, for example, the accessibility service from the keyboard events.
    auto desktop = std::make_shared<SimulatedDesktop>(clock);
    PlatformServices services;
    services.backend = platform::Backend::simulated;
    services.loginItemService = std::make_shared<SimulatedLoginItemService>(desktop);
    // CLD2 is a library, not a desktop facility: both backends recognise the same way.
    services.languageRecognizer = std::make_shared<Cld2LanguageRecognizer>();
    services.userDefaults = std::make_shared<InMemoryUserDefaults>();
    // Taken from the desktop rather than made here, as are the running applications, the keyboard
    // events and the uptime.
    services.accessibility = desktop->sharedAccessibility();
    services.accessibilityPermission = std::make_shared<SimulatedAccessibilityPermission>(desktop);
    services.runningApplications = desktop->sharedRunningApplications();
    services.keyboardEvents = desktop->sharedKeyboard();
    services.accessibilityUptime = desktop->sharedUptime();
    services.networkPathMonitor = std::make_shared<SimulatedNetworkPathMonitor>();
    services.sleepMonitor = std::make_shared<SimulatedSleepMonitor>();
    services.displaySleepMonitor = std::make_shared<SimulatedDisplaySleepMonitor>();
    services.secretStore = std::make_shared<SimulatedSecretStore>(clock);
    auto pasteboard = std::make_shared<SimulatedPasteboard>();
    // The desktop asks for the text at the moment of a paste. It holds the pasteboard weakly, so
    // it does not prolong its life, and a paste after the pasteboard is gone yields no text. The
    // lambda has to be made before the move below empties the local pointer.
    desktop->setPasteSource([weak = std::weak_ptr<SimulatedPasteboard>(pasteboard)]() -> std::optional<QString> {
        const auto shared = weak.lock();
        return shared ? shared->plainText() : std::nullopt;
    });
    services.pasteboard = std::move(pasteboard);
    services.microphone = std::make_shared<SimulatedMicrophone>(clock);
    services.microphoneAuthorization = std::make_shared<SimulatedMicrophoneAuthorization>();
    services.keyboardLayout = std::make_shared<SimulatedKeyboardLayout>();
    services.workspace = std::make_shared<SimulatedWorkspace>(desktop);
    // Accessibility and workspace must already be set, or the keyboard would be given null
    // pointers. The one object then serves as key tap, key monitors and input method state, so all
    // three see the same simulated keys; the last field keeps its concrete type.
    auto keyboard = std::make_shared<SimulatedKeyboardInput>(services.accessibility, services.workspace);
    services.keyTapPort = keyboard;
    services.keyMonitors = keyboard;
    services.keyListeningAvailable = true;
    services.inputMethodState = keyboard;
    services.simulatedKeyboard = std::move(keyboard);
    services.distributedNotifications = std::make_shared<SimulatedDistributedNotificationCenter>();
    // Reads the focused element through the simulated accessibility service, so it too has to come
    // after that is set.
    services.focusedElementProbe = std::make_shared<AccessibilityFocusedElementProbe>(services.accessibility);
    // The last use of the local pointer: it is null after this move, so a service that needs the
    // desktop belongs above this line.
    services.simulatedDesktop = std::move(desktop);
    auto input = std::make_shared<SimulatedInputMonitor>(clock);
    // The same monitor goes into two fields, once as the service and once as the simulated type;
    // the copy has to come before the move.
    services.inputMonitor = input;
    services.simulatedInput = std::move(input);
    services.screenGeometry = std::make_shared<SimulatedScreenGeometry>();
    services.announcer = std::make_shared<SimulatedAnnouncer>();
    services.userNotifications = std::make_shared<SimulatedUserNotificationCenter>(clock);
    services.appearance = std::make_shared<SimulatedAppearance>();
    services.applicationIcons = std::make_shared<SimulatedApplicationIcons>();
    services.updateFramework = std::make_shared<SimulatedUpdateFramework>();
    services.statusItem = std::make_shared<SimulatedStatusItem>();
    services.applicationActivation = std::make_shared<SimulatedApplicationActivation>();
    return services;
}

// Needs no working desktop to return: each X11 connection may fail by itself, and the branches
// below settle what takes its place. The X11 connection and the session come early because
// accessibility, the workspace and the input monitor are built on them.
PlatformServices makeLinuxPlatform(Clock &clock, const LinuxPlatformLocations &locations) {
    PlatformServices services;
    services.backend = platform::Backend::linuxDesktop;
    services.microphone = std::make_shared<QtMultimediaMicrophone>();
    services.microphoneAuthorization = std::make_shared<DesktopMicrophoneAuthorization>();
    services.loginItemService = std::make_shared<XdgAutostartLoginItemService>(
        locations.autostartEntry, locations.executable, locations.launchEnvironment);
    services.languageRecognizer = std::make_shared<Cld2LanguageRecognizer>();
    services.userDefaults = std::make_shared<JsonFileUserDefaults>(locations.userDefaultsFile);
    // Never the simulated desktop on a real session: without X11 (a Wayland session) or the
    // accessibility bus the backend answers apiDisabled, as without the Accessibility permission.
    std::shared_ptr<X11Desktop> x11 = X11Desktop::connect();
    // Tried only when the first connection succeeded, and it can still fail by itself; so x11 and
    // session are tested separately below.
    std::shared_ptr<X11Session> session = x11 ? X11Session::connect() : nullptr;
    // Created even when x11 is null; only following the window geometry needs a session.
    auto accessibility = AtspiAccessibility::create(x11);
    if (session) {
        accessibility->followWindowGeometry(*session);
    }
    // The probe must get its pointer before the next line moves the local one away; code further
    // down reaches the service through services.accessibility.
    services.focusedElementProbe = std::make_shared<AtspiFocusedElementProbe>(accessibility);
    services.accessibility = std::move(accessibility);
    services.accessibilityPermission = std::make_shared<A11yStatusPermission>(QDBusConnection::sessionBus());
    services.runningApplications = std::make_shared<LinuxRunningApplications>(x11);
    // Both branches set the field, so callers find an object there with or without X11.
    if (x11) {
        services.keyboardEvents = std::make_shared<XTestKeyboardEvents>(x11);
    } else {
        services.keyboardEvents = std::make_shared<UnavailableKeyboardEvents>();
    }
    services.accessibilityUptime = std::make_shared<SystemClock>();
    services.networkPathMonitor = std::make_shared<QtNetworkPathMonitor>();
    services.sleepMonitor = std::make_shared<LogindSleepMonitor>();
    // The null result covers two cases, no X11 at all and X11 without a usable screen saver
    // monitor; both end in the silent monitor. The clipboard and the keyboard layout below are
    // chosen the same way.
    if (auto displays = x11 ? X11ScreenSaverMonitor::connect() : nullptr) {
        services.displaySleepMonitor = std::move(displays);
    } else {
        services.displaySleepMonitor = std::make_shared<SilentDisplaySleepMonitor>();
    }
    services.appearance = std::make_shared<PortalAppearance>();
    services.applicationIcons = std::make_shared<XdgApplicationIcons>();
    services.screenGeometry = std::make_shared<X11ScreenGeometry>();
    services.secretStore = std::make_shared<SecretServiceSecretStore>(clock);
    // The clipboard on its own connection and thread; what of the user's it holds at quit is
    // left to the clipboard manager, or to this executable started again as its keeper.
    std::shared_ptr<X11Clipboard> clipboard =
        x11 ? X11Clipboard::connect(QStringList{locations.executable, QStringLiteral("--keep-clipboard")}) : nullptr;
    if (clipboard) {
        services.pasteboard = std::move(clipboard);
    } else {
        services.pasteboard = std::make_shared<UnavailablePasteboard>();
    }
    if (auto layout = x11 ? XkbKeyboardLayout::connect() : nullptr) {
        services.keyboardLayout = std::move(layout);
    } else {
        services.keyboardLayout = std::make_shared<UnavailableKeyboardLayout>();
    }
    // X11 names the frontmost application and the virtual desktop, logind the user's session.
    services.workspace =
        std::make_shared<LinuxWorkspace>(session, services.runningApplications, std::make_shared<LogindUserSession>());
    // The session is moved only here, after the accessibility service and the workspace have been
    // handed it; moved any earlier, the workspace would get a null pointer.
    if (session) {
        services.inputMonitor = std::move(session);
    } else {
        services.inputMonitor = std::make_shared<UnsupportedInputMonitor>();
    }
    // Keys are held through grabs of an X11 connection of the tap's own, refused while the
    // accessibility bus is off (the permission); without X11 nothing is held or monitored.
    std::shared_ptr<KeyTapPort> keyTap;
    if (x11) {
        // Held weakly so that the tap does not keep the accessibility service alive. The check is
        // made anew at each call, so a change of the permission shows without a new tap, and it
        // answers false once the service is gone.
        keyTap = X11KeyTapPort::connect([accessibility = std::weak_ptr<AccessibilityAPI>(services.accessibility)] {
            const auto shared = accessibility.lock();
            return shared && shared->isProcessTrusted();
        });
    }
    std::shared_ptr<KeyMonitors> monitors = x11 ? X11KeyMonitors::connect() : nullptr;
    // Worked out before the two moves below, which leave the local pointers empty. Both halves are
    // needed: with a tap but no monitors this is false, although keyTapPort still gets the real
    // tap.
    services.keyListeningAvailable = keyTap && monitors;
    services.keyTapPort = keyTap ? std::move(keyTap) : std::make_shared<UnavailableKeyTapPort>();
    services.keyMonitors = monitors ? std::move(monitors) : std::make_shared<UnavailableKeyMonitors>();
    services.inputMethodState = std::make_shared<LinuxInputMethodState>(QDBusConnection::sessionBus());
    services.distributedNotifications = std::make_shared<A11yStatusNotificationCenter>(QDBusConnection::sessionBus());
    // Nothing of speech-dispatcher opens before a line is spoken while a screen reader runs.
    services.announcer = std::make_shared<SpeechDispatcherAnnouncer>(QDBusConnection::sessionBus());
    FreedesktopNotificationCenter::Options notifications;
    // With no path given, the options keep the store path they start with.
    if (!locations.notificationStore.isEmpty()) {
        notifications.storePath = locations.notificationStore;
    }
    // The sleep monitor is passed on from the field set above, so that assignment has to stay
    // ahead of this one.
    services.userNotifications = std::make_shared<FreedesktopNotificationCenter>(
        QDBusConnection::sessionBus(), clock, services.sleepMonitor, std::move(notifications));
    services.statusItem = std::make_shared<StatusNotifierItem>(QDBusConnection::sessionBus());
    services.applicationActivation = std::make_shared<X11ApplicationActivation>();
    return services;
}

// The Linux case gives no locations and so takes the default ones; a caller that needs others
// calls makeLinuxPlatform itself.
PlatformServices makePlatform(platform::Backend backend, Clock &clock) {
    switch (backend) {
    case platform::Backend::linuxDesktop:
        return makeLinuxPlatform(clock);
    case platform::Backend::simulated:
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators. With no default label, compilers can warn when a new backend is not handled
        // here.
        break;
    }
    return makeSimulatedPlatform(clock);
}

} // namespace dz
