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
//
// The floating cards watch mouse-down and key-down events while they show:
//
//   auto global = input.addGlobalMonitor(EventMask::leftMouseDown | EventMask::rightMouseDown | EventMask::keyDown,
//                                        [](const MonitoredEvent &event) { if (event.keyCode == 53) ... });
//   auto local = input.addLocalMonitor(EventMask::keyDown, [](const MonitoredEvent &event) { return swallow; });
//
// A global monitor sees the masked events that go to other applications: not a press on one of
// this application's windows, nor a key going to one (keys there are the local monitor's); its
// handler runs on the main thread and cannot hold an event back. A local monitor sees key-down events sent to this application's own
// windows; a handler answering true swallows the key. A key is reported by its virtual key code
// only: it is compared by the handler, never stored or logged by a monitor. Events are asked of
// the desktop only while a monitor that wants them is installed.
//
// A waiter that only cares when the user comes back from a pause sleeps instead of polling:
//
//   auto back = input.addUserActivityMonitor([guard] { if (guard) guard->userIsBack(); });
//
// Its handler runs once, on the main thread, at the first input of any device after it was
// added, and the monitor is then gone (removing its token afterwards does nothing). Absent where
// the desktop cannot tell; the caller then keeps asking secondsSinceLastInputEvent().
#pragma once

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace dz {

// The event kinds of the card monitors, as the original's event masks name them.
namespace EventMask {
inline constexpr std::uint64_t leftMouseDown = std::uint64_t(1) << 1;
inline constexpr std::uint64_t rightMouseDown = std::uint64_t(1) << 3;
inline constexpr std::uint64_t keyDown = std::uint64_t(1) << 10;
} // namespace EventMask

struct MonitoredEvent {
    enum class Type { leftMouseDown, rightMouseDown, keyDown };
    Type type = Type::leftMouseDown;
    // The virtual key code of a key down (53 is Escape); 0 for a mouse down.
    std::uint16_t keyCode = 0;

    [[nodiscard]] std::uint64_t mask() const {
        switch (type) {
        case Type::leftMouseDown:
            return EventMask::leftMouseDown;
        case Type::rightMouseDown:
            return EventMask::rightMouseDown;
        case Type::keyDown:
            break;
        }
        return EventMask::keyDown;
    }
};

class InputMonitor {
public:
    using MonitorToken = std::uint64_t;
    using GlobalHandler = std::function<void(const MonitoredEvent &)>;
    // True swallows the key.
    using LocalHandler = std::function<bool(const MonitoredEvent &)>;

    virtual ~InputMonitor() = default;
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()> handler) = 0;
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalMouseMovedMonitor(std::function<void()> handler) = 0;
    // Mouse-down (left, right) and key-down events anywhere; nothing for an empty mask.
    [[nodiscard]] virtual std::optional<MonitorToken> addGlobalMonitor(std::uint64_t mask, GlobalHandler handler) = 0;
    // Key-down events sent to this application's windows; nothing unless the mask holds keyDown.
    [[nodiscard]] virtual std::optional<MonitorToken> addLocalMonitor(std::uint64_t mask, LocalHandler handler) = 0;
    [[nodiscard]] virtual std::optional<MonitorToken> addUserActivityMonitor(std::function<void()> handler) = 0;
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
    std::optional<MonitorToken> addGlobalMonitor(std::uint64_t, GlobalHandler) override { return std::nullopt; }
    std::optional<MonitorToken> addLocalMonitor(std::uint64_t, LocalHandler) override { return std::nullopt; }
    std::optional<MonitorToken> addUserActivityMonitor(std::function<void()>) override { return std::nullopt; }
    void removeMonitor(MonitorToken) override {}
    std::optional<QPointF> pointerLocation() const override { return std::nullopt; }
    double secondsSinceLastInputEvent() const override { return 0; }
};

} // namespace dz
