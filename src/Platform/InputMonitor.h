// What the field observer learns from the user's input devices: a global monitor of scroll-wheel
// events (over any application's windows), and how long the user has been idle.
//
//   if (auto token = input.addGlobalScrollWheelMonitor([guard = QPointer(this)] { if (guard) guard->scrolled(); }))
//       m_scrollMonitor = *token;      // absent: the desktop refused the monitor
//   double idle = input.secondsSinceLastInputEvent();
//
// Contract: add and remove on the main thread; a monitor may fail to install (nothing is then
// delivered). The handler runs on the main thread once per wheel event and never after its
// removal. secondsSinceLastInputEvent() may be called from any thread and is never negative.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace dz {

class InputMonitor {
public:
    using MonitorToken = std::uint64_t;

    virtual ~InputMonitor() = default;
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()> handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;
    // Seconds since the last event of any input device in the user's session.
    [[nodiscard]] virtual double secondsSinceLastInputEvent() const = 0;
};

// For a desktop whose input monitoring is not wired yet: the scroll monitor cannot be installed
// and the user counts as active (idle 0 s), so the watchdog keeps its base interval.
class UnsupportedInputMonitor final : public InputMonitor {
public:
    std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()>) override { return std::nullopt; }
    void removeMonitor(MonitorToken) override {}
    double secondsSinceLastInputEvent() const override { return 0; }
};

} // namespace dz
