// The routing table: which command a key stroke means in a context, and which strokes a key
// tap that holds only chosen keys must hold so that every routed stroke reaches the router.
//
//   std::optional<KeyCommand> command = KeyRouter::command({36, {}}, context);
//   QList<KeyStroke> armed = KeyRouter::armedStrokes(context);   // what can route now
//
// Pure; any thread.
#pragma once

#include "Core/Hotkeys/KeyCommand.h"
#include "Core/Hotkeys/KeyRoutingContext.h"

#include <QList>

#include <optional>

namespace dz {

struct KeyRouter {
    KeyRouter() = delete;

    [[nodiscard]] static std::optional<KeyCommand> command(KeyStroke stroke, const KeyRoutingContext &context);

    // Every stroke that routes to a command in the context on a route that can swallow it,
    // with the context's shortcuts standing for the layout's. Found among the finite set of
    // strokes the table names (candidateStrokes), so a stroke outside it never routes.
    [[nodiscard]] static QList<KeyStroke> armedStrokes(KeyRoutingContext context);
    [[nodiscard]] static QList<KeyStroke> candidateStrokes(const KeyRoutingContext &context);

    // Return and keypad Enter are one key to the table.
    [[nodiscard]] static constexpr bool isReturn(std::uint16_t keyCode) {
        return keyCode == VirtualKey::returnKey || keyCode == VirtualKey::keypadEnter;
    }
    // Whether the stroke is the send key (either Return key stands for the other).
    [[nodiscard]] static bool matchesSendKey(KeyStroke stroke, KeyStroke sendKey);
};

} // namespace dz
