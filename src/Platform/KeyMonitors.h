// Key-down monitors, for when the key tap is refused: a global one that sees keys going to
// other applications but can never hold them back, and a local one for keys going to this
// application's own windows, which may consume them.
//
//   auto global = monitors.addGlobalKeyDownMonitor([](const KeyTapEvent &event) { route(event); });
//   auto local = monitors.addLocalKeyDownMonitor([](const KeyTapEvent &event) { return route(event); });
//   monitors.removeMonitor(*global);
//
// Contract: add and remove on the main thread; a monitor may fail to install (nothing). Handlers
// run on the main thread with key-down events only (virtual key code, modifier flags), never
// after their removal. A global monitor does not see keys going to this application, a local
// one sees only those; a local handler answering true keeps the key from its window. Key
// events are compared by the handlers, never stored or logged by the monitors.
#pragma once

#include "Platform/KeyTapPort.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace dz {

class KeyMonitors {
public:
    using Token = std::uint64_t;

    virtual ~KeyMonitors() = default;
    [[nodiscard]] virtual std::optional<Token> addGlobalKeyDownMonitor(std::function<void(const KeyTapEvent &)> handler) = 0;
    [[nodiscard]] virtual std::optional<Token> addLocalKeyDownMonitor(std::function<bool(const KeyTapEvent &)> handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

// For a desktop whose keys cannot be monitored: no monitor installs.
class UnavailableKeyMonitors final : public KeyMonitors {
public:
    std::optional<Token> addGlobalKeyDownMonitor(std::function<void(const KeyTapEvent &)>) override { return std::nullopt; }
    std::optional<Token> addLocalKeyDownMonitor(std::function<bool(const KeyTapEvent &)>) override { return std::nullopt; }
    void removeMonitor(Token) override {}
};

} // namespace dz
