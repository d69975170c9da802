// The keyboard front of the application: installs the key routes (the key tap when the desktop
// allows it, else key-down monitors that cannot hold a key back, with a retry every 3 s), turns
// every key event into a stroke, routes it in the context the composition root builds, holds
// back what it routes and hands the command on in a later main-thread turn. It also keeps the
// send key that the send guard held, until the review card types it again or drops it.
//
//   HotkeyManager hotkeys({clock, *platform.keyTapPort, *platform.keyMonitors, *platform.accessibility,
//                          *platform.focusedElementProbe, *platform.distributedNotifications,
//                          *platform.keyboardLayout, *platform.workspace});
//   hotkeys.diagnosticLog = log;
//   hotkeys.context = [&] { return runtime.keyRoutingContext(); };
//   hotkeys.perform = [&](const KeyCommand &command) { runtime.perform(command); };
//   hotkeys.start();
//   hotkeys.contextChanged();        // whenever a field of the context may have changed
//   hotkeys.postHeldSendKey();       // "send anyway": typed again into the field it was held for
//
// Holding a key on a desktop whose tap holds only chosen keys (X11): the manager arms the tap
// with every stroke the router can route now, recomputed at most once per event-loop turn after
// contextChanged() and after the keyboard's map or layout changed, so ordinary typing is never
// held. While the tap runs, the layout's shortcut keys are read once per layout change it
// reports rather than for every ⌥⌘ stroke.
//
// Two things differ from a plain replay: a held send key is typed again only while the field it
// was held for is still focused (else it is dropped, "held_key.discarded" with reason
// "fieldNotFocused"), and rebuilding the routes keeps the held key; only stop() drops it.
//
// Main thread only. Every wait runs on the injected clock and ends with the manager.
#pragma once

#include "Core/Hotkeys/KeyCommand.h"
#include "Core/Hotkeys/KeyEventTap.h"
#include "Core/Hotkeys/KeyRoutingContext.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/AccessibilityAPI.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/FocusedElementProbe.h"
#include "Platform/KeyMonitors.h"
#include "Platform/KeyTapPort.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/Workspace.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class HotkeyManager final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        Clock &clock;                                  // the main thread's clock
        KeyTapPort &keyTap;
        KeyMonitors &monitors;
        AccessibilityAPI &accessibility;               // the trust check
        FocusedElementProbe &focusProbe;               // whether a held key's field still has the focus
        DistributedNotificationCenter &notifications;  // "com.apple.accessibility.api"
        const KeyboardLayout &layout;                  // the shortcut keys of the current layout
        Workspace &workspace;                          // the front application, for the log
    };

    // The field a held send key was held for.
    struct SendGuardTarget {
        AXElement element;
        std::int32_t processID = 0;
    };

    static constexpr Duration initialRetryInterval = std::chrono::seconds(3);
    static constexpr Duration rebuildDelay = std::chrono::milliseconds(500);
    static inline const QString subsystem = QStringLiteral("hotkeys");
    static inline const QString sendGuardSubsystem = QStringLiteral("send_guard");

    explicit HotkeyManager(Dependencies dependencies, QObject *parent = nullptr);
    ~HotkeyManager() override;

    // Installs the routes once; nothing while a tap or the monitors stand.
    void start();
    // Removes everything and drops a held key unposted.
    void stop();
    // Removes and reinstalls the routes; a held key stays held.
    void rebuildRoutes();
    void postHeldSendKey();
    void discardHeldSendKey();
    // A field of the routing context may have changed: the armed strokes are recomputed at the
    // next event-loop turn (once however often this is called meanwhile).
    void contextChanged();

    // ---- set by the composition root
    std::function<KeyRoutingContext()> context = [] { return KeyRoutingContext{}; };
    std::function<std::optional<SendGuardPolicy::Focus>()> sendGuardFocus = [] {
        return std::optional<SendGuardPolicy::Focus>();
    };
    // The session's field, asked when a send key is held.
    std::function<std::optional<SendGuardTarget>()> sendGuardTarget = [] { return std::optional<SendGuardTarget>(); };
    std::function<void(const KeyCommand &)> perform;
    std::function<void(KeyModifiers)> modifiersChanged;
    std::function<void(bool)> tapAvailabilityChanged;
    std::shared_ptr<DiagnosticLogStore> diagnosticLog;

    [[nodiscard]] bool isTapActive() const { return m_isTapActive; }
    [[nodiscard]] bool hasHeldSendKey() const { return m_heldSendKey.has_value(); }
    [[nodiscard]] bool hasMonitors() const { return m_globalMonitor || m_localMonitor; }
    [[nodiscard]] Duration retryInterval() const { return m_retryInterval; }
    // The strokes last armed on the tap.
    [[nodiscard]] QList<KeyStroke> armedStrokes() const { return m_armed; }

    // The tap's handler (true holds the key) and the monitors' (true: a command was dispatched).
    bool handle(KeyTapEventType type, const KeyTapEvent &event);
    bool route(KeyStroke stroke);
    // Logs "send.passed" when the stroke is the context's send key.
    void recordSendKeyPassed(KeyStroke stroke, const KeyRoutingContext &context, const std::optional<QString> &reason);

private:
    void dropHeldKeyPassedByTimeout(const KeyTapEvent &passed);

    struct HeldSendKey {
        KeyTapEvent event;
        std::optional<SendGuardTarget> target;
    };

    void startRoutes();
    bool startTap();
    void stopRoutes();
    void installMonitors();
    void removeMonitors();
    void observeAccessibilityChanges();
    void scheduleRebuild();
    void rearm();
    void intercept(const KeyCommand &command, KeyStroke stroke, const KeyTapEvent &event, const KeyRoutingContext &context);
    void dispatch(const KeyCommand &command);
    [[nodiscard]] KeyRoutingContext contextFor(KeyStroke stroke, bool canSwallow);
    [[nodiscard]] ShortcutKeys layoutShortcuts();
    [[nodiscard]] QString frontmostBundleIdentifier() const;
    [[nodiscard]] DiagnosticFields commandMetadata(const KeyCommand &command, KeyStroke stroke, const QString &route) const;
    void record(DiagnosticLogLevel level, const QString &subsystemName, const QString &name,
                const LazyDiagnosticFields &metadata = {}) const;
    static void cancel(std::optional<CancellationSource> &task);

    Clock &m_clock;
    KeyTapPort &m_keyTap;
    KeyMonitors &m_monitors;
    AccessibilityAPI &m_accessibility;
    FocusedElementProbe &m_focusProbe;
    DistributedNotificationCenter &m_notifications;
    const KeyboardLayout &m_layout;
    Workspace &m_workspace;

    std::unique_ptr<KeyEventTap> m_tap;
    std::optional<KeyMonitors::Token> m_globalMonitor;
    std::optional<KeyMonitors::Token> m_localMonitor;
    std::optional<CancellationSource> m_retryTask;
    Duration m_retryInterval = initialRetryInterval;
    std::optional<DistributedNotificationCenter::ObserverToken> m_accessibilityObserver;
    std::optional<CancellationSource> m_rebuildTask;
    std::optional<HeldSendKey> m_heldSendKey;
    bool m_isTapActive = false;
    QList<KeyStroke> m_armed;
    bool m_armScheduled = false;
    // The current layout's shortcuts, kept only while the tap runs: it reports every layout and
    // map change before the next key, so the keys stay exact without reading the layout (a
    // round trip to the X server) for every ⌥⌘ stroke.
    std::optional<ShortcutKeys> m_layoutShortcuts;
    QSet<KeyStroke> m_unarmedLogged;
};

} // namespace dz
