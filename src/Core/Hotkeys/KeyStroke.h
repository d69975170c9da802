// One key with its modifiers, as the shortcuts and the per-application send keys store it: the
// virtual key code of the original platform's keyboards (36 = Return, 9 = "v") and a small
// option set of modifiers.
//
//   const KeyStroke mailSend{2, KeyModifiers::command() | KeyModifiers::shift()};
//   if (KeyStroke{event.keyCode, KeyModifiers::fromEventFlags(event.flags)} == mailSend) { ... }
//
// Plain values, hashable, usable on any thread. Equality compares the key code and the
// modifiers.
#pragma once

#include "Platform/KeyboardEvents.h"

#include <QHashFunctions>

#include <cstdint>

namespace dz {

// An option set over an unsigned 8-bit raw value.
struct KeyModifiers {
    std::uint8_t rawValue = 0;

    static constexpr KeyModifiers control() { return {1}; }
    static constexpr KeyModifiers option() { return {2}; }
    static constexpr KeyModifiers command() { return {4}; }
    static constexpr KeyModifiers shift() { return {8}; }

    // The control, alternate, command and shift flags of a key event; every other flag is left out.
    [[nodiscard]] static constexpr KeyModifiers fromEventFlags(std::uint64_t flags) {
        KeyModifiers modifiers;
        if (flags & KeyEventFlags::control) {
            modifiers.insert(control());
        }
        if (flags & KeyEventFlags::option) {
            modifiers.insert(option());
        }
        if (flags & KeyEventFlags::command) {
            modifiers.insert(command());
        }
        if (flags & KeyEventFlags::shift) {
            modifiers.insert(shift());
        }
        return modifiers;
    }

    // The event flags that carry these modifiers (the inverse of fromEventFlags).
    [[nodiscard]] constexpr std::uint64_t eventFlags() const {
        return (contains(control()) ? KeyEventFlags::control : 0) | (contains(option()) ? KeyEventFlags::option : 0) |
               (contains(command()) ? KeyEventFlags::command : 0) | (contains(shift()) ? KeyEventFlags::shift : 0);
    }

    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    [[nodiscard]] constexpr bool contains(KeyModifiers member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    constexpr KeyModifiers &insert(KeyModifiers member) {
        rawValue = static_cast<std::uint8_t>(rawValue | member.rawValue);
        return *this;
    }
    constexpr KeyModifiers &remove(KeyModifiers member) {
        rawValue = static_cast<std::uint8_t>(rawValue & ~member.rawValue);
        return *this;
    }
    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
    }
    friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.rawValue & b.rawValue)};
    }
    friend bool operator==(const KeyModifiers &, const KeyModifiers &) = default;
    // Hidden friends: a namespace-level qHash would hide Qt's own from code in this namespace.
    friend size_t qHash(KeyModifiers modifiers, size_t seed = 0) noexcept { return ::qHash(modifiers.rawValue, seed); }
};

struct KeyStroke {
    std::uint16_t keyCode = 0;
    KeyModifiers modifiers;

    friend bool operator==(const KeyStroke &, const KeyStroke &) = default;
    friend size_t qHash(const KeyStroke &stroke, size_t seed = 0) noexcept {
        QtPrivate::QHashCombine combine;
        seed = combine(seed, stroke.keyCode);
        return combine(seed, stroke.modifiers.rawValue);
    }
};

} // namespace dz
