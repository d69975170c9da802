/*
 * Works out where a card goes beside its anchor and applies the answer to the panel. The
 * calculation takes the displays and the panel's visibility as arguments and touches no window;
 * its one side effect is the caller's remembered side. place() feeds it the live values and moves
 * the panel when a frame comes back.
 */
#include "Features/Suggestions/PanelPlacement.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "Features/Suggestions/SuggestionPanel.h"

#include <algorithm>
#include <cmath>

namespace dz::PanelPlacement {

namespace {

// Infinity or NaN in any component would pass through the min and max below into the window
// geometry.
bool finite(const QRectF &rect) {
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
           std::isfinite(rect.height());
}

} // namespace

QRectF visibleFrame(const QRectF &anchor, const std::vector<DisplayGeometry> &displays) {
    const QRectF a = rects::standardized(anchor);
    const QPointF centre(a.x() + a.width() / 2, a.y() + a.height() / 2);
    for (const DisplayGeometry &display : displays) {
        if (rectContainsPoint(display.appKitFrame, centre)) {
            return display.visibleFrame;
        }
    }
    if (!displays.empty()) {
        return displays.front().visibleFrame;
    }
    return QRectF(0, 0, 1440, 900);
}

std::optional<QRectF> frame(const QRectF &anchor, QSizeF size, bool &opensAbove, bool panelVisible,
                            const std::vector<DisplayGeometry> &displays) {
    const double w = size.width();
    const double h = size.height();
    // `!(w > 0)` also refuses NaN, which passes a plain `w <= 0`.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !finite(anchor)) {
        return std::nullopt;
    }
    const QRectF a = rects::standardized(anchor);
    const QRectF v = rects::standardized(visibleFrame(a, displays));
    const double anchorMinY = a.y();
    const double anchorMaxY = a.y() + a.height();
    if (!panelVisible) {
        // The y axis points up, so a card below starts at a smaller y. With the visible frame at 0
        // and a 240 high card, an anchor at y 200 gives -46 and the card opens above; at y 300 it
        // gives 54 and opens below.
        opensAbove = v.y() > anchorMinY - 6 - h;
    }
    double x = a.x() - 22;
    double y = opensAbove ? anchorMaxY + 2 : anchorMinY - 6 - h;
    // Low bounds first, then high: a screen too small for the card keeps its top and right edge.
    x = std::min(std::max(x, v.x() + 8), v.x() + v.width() - w - 8);
    y = std::min(std::max(y, v.y() + 8), v.y() + v.height() - h - 8);
    return QRectF(x, y, w, h);
}

} // namespace dz::PanelPlacement

namespace dz {

void place(SuggestionPanel &panel, const QRectF &near, QSizeF size, bool &opensAbove, const ScreenGeometry &screens) {
    if (const auto frame = PanelPlacement::frame(near, size, opensAbove, panel.isVisible(), screens.displays())) {
        panel.setAppKitFrame(*frame);
    }
}

} // namespace dz
