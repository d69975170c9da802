// The state in which one key stroke is judged, and the three global shortcuts it carries.
//
//   KeyRoutingContext context;                         // every flag false, default shortcuts
//   context.isActiveInField = true;
//   context.shortcuts = ShortcutKeys::currentLayout(layout);   // ⌥⌘ with the keys of "." "r" "p"
//
// Plain values, any thread; currentLayout() reads the layout on the main thread.
#pragma once

#include "Core/Hotkeys/KeyStroke.h"
#include "Core/Hotkeys/SendGuardPolicy.h"
#include "Platform/KeyboardLayout.h"

#include <optional>

namespace dz {

namespace VirtualKey {
inline constexpr std::uint16_t d = 2;
inline constexpr std::uint16_t r = 15;
inline constexpr std::uint16_t p = 35;
inline constexpr std::uint16_t period = 47;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
} // namespace VirtualKey

struct ShortcutKeys {
    static constexpr KeyModifiers optionCommand = KeyModifiers::option() | KeyModifiers::command();

    KeyStroke review{VirtualKey::period, optionCommand};
    KeyStroke rewrite{VirtualKey::r, optionCommand};
    KeyStroke togglePause{VirtualKey::p, optionCommand};

    // The keys that type ".", "r" and "p" on the current layout, with ⌥⌘; with ⌥⌘⇧ where the
    // character needs Shift there; the ANSI key with ⌥⌘ where no key types it. Nothing is
    // cached: each call reads the layout again.
    [[nodiscard]] static ShortcutKeys currentLayout(const KeyboardLayout &layout);

    friend bool operator==(const ShortcutKeys &, const ShortcutKeys &) = default;
};

struct KeyRoutingContext {
    bool canSwallow = false;      // the route that delivered the stroke can hold it back
    bool isCardReviewing = false;
    bool isPeekVisible = false;   // the review card shows the send-guard notice
    std::optional<SendGuardPolicy::Input> sendGuard;
    bool isActiveInField = false;
    bool isPaused = false;
    bool isCardVisible = false;
    ShortcutKeys shortcuts;

    friend bool operator==(const KeyRoutingContext &, const KeyRoutingContext &) = default;
};

} // namespace dz
