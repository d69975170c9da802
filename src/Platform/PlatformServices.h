// Everything the system asks of the operating system, in one bundle: one backend's services,
// built once by the composition root (src/App/PlatformComposition.h) after chooseBackend().
// Code that needs a facility receives this bundle or the one interface it needs, never a
// factory of its own, so a whole run talks to one desktop.
//
//   const dz::PlatformServices platform = dz::makePlatform(dz::platform::chooseBackend(), clock);
//   dz::LoginItem item = dz::LoginItem::main(platform.loginItemService);
//
// Every member is set but the update framework; the interfaces say which thread may call them.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "Platform/AccessibilityAPI.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/ApplicationActivation.h"
#include "Platform/Announcer.h"
#include "Platform/Appearance.h"
#include "Platform/AudioCapture.h"
#include "Platform/ApplicationIcons.h"
#include "Platform/DisplaySleepMonitor.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/FocusedElementProbe.h"
#include "Platform/InputMethodState.h"
#include "Platform/InputMonitor.h"
#include "Platform/KeyMonitors.h"
#include "Platform/KeyTapPort.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/LoginItemService.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/Pasteboard.h"
#include "Platform/NetworkPathMonitor.h"
#include "Platform/PlatformBackend.h"
#include "Platform/RunningApplications.h"
#include "Platform/ScreenGeometry.h"
#include "Platform/SecretStore.h"
#include "Platform/UpdateFramework.h"
#include "Platform/StatusItem.h"
#include "Platform/UserNotificationCenter.h"
#include "Platform/WorkspaceSleepMonitor.h"
#include "Platform/Workspace.h"

#include <memory>

namespace dz {

class SimulatedDesktop;
class SimulatedInputMonitor;
class SimulatedKeyboardInput;

struct PlatformServices {
    platform::Backend backend = platform::Backend::simulated;
    std::shared_ptr<LoginItemService> loginItemService;
    std::shared_ptr<LanguageRecognizer> languageRecognizer;
    // The machine's network path (main thread).
    std::shared_ptr<NetworkPathMonitor> networkPathMonitor;
    // The announcement that the machine is about to sleep (main thread).
    std::shared_ptr<WorkspaceSleepMonitor> sleepMonitor;
    // The displays going to sleep and waking (main thread): the X screen saver extension on the
    // real desktop.
    std::shared_ptr<DisplaySleepMonitor> displaySleepMonitor;
    // The standard user defaults: the settings file on the real desktop, memory on the simulated one.
    std::shared_ptr<UserDefaults> userDefaults;
    // Other applications' elements: read, watch, write. apiDisabled on the real desktop until its
    // accessibility backend arrives.
    std::shared_ptr<AccessibilityAPI> accessibility;
    // Asks for the Accessibility permission (main thread): the accessibility bus's IsEnabled on
    // the real desktop, the simulated desktop's trust on the simulated one.
    std::shared_ptr<AccessibilityPermission> accessibilityPermission;
    std::shared_ptr<RunningApplications> runningApplications;
    std::shared_ptr<KeyboardEvents> keyboardEvents;
    // The uptime that Accessibility calls take (read budgets, call durations), read on the
    // accessibility executor: the machine's monotonic clock, or the simulated desktop's
    // thread-safe virtual uptime.
    std::shared_ptr<const Clock> accessibilityUptime;
    // Where the session token is kept: the Secret Service on the real desktop, memory on the
    // simulated one. Main thread only.
    std::shared_ptr<SecretStore> secretStore;
    // The desktop the simulated backends share, for the demo and tests to drive; empty on the
    // real desktop.
    std::shared_ptr<SimulatedDesktop> simulatedDesktop;
    // The default audio input, and the application's permission to record (main thread): a
    // microphone on virtual time on the simulated desktop.
    std::shared_ptr<Microphone> microphone;
    std::shared_ptr<MicrophoneAuthorization> microphoneAuthorization;
    // The general pasteboard (main thread). Unavailable on the real desktop until its backend
    // arrives; on the simulated one, command-V pastes its plain text.
    std::shared_ptr<Pasteboard> pasteboard;
    // Which key types a character (main thread). Unavailable on the real desktop until its
    // backend arrives.
    std::shared_ptr<KeyboardLayout> keyboardLayout;
    // The frontmost application, the user session, this application's activity and their
    // notifications (main thread): X11 and logind on the real desktop.
    std::shared_ptr<Workspace> workspace;
    // The global scroll-wheel and pointer-motion monitors, the pointer and the user's idle time:
    // XInput2 on the real desktop (a stand-in whose monitors never install without X11).
    std::shared_ptr<InputMonitor> inputMonitor;
    // The displays in native and logical space and whether windows can be translucent (main
    // thread): Qt's screens with RandR on the real desktop; settable displays on the simulated one.
    std::shared_ptr<ScreenGeometry> screenGeometry;
    // The simulated pointer and wheel behind inputMonitor, for the demo and tests to move; empty
    // on the real desktop.
    std::shared_ptr<SimulatedInputMonitor> simulatedInput;
    // Speaks a short line to the user of a screen reader (main thread): speech-dispatcher while
    // the session's screen reader runs on the real desktop; the simulated one records the lines.
    std::shared_ptr<Announcer> announcer;
    // The key tap that may hold a key back, the key-down monitors for when it is refused, the
    // input method's state and the broadcast notifications (main thread): X11 grabs, XInput2,
    // Fcitx 5 or IBus and the accessibility bus on the real desktop.
    std::shared_ptr<KeyTapPort> keyTapPort;
    std::shared_ptr<KeyMonitors> keyMonitors;
    // Whether keys can be listened to at all (what the permission snapshot calls input
    // monitoring): X11 with XKB and XTest for the tap and XInput2 for the monitors on the real
    // desktop; always on the simulated one. Fixed for the run.
    bool keyListeningAvailable = false;
    std::shared_ptr<InputMethodState> inputMethodState;
    std::shared_ptr<DistributedNotificationCenter> distributedNotifications;
    // Whether a field is still focused, right before a held key goes on (main thread, 50 ms).
    std::shared_ptr<FocusedElementProbe> focusedElementProbe;
    // Dark or light and reduce motion (main thread): the desktop portal on the real desktop.
    std::shared_ptr<Appearance> appearance;
    // Other applications' icons by identifier (main thread): an index of the XDG desktop entries
    // on the real desktop.
    std::shared_ptr<ApplicationIcons> applicationIcons;
    // The simulated user's keyboard behind the first three, for the demo and tests to press
    // keys; empty on the real desktop.
    std::shared_ptr<SimulatedKeyboardInput> simulatedKeyboard;
    // The user notifications (main thread): org.freedesktop.Notifications on the real desktop,
    // with the pending requests kept and timed here; memory on the simulated one.
    std::shared_ptr<UserNotificationCenter> userNotifications;
    // The software-update framework (main thread): none on the real desktop, where the
    // distribution's packages update the application; the simulated one on the simulated desktop
    // (updates still need a feed).
    std::shared_ptr<UpdateFramework> updateFramework;
    // The application's item in the status area (main thread): a StatusNotifierItem on the
    // session bus on the real desktop; the simulated one records its images and plays the host.
    std::shared_ptr<StatusItem> statusItem;
    // Whether the application presents itself as regular or accessory and the focus for its own
    // windows (main thread): _NET_ACTIVE_WINDOW on the real desktop; recorded on the simulated one.
    std::shared_ptr<ApplicationActivation> applicationActivation;
};

} // namespace dz
