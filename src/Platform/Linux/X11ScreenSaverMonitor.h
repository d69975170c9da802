// The displays' sleep from the X screen saver extension: ScreenSaverNotify events on the root
// window, read on a connection of the monitor's own from the main thread's event loop. The state
// "on" is the displays asleep, "off" awake; any other state ("cycle", "disabled") or an event of
// another shape is ignored with one debug line.
//
//   auto monitor = dz::X11ScreenSaverMonitor::connect();   // nullptr without X11 or the extension
#pragma once

#include "Platform/DisplaySleepMonitor.h"

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace dz {

namespace x11screensaver {
enum class DisplayChange { asleep, awake };
// A ScreenSaverNotify event's state byte (xcb_screensaver_notify_event_t::state).
[[nodiscard]] std::optional<DisplayChange> decodeState(std::uint8_t state);
} // namespace x11screensaver

class X11ScreenSaverMonitor final : public DisplaySleepMonitor {
    Q_OBJECT
public:
    static std::shared_ptr<X11ScreenSaverMonitor> connect();
    ~X11ScreenSaverMonitor() override;

private:
    X11ScreenSaverMonitor(xcb_connection_t *connection, std::uint8_t firstEvent);
    void readEvents();

    xcb_connection_t *m_connection;
    std::uint8_t m_firstEvent;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace dz
