// The event monitors one card has installed, so that they can all be removed together, and the
// two monitors both cards install while they show.
//
//   EventMonitors monitors = EventMonitors::removingFrom(input);
//   installCardMonitors(monitors, input, screens, {
//       .panelFrame = [&] { return panel.isVisible() ? std::optional(panel.appKitFrame()) : std::nullopt; },
//       .badgeFrame = [&] { return overlay.visibleBadgeFrame(); },
//       .close = [weak] { if (auto card = weak.lock()) card->close(true); }});
//   monitors.removeAll();                            // on closing: the desktop stops reporting
//
// The shapes: a global monitor of left and right mouse downs and key downs, where Escape (key
// code 53) or a click outside the card (and outside the visible badge, whose own press decides)
// closes the card; and a local monitor of key downs to this application's windows, where Escape
// while the panel is visible closes the card and is swallowed. Other keys are not looked at
// further: no key is kept or logged. Main thread only.
#pragma once

#include "Platform/InputMonitor.h"

#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

namespace dz {

class ScreenGeometry;

struct EventMonitors {
    // Monitors in the order they were added.
    std::vector<InputMonitor::MonitorToken> active;
    std::function<void(InputMonitor::MonitorToken)> remove;

    // An empty list that removes through `input` (which must outlive it).
    static EventMonitors removingFrom(InputMonitor &input);

    // Appends the monitor, when the platform returned one.
    void add(std::optional<InputMonitor::MonitorToken> monitor);
    // Calls `remove` once for each monitor, oldest first, then empties the list.
    void removeAll();
};

// Escape, as the original's virtual key code.
inline constexpr std::uint16_t escapeKeyCode = 53;

struct CardMonitorRules {
    // The card panel's frame (AppKit) while it shows; none without a panel.
    std::function<std::optional<QRectF>()> panelFrame;
    // The badge panel's frame while it exists and is visible; none otherwise.
    std::function<std::optional<QRectF>()> badgeFrame;
    // Whether the card listens to the global monitor at all now (the rewrite card does not while
    // it applies); true when unset.
    std::function<bool()> isListening;
    // Whether the panel is visible (the local Escape's condition).
    std::function<bool()> panelVisible;
    // Closes the card as the user asked.
    std::function<void()> close;
};

// Whether a mouse down at `location` (AppKit) lies outside the card: outside its panel and
// outside the visible badge; everything is outside without a panel.
[[nodiscard]] bool isOutsideCard(QPointF location, const std::optional<QRectF> &panel,
                                 const std::optional<QRectF> &badge);

// Removes the card's monitors, then installs the global and the local one into `monitors`; a
// list without `remove` is given `input`'s removal (`input` must outlive it).
void installCardMonitors(EventMonitors &monitors, InputMonitor &input, const ScreenGeometry &screens,
                         CardMonitorRules rules);

} // namespace dz
