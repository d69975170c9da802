// The simulated user's keyboard: keys a test or the demo presses pass the session's key tap
// (which may hold them back), then the key-down monitors, and reach the application in front,
// which records them. It is the simulated desktop's KeyTapPort, KeyMonitors and
// InputMethodState at once.
//
//   SimulatedKeyboardInput keyboard(desktop->sharedAccessibility(), workspace);
//   auto tap = keyboard.createTap({.event = handler});     // refused while the desktop is untrusted
//   bool reached = keyboard.pressKey(36);                   // Return: the handler decides first
//   keyboard.receivedKeys();                                // what the front application got
//   keyboard.disableTap(KeyTapEventType::tapDisabledByTimeout);
//   keyboard.setComposing(true);                            // a kana mode is on
//
// Like the original platform's tap, a simulated tap sees every key-down unless the test asks it
// to see only the armed strokes (as the X11 tap does). A posted event goes through the taps
// (with its user data) and, for a key-down, on to the front application. Keys reach the local
// monitors while this application is active, the global ones otherwise.
//
// Main thread only: a tap's handler runs inside pressKey, as the real one runs while the key
// waits.
#pragma once

#include "Platform/AccessibilityAPI.h"
#include "Platform/InputMethodState.h"
#include "Platform/KeyMonitors.h"
#include "Platform/KeyTapPort.h"
#include "Platform/Workspace.h"

#include <QList>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class SimulatedKeyboardInput final : public KeyTapPort, public KeyMonitors, public InputMethodState {
public:
    // A key-down that reached an application: the front one, or this application's own windows.
    struct ReceivedKey {
        std::optional<std::int32_t> processID; // the front application; absent: none, or this one
        bool ownApplication = false;           // this application's own windows had the key
        KeyTapEvent event;
        friend bool operator==(const ReceivedKey &, const ReceivedKey &) = default;
    };

    SimulatedKeyboardInput(std::shared_ptr<AccessibilityAPI> accessibility, std::shared_ptr<Workspace> workspace);
    ~SimulatedKeyboardInput() override;
    SimulatedKeyboardInput(const SimulatedKeyboardInput &) = delete;
    SimulatedKeyboardInput &operator=(const SimulatedKeyboardInput &) = delete;

    // KeyTapPort
    std::unique_ptr<Tap> createTap(Callbacks callbacks) override;
    bool postEvent(const KeyTapEvent &event) override;
    // KeyMonitors
    std::optional<Token> addGlobalKeyDownMonitor(std::function<void(const KeyTapEvent &)> handler) override;
    std::optional<Token> addLocalKeyDownMonitor(std::function<bool(const KeyTapEvent &)> handler) override;
    void removeMonitor(Token token) override;
    // InputMethodState
    bool isComposingInputSource() override;

    // ---- the user
    // A key-down; true when it reached an application.
    bool pressKey(std::uint16_t keyCode, std::uint64_t flags = 0, bool autorepeat = false);
    // The modifiers held now changed (a flagsChanged through the taps).
    void changeModifiers(std::uint64_t flags);
    void setComposing(bool composing);
    // The keyboard's layout or map changed: every tap's keyboardChanged runs.
    void changeKeyboard();

    // ---- faults and switches
    // The desktop disables every enabled tap and tells it so; a time-out names the key that
    // was passed meanwhile (`passed`, the type aside).
    void disableTap(KeyTapEventType reason, const KeyTapEvent &passed = {});
    void setTapCreationRefused(bool refused);
    void setSeesOnlyArmedStrokes(bool only);
    // Strokes another client holds: arm answers them as refused and never sees them.
    void setHeldElsewhere(const QSet<KeyTapStroke> &strokes);
    void setMonitorInstallFails(bool fails);

    // ---- what happened
    [[nodiscard]] QList<ReceivedKey> receivedKeys() const;
    void clearReceivedKeys();
    // Called as each key reaches an application, before pressKey or postEvent returns (what the
    // application sees at that moment, e.g. its field's text); empty: none.
    void setReceiver(std::function<void(const ReceivedKey &)> receiver);
    // Every event postEvent was given, in order.
    [[nodiscard]] QList<KeyTapEvent> postedEvents() const;
    [[nodiscard]] int liveTapCount() const;
    [[nodiscard]] int tapsCreated() const;
    [[nodiscard]] bool isTapEnabled() const;
    // The armed strokes of the newest live tap, and how often any tap was armed.
    [[nodiscard]] QSet<KeyTapStroke> armedStrokes() const;
    [[nodiscard]] int armCount() const;
    [[nodiscard]] int globalMonitorCount() const;
    [[nodiscard]] int localMonitorCount() const;

    struct State;

private:
    bool deliver(const KeyTapEvent &event);

    std::shared_ptr<AccessibilityAPI> m_accessibility;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<State> m_state;
};

} // namespace dz
