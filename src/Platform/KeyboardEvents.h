// Synthetic key presses, in the original platform's vocabulary: virtual key codes (9 = "v",
// 36 = Return, 51 = Delete) and modifier flag bits.
//
//   if (!keyboard.isAnyKeyHeld())
//       bool posted = keyboard.postKey(9, KeyEventFlags::command);   // the paste shortcut
//
// Contract: postKey posts a key-down and then a key-up of the key, both with the flags, to the
// session's input, or posts nothing and answers false (an event could not be made).
// isAnyKeyHeld answers whether the user holds any key (a modifier too) down now: modifiers are
// shared with the user's keyboard, so a key held while a posted modifier is down becomes a
// shortcut. A keyboard that cannot tell answers false. Any thread.
#pragma once

#include <cstdint>

namespace dz {

namespace KeyEventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
} // namespace KeyEventFlags

namespace VirtualKey {
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t deleteKey = 51;
} // namespace VirtualKey

class KeyboardEvents {
public:
    virtual ~KeyboardEvents() = default;
    virtual bool postKey(std::uint16_t virtualKeyCode, std::uint64_t flags) = 0;
    [[nodiscard]] virtual bool isAnyKeyHeld() = 0;
};

} // namespace dz
