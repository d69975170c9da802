#include "Features/Suggestions/EventMonitors.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "Platform/ScreenGeometry.h"

#include <memory>

namespace dz {

EventMonitors EventMonitors::removingFrom(InputMonitor &input) {
    return EventMonitors{{}, [&input](InputMonitor::MonitorToken token) { input.removeMonitor(token); }};
}

void EventMonitors::add(std::optional<InputMonitor::MonitorToken> monitor) {
    if (monitor) {
        active.push_back(*monitor);
    }
}

void EventMonitors::removeAll() {
    // Taken first: a removal that closes something may come back here.
    const std::vector<InputMonitor::MonitorToken> installed = std::move(active);
    active.clear();
    for (const InputMonitor::MonitorToken token : installed) {
        if (remove) {
            remove(token);
        }
    }
}

bool isOutsideCard(QPointF location, const std::optional<QRectF> &panel, const std::optional<QRectF> &badge) {
    if (!panel) {
        return true;
    }
    if (rectContainsPoint(*panel, location)) {
        return false;
    }
    // A click on the badge is left to the badge's own press.
    return !(badge && rectContainsPoint(*badge, location));
}

void installCardMonitors(EventMonitors &monitors, InputMonitor &input, const ScreenGeometry &screens,
                         CardMonitorRules rules) {
    // A list made without a way to remove would drop the monitors it is asked to remove and
    // leave them installed (the raw key selection among them): it removes through `input`.
    if (!monitors.remove) {
        monitors.remove = [&input](InputMonitor::MonitorToken token) { input.removeMonitor(token); };
    }
    monitors.removeAll();
    // The rules hold the card weakly; the handlers share them.
    const auto shared = std::make_shared<const CardMonitorRules>(std::move(rules));
    monitors.add(input.addGlobalMonitor(
        EventMask::leftMouseDown | EventMask::rightMouseDown | EventMask::keyDown,
        [shared, &input, &screens](const MonitoredEvent &event) {
            if (shared->isListening && !shared->isListening()) {
                return;
            }
            if (event.type == MonitoredEvent::Type::keyDown) {
                if (event.keyCode == escapeKeyCode && shared->close) {
                    shared->close();
                }
                return;
            }
            const std::optional<QRectF> panel = shared->panelFrame ? shared->panelFrame() : std::nullopt;
            const std::optional<QRectF> badge = shared->badgeFrame ? shared->badgeFrame() : std::nullopt;
            bool outside = true;
            if (panel) {
                const std::optional<QPointF> pointer = input.pointerLocation();
                if (!pointer) {
                    return; // where the click went is unknown: the card stays
                }
                const QPointF at = appKitFrame(QRectF(*pointer, QSizeF(0, 0)), screens).topLeft();
                outside = isOutsideCard(at, panel, badge);
            }
            if (outside && shared->close) {
                shared->close();
            }
        }));
    monitors.add(input.addLocalMonitor(EventMask::keyDown, [shared](const MonitoredEvent &event) {
        if (event.keyCode != escapeKeyCode || !shared->panelVisible || !shared->panelVisible()) {
            return false;
        }
        if (shared->close) {
            shared->close();
        }
        return true;
    }));
}

} // namespace dz
