/*
 * Converts key codes and modifier bits between X and the original platform, and turns raw event
 * bytes into plain structs. Apart from the keypad Enter, key codes go through evdevKeyCode in both
 * directions, so one table decides what xKeyCode and virtualKey answer. Each decoder checks size
 * and type, copies fields from fixed byte offsets, and returns nothing on a mismatch. The
 * functions keep no state between calls.
 */
#include "Platform/Linux/X11KeyTables.h"

#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11Desktop.h"

#include <QLoggingCategory>

#include <linux/input-event-codes.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcX11Keys, "dz.platform.x11.keys")

namespace dz::x11keys {

namespace {

// X key codes of the evdev key map are the evdev codes plus 8.
constexpr std::uint16_t kXKeyCodeOffset = 8;
// The original platform's keypad Enter; the landed key table stops at the arrows.
constexpr std::uint16_t kKeypadEnter = 76;

constexpr std::uint8_t kKeyPress = 2;
constexpr std::uint8_t kKeyRelease = 3;
constexpr std::uint8_t kGenericEvent = 35;
constexpr std::uint16_t kRawKeyPress = 13;
constexpr std::uint16_t kRawKeyRelease = 14;
constexpr std::uint8_t kSentByClient = 0x80;

// Copying avoids unaligned access into the byte buffer. There is no bounds check: the caller must
// have checked the size.
template <typename T>
T read(std::span<const std::byte> bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

// State 0x07 (Shift, Lock and Control) gives shift and command; Lock has no branch and drops out,
// so stateFromFlags turns that back into 0x05.
std::uint64_t flagsFromState(std::uint32_t state) {
    std::uint64_t flags = 0;
    if (state & shiftMask) {
        flags |= KeyEventFlags::shift;
    }
    if (state & controlMask) {
        flags |= KeyEventFlags::command;
    }
    if (state & mod1Mask) {
        flags |= KeyEventFlags::option;
    }
    if (state & mod4Mask) {
        flags |= KeyEventFlags::control;
    }
    return flags;
}

std::uint16_t stateFromFlags(std::uint64_t flags) {
    std::uint16_t state = 0;
    if (flags & KeyEventFlags::shift) {
        state |= shiftMask;
    }
    if (flags & KeyEventFlags::command) {
        state |= controlMask;
    }
    if (flags & KeyEventFlags::option) {
        state |= mod1Mask;
    }
    if (flags & KeyEventFlags::control) {
        state |= mod4Mask;
    }
    return state;
}

std::optional<std::uint8_t> xKeyCode(std::uint16_t virtualKeyCode) {
    if (virtualKeyCode == kKeypadEnter) {
        return std::uint8_t(KEY_KPENTER + kXKeyCodeOffset);
    }
    const auto evdev = evdevKeyCode(virtualKeyCode);
    // The sum is an int, so it can't wrap: evdev 247 gives 255 and passes, 248 gives 256 and is
    // refused.
    if (!evdev || *evdev + kXKeyCodeOffset > 0xFF) {
        return std::nullopt;
    }
    return std::uint8_t(*evdev + kXKeyCodeOffset);
}

std::optional<std::uint16_t> virtualKey(std::uint8_t code) {
    // Lower codes would wrap around when the offset is taken off into an unsigned value.
    if (code < kXKeyCodeOffset) {
        return std::nullopt;
    }
    const std::uint16_t evdev = code - kXKeyCodeOffset;
    if (evdev == KEY_KPENTER) {
        return kKeypadEnter;
    }
    // The original codes run below 0x80.
    for (std::uint16_t key = 0; key < 0x80; ++key) {
        // Searching the forward table spares a second one that could drift from it. The lowest
        // virtual key wins if two share an evdev code.
        if (const auto candidate = evdevKeyCode(key); candidate && *candidate == evdev) {
            return key;
        }
    }
    return std::nullopt;
}

// With Control and Alt (12) and NumLock on 16 the result is 12, 14, 28 and 30; with a NumLock mask
// of 0 it is 12, 14, 12 and 14.
std::array<std::uint16_t, 4> lockVariants(std::uint16_t modifiers, std::uint16_t numLockMask) {
    return {modifiers, std::uint16_t(modifiers | lockMask), std::uint16_t(modifiers | numLockMask),
            std::uint16_t(modifiers | lockMask | numLockMask)};
}

std::optional<KeyEvent> decodeKeyEvent(std::span<const std::byte> bytes) {
    if (bytes.size() < 32) {
        qCDebug(lcX11Keys) << "a key event shorter than 32 bytes is dropped";
        return std::nullopt;
    }
    const auto responseType = read<std::uint8_t>(bytes, 0);
    const std::uint8_t type = responseType & 0x7F;
    // A first byte of 0x82 reads as a key press once masked, but its top bit shows that a client
    // sent it.
    if ((type != kKeyPress && type != kKeyRelease) || (responseType & kSentByClient)) {
        qCDebug(lcX11Keys) << "not a key event of the server: dropped";
        return std::nullopt;
    }
    KeyEvent event;
    event.press = type == kKeyPress;
    event.keycode = read<std::uint8_t>(bytes, 1);
    event.time = read<std::uint32_t>(bytes, 4);
    event.root = read<std::uint32_t>(bytes, 8);
    event.state = read<std::uint16_t>(bytes, 28);
    if (event.keycode < kXKeyCodeOffset) {
        qCDebug(lcX11Keys) << "a key event without a key is dropped";
        return std::nullopt;
    }
    return event;
}

std::optional<XkbEvent> decodeXkbEvent(std::span<const std::byte> bytes, std::uint8_t xkbFirstEvent) {
    // A first event of 0 is refused because X errors carry 0 in that byte and would match.
    if (bytes.size() < 32 || (read<std::uint8_t>(bytes, 0) & 0x7F) != xkbFirstEvent || xkbFirstEvent == 0) {
        qCDebug(lcX11Keys) << "not an XKB event: dropped";
        return std::nullopt;
    }
    // Another client could send a state change to fake the modifiers the user holds.
    if (read<std::uint8_t>(bytes, 0) & kSentByClient) {
        qCDebug(lcX11Keys) << "an XKB event sent by a client is dropped";
        return std::nullopt;
    }
    XkbEvent event;
    switch (read<std::uint8_t>(bytes, 1)) {
    case 0:
        event.kind = XkbEvent::Kind::newKeyboard;
        break;
    case 1:
        event.kind = XkbEvent::Kind::map;
        break;
    case 2: {
        event.kind = XkbEvent::Kind::state;
        event.mods = read<std::uint8_t>(bytes, 9);
        event.group = read<std::uint8_t>(bytes, 13);
        const auto changed = read<std::uint16_t>(bytes, 26);
        event.modifiersChanged = (changed & 0x0F) != 0; // state, base, latched, locked modifiers
        event.groupChanged = (changed & 0xF0) != 0;     // state, base, latched, locked group
        break;
    }
    // An unlisted kind is still a valid event, so it gets a value and not the empty answer given
    // to malformed bytes.
    default:
        event.kind = XkbEvent::Kind::other;
        break;
    }
    return event;
}

std::optional<RawKeyEvent> decodeRawKeyEvent(std::span<const std::byte> bytes, std::uint8_t xinputOpcode) {
    // The first byte is compared unmasked, so a client-sent event (35 + 128 = 163) fails too.
    if (bytes.size() < 32 || read<std::uint8_t>(bytes, 0) != kGenericEvent || read<std::uint8_t>(bytes, 1) != xinputOpcode) {
        qCDebug(lcX11Keys) << "not an XInput2 event: dropped";
        return std::nullopt;
    }
    // The length counts 4-byte words. With 68 bytes, (68 - 36) / 4 = 8, so a length of 8 passes
    // and 9 is dropped. Dividing the size avoids the overflow that multiplying a huge length could
    // cause, and the test for 36 bytes must come before the subtraction.
    const auto length = read<std::uint32_t>(bytes, 4);
    const auto eventType = read<std::uint16_t>(bytes, 8);
    const auto valuators = read<std::uint16_t>(bytes, 22);
    // The declared rest (after the 32 bytes and the full sequence) must be there.
    if ((eventType != kRawKeyPress && eventType != kRawKeyRelease) || valuators > length ||
        bytes.size() < 36 || (bytes.size() - 36) / 4 < length) {
        qCDebug(lcX11Keys) << "not a well-formed raw key event: dropped";
        return std::nullopt;
    }
    RawKeyEvent event;
    event.press = eventType == kRawKeyPress;
    event.deviceID = read<std::uint16_t>(bytes, 10);
    event.time = read<std::uint32_t>(bytes, 12);
    event.keycode = read<std::uint32_t>(bytes, 16);
    event.sourceID = read<std::uint16_t>(bytes, 20);
    event.flags = read<std::uint32_t>(bytes, 24);
    // The field has 32 bits. Holding it to 8 through 255 lets callers narrow it to a byte without
    // loss.
    if (event.keycode < kXKeyCodeOffset || event.keycode > 0xFF) {
        qCDebug(lcX11Keys) << "a raw key event without a key is dropped";
        return std::nullopt;
    }
    return event;
}

} // namespace dz::x11keys
