// The X11 edge of the keyboard layer, as pure functions: which original modifier each X
// modifier stands for, the X key codes of the original virtual key codes, the lock variants a
// passive grab is placed for, and strict decoders of the X events the key tap and the key
// monitors read (core key events, XKB state and map events, raw XInput2 key events).
//
//   std::uint64_t flags = x11keys::flagsFromState(event.state);        // Control -> command
//   std::optional<std::uint8_t> key = x11keys::xKeyCode(36);           // 36 (evdev ENTER + 8)
//   auto decoded = x11keys::decodeKeyEvent(bytes);                     // nothing when malformed
//
// The modifier table: Control reads as Command, Alt (Mod1) as Option, Super (Mod4) as Control,
// Shift as Shift; Lock, NumLock and the other modifiers are ignored. So the shortcuts that the
// original platform holds with Option-Command are pressed with Ctrl+Alt here, as the paste
// presses Ctrl for Command, and the review card's Control-Option keys with Super+Alt.
//
// A decoder answers nothing for anything malformed (short, of another type, sent by a client
// rather than the server) and writes one debug line; it never reads past the bytes given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dz::x11keys {

inline constexpr std::uint16_t shiftMask = 1 << 0;
inline constexpr std::uint16_t lockMask = 1 << 1;
inline constexpr std::uint16_t controlMask = 1 << 2;
inline constexpr std::uint16_t mod1Mask = 1 << 3;
inline constexpr std::uint16_t mod2Mask = 1 << 4;
inline constexpr std::uint16_t mod4Mask = 1 << 6;
// The X modifiers that carry an original modifier.
inline constexpr std::uint16_t mappedModifiers = shiftMask | controlMask | mod1Mask | mod4Mask;

// The original modifier flags of an X modifier state.
[[nodiscard]] std::uint64_t flagsFromState(std::uint32_t state);
// The X modifier state of the original modifier flags (the other flag bits are dropped).
[[nodiscard]] std::uint16_t stateFromFlags(std::uint64_t flags);

// The X key code of a virtual key code (evdev code + 8, keypad Enter included); nothing for a
// key without one.
[[nodiscard]] std::optional<std::uint8_t> xKeyCode(std::uint16_t virtualKey);
// The virtual key code of an X key code.
[[nodiscard]] std::optional<std::uint16_t> virtualKey(std::uint8_t xKeyCode);

// `modifiers` with each combination of Lock and NumLock, so a grab holds whatever locks are on.
// A NumLock mask of 0 (no key carries it) gives duplicates, which the caller skips.
[[nodiscard]] std::array<std::uint16_t, 4> lockVariants(std::uint16_t modifiers, std::uint16_t numLockMask);

// A core KeyPress or KeyRelease (the 32 bytes of the event).
struct KeyEvent {
    bool press = true;
    std::uint8_t keycode = 0;
    std::uint16_t state = 0;
    std::uint32_t time = 0;
    std::uint32_t root = 0;
};
[[nodiscard]] std::optional<KeyEvent> decodeKeyEvent(std::span<const std::byte> bytes);

// An XKB event (its type byte is the extension's first event): which kind, and for a state
// change the modifiers now in effect and whether they or the group changed.
struct XkbEvent {
    enum class Kind { newKeyboard, map, state, other };
    Kind kind = Kind::other;
    std::uint8_t mods = 0;      // effective core modifiers (state only)
    std::uint8_t group = 0;     // effective group (state only)
    bool modifiersChanged = false;
    bool groupChanged = false;
};
[[nodiscard]] std::optional<XkbEvent> decodeXkbEvent(std::span<const std::byte> bytes, std::uint8_t xkbFirstEvent);

// A raw XInput2 key press or release (the generic event as XCB hands it over: the 32 bytes of
// the event, the full sequence, then `length` words).
struct RawKeyEvent {
    bool press = true;
    std::uint16_t deviceID = 0;
    std::uint16_t sourceID = 0;
    std::uint32_t keycode = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
};
[[nodiscard]] std::optional<RawKeyEvent> decodeRawKeyEvent(std::span<const std::byte> bytes, std::uint8_t xinputOpcode);

} // namespace dz::x11keys
