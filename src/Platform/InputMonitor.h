// What the field observer and the overlays learn from the user's input devices: global monitors
// of scroll-wheel and pointer-motion events (over any application's windows), where the pointer
// is, and how long the user has been idle.
//
//   if (auto token = input.addGlobalScrollWheelMonitor([guard = QPointer(this)] { if (guard) guard->scrolled(); }))
//       m_scrollMonitor = *token;      // absent: the desktop refused the monitor
//   double idle = input.secondsSinceLastInputEvent();
//   input.addGlobalMouseMovedMonitor([guard] { if (guard) guard->moved(*input.pointerLocation()); });
//
// Contract: add and remove on the main thread; a monitor may fail to install (nothing is then
// delivered). A wheel handler runs on the main thread once per wheel event, a motion handler at
// most once per turn of the main event loop however many moves the devices reported; neither
// runs after its removal. pointerLocation() is main-thread only: the pointer in the displays'
// native space (origin at the primary display's top left, y down: the space of accessibility
// extents), absent when unknown. secondsSinceLastInputEvent() may be called from any thread and
// is never negative.
#pragma once

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace dz {

class InputMonitor {
public:
    using MonitorToken = std::uint64_t;

    virtual ~InputMonitor() = default;
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()> handler) = 0;
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalMouseMovedMonitor(std::function<void()> handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;
    [[nodiscard]] virtual std::optional<QPointF> pointerLocation() const = 0;
    // Seconds since the last event of any input device in the user's session.
    [[nodiscard]] virtual double secondsSinceLastInputEvent() const = 0;
};

// For a desktop whose input monitoring is not wired yet: no monitor can be installed, the pointer
// is nowhere and the user counts as active (idle 0 s), so the watchdog keeps its base interval.
class UnsupportedInputMonitor final : public InputMonitor {
public:
    std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()>) override { return std::nullopt; }
    std::optional<MonitorToken> addGlobalMouseMovedMonitor(std::function<void()>) override { return std::nullopt; }
    void removeMonitor(MonitorToken) override {}
    std::optional<QPointF> pointerLocation() const override { return std::nullopt; }
    double secondsSinceLastInputEvent() const override { return 0; }
};

} // namespace dz
