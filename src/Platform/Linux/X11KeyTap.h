// The key tap of an X11 session. X11 lets a client see a key before the focused window only
// through a grab, so the tap holds exactly the armed strokes: a synchronous passive grab
// (GrabKey, keyboard mode Sync) on the root window for each, placed for every combination of
// Lock and NumLock, on a connection of the tap's own that a thread of its own reads.
//
//   auto port = X11KeyTapPort::connect([ax] { return ax->isProcessTrusted(); });   // nullptr without X11
//   auto tap = port->createTap({.event = handler});   // refused while the accessibility bus is off
//   tap->arm({{36, 0}});                              // Return is grabbed; other keys never reach us
//
// A grabbed press freezes the keyboard until the tap answers. The thread hands the key to the
// handler on the main thread and waits for its answer: pass is AllowEvents(ReplayKeyboard), which
// delivers the press to the focused window as if there were no grab (order kept, nothing
// synthetic); hold is AllowEvents(SyncKeyboard), after which every further key event until the
// grabbed key is released comes to the tap and is decided again (a second press of a held key
// is a repeat: detectable auto-repeat is on for this connection). A release whose press was held
// is held too; any other release is passed. When the main thread has not answered within the
// answer time-out (250 ms), the thread passes the key itself and delivers tapDisabledByTimeout:
// a busy main thread never freezes the user's keyboard longer. X11 has no disabling by user
// input.
//
// The own marker: XTest events carry no user data, so postEvent of a key-down with user data
// registers a pending replay (the X key code and its modifiers, for 250 ms) and presses the key
// with the held event's own X modifiers (those not already down); a grabbed press that matches a
// pending replay is passed at once, without the handler.
//
// Modifier changes come from XKB state events (flagsChanged, never held; only when the mapped
// modifiers changed); a layout switch, a new key map or keyboard make the thread re-place the
// grabs (NumLock may have moved) and then call keyboardChanged on the main thread. A grab that
// another client holds (BadAccess) leaves that stroke unarmed: arm answers it.
//
// Create taps on the main thread; the callbacks run there.
#pragma once

#include "Platform/KeyTapPort.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct xcb_connection_t;

namespace dz {

namespace x11keys {
class PendingReplays;
}

class X11KeyTapPort final : public KeyTapPort {
public:
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{250};
    static constexpr std::chrono::milliseconds replayLifetime{250};

    // Nothing when DISPLAY is unset, the display cannot be opened or lacks XKB or XTest.
    // `isAccessibilityEnabled` is the session's accessibility switch: no tap while it is off.
    static std::shared_ptr<X11KeyTapPort> connect(std::function<bool()> isAccessibilityEnabled,
                                                  std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);
    ~X11KeyTapPort() override;
    X11KeyTapPort(const X11KeyTapPort &) = delete;
    X11KeyTapPort &operator=(const X11KeyTapPort &) = delete;

    std::unique_ptr<Tap> createTap(Callbacks callbacks) override;
    bool postEvent(const KeyTapEvent &event) override;

private:
    X11KeyTapPort(xcb_connection_t *post, std::uint32_t root, std::function<bool()> isAccessibilityEnabled,
                  std::chrono::milliseconds answerTimeout);

    xcb_connection_t *m_post;
    std::uint32_t m_root;
    std::function<bool()> m_isAccessibilityEnabled;
    std::chrono::milliseconds m_answerTimeout;
    std::shared_ptr<x11keys::PendingReplays> m_replays;
    // The modifier keys the last posted key-down pressed, for its key-up to release.
    std::mutex m_pressedMutex;
    std::vector<std::uint8_t> m_pressedModifiers;
};

} // namespace dz
