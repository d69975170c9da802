// The X11 side of the real desktop, through one XCB connection of our own: the active window's
// process, the X properties that name an application, and synthetic keys through XTest.
//
//   auto x11 = X11Desktop::connect();                    // nullptr without DISPLAY
//   std::optional<std::int32_t> pid = x11->activeWindowProcessID();
//   XTestKeyboardEvents keys(x11);
//   keys.postKey(VirtualKey::v, KeyEventFlags::command); // Control+V down and up
//
// Keys keep the original platform's vocabulary: its ANSI virtual key codes are translated to
// evdev codes (X key code = evdev + 8), Command and Control both press Control, Option presses
// Alt; modifiers go down around the key and up after it. Nothing is sent unless every key of
// the press resolves.
//
// Thread safety: XCB connections may be used from any thread; the connection lives as long as
// the last holder of the shared pointer.
#pragma once

#include "Platform/KeyboardEvents.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace dz {

// The evdev code of an original virtual key code; nothing for a key without a counterpart.
[[nodiscard]] std::optional<std::uint8_t> evdevKeyCode(std::uint16_t virtualKeyCode);
// The evdev codes of the modifiers in `flags`, in press order; nothing when a flag bit is not a
// modifier this desktop can press.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> evdevModifierCodes(std::uint64_t flags);

class X11Desktop {
public:
    // Nothing when DISPLAY is unset or the display cannot be opened.
    static std::shared_ptr<X11Desktop> connect();
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    // _NET_WM_PID of _NET_ACTIVE_WINDOW.
    [[nodiscard]] std::optional<std::int32_t> activeWindowProcessID() const;
    // The top-level windows of a process (_NET_CLIENT_LIST filtered by _NET_WM_PID).
    [[nodiscard]] std::vector<std::uint32_t> windowsOfProcess(std::int32_t processID) const;
    // A text property of a window (UTF8_STRING or STRING); empty when absent.
    [[nodiscard]] QByteArray property(std::uint32_t window, const char *name) const;
    // The class half of WM_CLASS ("instance\0class\0").
    [[nodiscard]] QString windowClass(std::uint32_t window) const;

    // Presses the keys (evdev codes) down in order and releases them in reverse; false when
    // XTest is missing or a request fails.
    bool pressChord(const std::vector<std::uint8_t> &evdevCodes);
    // Whether any key of the core keyboard is down now (QueryKeymap); false when the server
    // does not answer.
    [[nodiscard]] bool isAnyKeyHeld() const;

private:
    explicit X11Desktop(xcb_connection_t *connection, std::uint32_t root);
    [[nodiscard]] std::uint32_t atom(const char *name) const;

    xcb_connection_t *m_connection;
    std::uint32_t m_root;
    // An atom names the same thing for the server's lifetime: asked for once.
    mutable QMutex m_atomsMutex;
    mutable QHash<QByteArray, std::uint32_t> m_atoms;
};

class XTestKeyboardEvents final : public KeyboardEvents {
public:
    explicit XTestKeyboardEvents(std::shared_ptr<X11Desktop> desktop) : m_desktop(std::move(desktop)) {}
    bool postKey(std::uint16_t virtualKeyCode, std::uint64_t flags) override;
    [[nodiscard]] bool isAnyKeyHeld() override { return m_desktop && m_desktop->isAnyKeyHeld(); }

private:
    std::shared_ptr<X11Desktop> m_desktop;
};

} // namespace dz
