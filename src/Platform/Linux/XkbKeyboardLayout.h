// The session's keyboard layouts read from the X server through xkbcommon-x11: which key types
// a character, as the original virtual key code (the key's position, 9 = the "v" key on ANSI).
//
//   auto layout = XkbKeyboardLayout::connect();                    // nullptr without XKB
//   std::optional<std::uint16_t> paste = layout->keyCode(u'v', std::nullopt, false);   // 9 on "us"
//
// An input source is named by its XKB layout name ("English (US)", "German"); nothing names the
// layout in effect now. The key map is read anew on every call, so a layout switched a moment
// ago counts. A key types the character when the keysym of the level that Shift alone (or no
// modifier) selects is the character's keysym. Main thread (any thread works: the connection
// is this object's own).
#pragma once

#include "Platform/KeyboardLayout.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace dz {

namespace xkb {

// The virtual key code of the key that types `character` in layout `layout` of `keymap`, with
// or without Shift; nothing when no key of that layout does, or the key has no original code.
[[nodiscard]] std::optional<std::uint16_t> keyCodeInKeymap(xkb_keymap *keymap, std::uint32_t layout, char32_t character,
                                                           bool shift);
// The same for a layout compiled from its XKB names ("us", "de", "fr", "ru"; evdev rules),
// without a display: how the lookup reads the layouts users have.
[[nodiscard]] std::optional<std::uint16_t> keyCodeInNamedLayout(const QString &layout, char32_t character, bool shift);
// The original virtual key code of an evdev key code.
[[nodiscard]] std::optional<std::uint16_t> virtualKeyCode(std::uint32_t evdevCode);

} // namespace xkb

class XkbKeyboardLayout final : public KeyboardLayout {
public:
    // Nothing when DISPLAY is unset, the display cannot be opened or has no XKB.
    static std::shared_ptr<XkbKeyboardLayout> connect();
    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout &) = delete;
    XkbKeyboardLayout &operator=(const XkbKeyboardLayout &) = delete;

    [[nodiscard]] std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &inputSource,
                                                       bool shift) const override;

private:
    XkbKeyboardLayout(xcb_connection_t *connection, xkb_context *context, std::int32_t device);

    xcb_connection_t *m_connection;
    xkb_context *m_context;
    std::int32_t m_device;
};

} // namespace dz
