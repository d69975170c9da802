/*
 * Finds the key that types a character by searching a compiled XKB keymap. connect() opens a
 * private X connection and looks up the core keyboard; each keyCode() call then compiles that
 * device's current keymap, settles on one layout index and hands both to keyCodeInKeymap(). That
 * search walks keys and their levels and translates a hit through virtualKeyCode().
 * keyCodeInNamedLayout() enters the same search with a keymap compiled from names, so it needs no
 * X server.
 */
#include "Platform/Linux/XkbKeyboardLayout.h"

#include "Platform/Linux/X11Desktop.h"

#include <QLoggingCategory>
#include <QString>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>

Q_LOGGING_CATEGORY(lcXkb, "dz.platform.xkb")

namespace dz {

namespace xkb {

// X key codes of the evdev key map are the evdev codes plus 8.
constexpr std::uint32_t kXKeyCodeOffset = 8;

// Inverts evdevKeyCode() by trying each virtual key in ascending order, so the lowest one wins if
// several share an evdev code.
std::optional<std::uint16_t> virtualKeyCode(std::uint32_t evdevCode) {
    // The original codes run below 0x80; the key table lives with the XTest keyboard.
    for (std::uint16_t virtualKey = 0; virtualKey < 0x80; ++virtualKey) {
        if (const auto evdev = evdevKeyCode(virtualKey); evdev && *evdev == evdevCode) {
            return virtualKey;
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyCodeInKeymap(xkb_keymap *keymap, std::uint32_t layout, char32_t character,
                                             bool shift) {
    // keyCodeInNamedLayout() passes its keymap on unchecked, so a failed compile ends here as
    // null.
    if (!keymap || layout >= xkb_keymap_num_layouts(keymap)) {
        return std::nullopt;
    }
    const xkb_keysym_t wanted = xkb_utf32_to_keysym(character);
    if (wanted == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // The mask has just the Shift bit set, for example 1 when Shift has index 0. Without Shift it
    // is 0, which matches a level reached with no modifier held.
    const xkb_mod_mask_t wantedMods = shift && shiftIndex != XKB_MOD_INVALID ? xkb_mod_mask_t(1) << shiftIndex : 0;
    if (shift && shiftIndex == XKB_MOD_INVALID) {
        return std::nullopt;
    }
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            // The count is tested first because syms is only worth reading when the level has
            // exactly one keysym; levels with none or several are skipped.
            if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms) != 1 || syms[0] != wanted) {
                continue;
            }
            std::array<xkb_mod_mask_t, 16> masks{};
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap, key, layout, level, masks.data(), masks.size());
            bool reached = false;
            for (std::size_t i = 0; i < count && !reached; ++i) {
                // Equality, not a bit test: a level that needs Shift together with another
                // modifier must not count as reached by Shift alone.
                reached = masks[i] == wantedMods;
            }
            // Key codes are unsigned, so subtracting the offset from a code below 8 would wrap to
            // a huge number.
            if (!reached || key < kXKeyCodeOffset) {
                continue;
            }
            // On "us", "v" sits at X key code 55: 55 - 8 = 47, which translates to 9. A matching
            // key without a virtual code does not end the search, since a later key may type the
            // character too.
            if (const auto virtualKey = virtualKeyCode(key - kXKeyCodeOffset)) {
                return virtualKey;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyCodeInNamedLayout(const QString &layout, char32_t character, bool shift) {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                             &xkb_context_unref);
    if (!context) {
        return std::nullopt;
    }
    const QByteArray name = layout.toUtf8();
    const xkb_rule_names names{"evdev", "pc105", name.constData(), "", ""};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    return keyCodeInKeymap(keymap.get(), 0, character, shift);
}

} // namespace xkb

std::shared_ptr<XkbKeyboardLayout> XkbKeyboardLayout::connect() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return nullptr;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() reports failure through a connection object in an error state, which still has
    // to be disconnected to be freed.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    const int ok = xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                               XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                               nullptr);
    // -1 stands for a missing extension as well as a missing device, so both leave the context
    // null and share the cleanup below.
    const std::int32_t device = ok ? xkb_x11_get_core_keyboard_device_id(connection) : -1;
    xkb_context *context = device >= 0 ? xkb_context_new(XKB_CONTEXT_NO_FLAGS) : nullptr;
    if (!context) {
        qCInfo(lcXkb) << "the X server's keyboard layouts cannot be read";
        xcb_disconnect(connection);
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot call it. From here the object owns
    // the connection and the context.
    return std::shared_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(connection, context, device));
}

XkbKeyboardLayout::XkbKeyboardLayout(xcb_connection_t *connection, xkb_context *context, std::int32_t device)
    : m_connection(connection), m_context(context), m_device(device) {}

XkbKeyboardLayout::~XkbKeyboardLayout() {
    xkb_context_unref(m_context);
    xcb_disconnect(m_connection);
}

std::optional<std::uint16_t> XkbKeyboardLayout::keyCode(QChar character, const std::optional<QString> &inputSource,
                                                        bool shift) const {
    // A QChar is one UTF-16 unit, and half of a surrogate pair is no character to look up.
    if (character.isSurrogate()) {
        return std::nullopt;
    }
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) {
        return std::nullopt;
    }
    // Stays invalid when no layout bears the requested name or the keyboard state cannot be read;
    // either way the answer is nothing, not a guess at layout 0.
    xkb_layout_index_t layout = XKB_LAYOUT_INVALID;
    if (inputSource) {
        for (xkb_layout_index_t index = 0; index < xkb_keymap_num_layouts(keymap.get()); ++index) {
            const char *name = xkb_keymap_layout_get_name(keymap.get(), index);
            if (name && QString::fromUtf8(name) == *inputSource) {
                layout = index;
                break;
            }
        }
    } else {
        const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
            xkb_x11_state_new_from_device(keymap.get(), m_connection, m_device), &xkb_state_unref);
        if (state) {
            // The effective layout combines the base, latched and locked ones, so a layout held
            // only for the moment counts as well.
            layout = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
        }
    }
    if (layout == XKB_LAYOUT_INVALID) {
        return std::nullopt;
    }
    return xkb::keyCodeInKeymap(keymap.get(), layout, char32_t(character.unicode()), shift);
}

} // namespace dz
