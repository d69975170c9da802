/*
 * Converts rectangles between accessibility coordinates, where y grows downwards, AppKit
 * coordinates, where y grows upwards, and whole-unit window geometry, where it grows downwards
 * again. Accessibility frames are mapped through the display that holds their centre, while window
 * geometry is flipped against the primary display's height alone. A separate screening step drops
 * measured frames that lie too far from every display. No state is kept between calls.
 */
#include "Core/Overlays/ScreenCoordinates.h"

#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "DazEvizaCore/Geometry/RectRules.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

double centreX(const QRectF &r) { return rects::minX(r) + rects::width(r) / 2; }
double centreY(const QRectF &r) { return rects::minY(r) + rects::height(r) / 2; }

} // namespace

// The minimum edges belong to the rectangle and the maximum edges do not, so a point on the border
// of two adjoining displays lies in one only: with 0–1920 and 1920–3840, x = 1920 is in the
// second.
bool rectContainsPoint(const QRectF &rect, QPointF point) {
    if (rects::isNull(rect)) {
        return false;
    }
    return point.x() >= rects::minX(rect) && point.x() < rects::maxX(rect) && point.y() >= rects::minY(rect) &&
           point.y() < rects::maxY(rect);
}

// All edges count as inside here, unlike in the point test, so a rectangle contains itself.
bool rectContainsRect(const QRectF &outer, const QRectF &inner) {
    if (rects::isNull(outer) || rects::isNull(inner)) {
        return false;
    }
    return rects::minX(inner) >= rects::minX(outer) && rects::maxX(inner) <= rects::maxX(outer) &&
           rects::minY(inner) >= rects::minY(outer) && rects::maxY(inner) <= rects::maxY(outer);
}

bool rectsIntersect(const QRectF &a, const QRectF &b) { return !rects::isNull(rects::intersection(a, b)); }

// Returns the first display in list order that contains the point, otherwise the nearest one;
// nothing comes back only for an empty list.
std::optional<AXDisplayGeometry> AXScreenCoordinates::display(QPointF point, const std::vector<AXDisplayGeometry> &in) {
    if (in.empty()) {
        return std::nullopt;
    }
    for (const AXDisplayGeometry &display : in) {
        if (rectContainsPoint(display.quartzFrame, point)) {
            return display;
        }
    }
    std::optional<AXDisplayGeometry> nearest;
    double best = 0;
    for (const AXDisplayGeometry &display : in) {
        const QRectF &q = display.quartzFrame;
        // std::clamp is undefined when the upper bound is below the lower, so the upper bound is
        // raised to at least the lower.
        const double x = std::clamp(point.x(), rects::minX(q), std::max(rects::minX(q), rects::maxX(q)));
        const double y = std::clamp(point.y(), rects::minY(q), std::max(rects::minY(q), rects::maxY(q)));
        // The squared distance to the closest point of the display gives the same order as the
        // real one without a root. From (2000, 500) to a display of 1920 × 1080 at the origin it
        // is 80² = 6400; on a tie the earlier display stays.
        const double distance = (point.x() - x) * (point.x() - x) + (point.y() - y) * (point.y() - y);
        if (!nearest || distance < best) {
            nearest = display;
            best = distance;
        }
    }
    return nearest;
}

QRectF AXScreenCoordinates::appKitFrame(const QRectF &from, const std::vector<AXDisplayGeometry> &displays,
                                        double primaryDisplayHeight) {
    const QRectF r = rects::standardized(from);
    // The centre picks one display for the whole rectangle, so a frame spanning two displays is
    // still mapped with a single scale.
    const auto found = display(QPointF(centreX(r), centreY(r)), displays);
    // The size check keeps the scale factors below from dividing by zero.
    if (found && rects::width(found->quartzFrame) > 0 && rects::height(found->quartzFrame) > 0) {
        const QRectF &q = found->quartzFrame;
        const QRectF &k = found->appKitFrame;
        const double sx = rects::width(k) / rects::width(q);
        const double sy = rects::height(k) / rects::height(q);
        // The lower edge in accessibility coordinates becomes the AppKit origin. With a display of
        // 1920 × 1080 shown as 960 × 540, both at the origin, (200, 100, 80, 12) has scale 0.5 and
        // gives x = 100, y = 540 − 0.5 × 112 = 484, size 40 × 6.
        return QRectF(rects::minX(k) + sx * (r.x() - rects::minX(q)),
                      rects::maxY(k) - sy * (r.y() + r.height() - rects::minY(q)), sx * r.width(), sy * r.height());
    }
    // Without a usable display the frame is flipped against the primary height, unscaled.
    return QRectF(r.x(), primaryDisplayHeight - (r.y() + r.height()), r.width(), r.height());
}

std::vector<AXDisplayGeometry> axDisplays(const std::vector<DisplayGeometry> &displays) {
    std::vector<AXDisplayGeometry> result;
    result.reserve(displays.size());
    for (const DisplayGeometry &display : displays) {
        result.push_back({display.quartzFrame, display.appKitFrame});
    }
    return result;
}

QRectF appKitFrame(const QRectF &fromAX, const ScreenGeometry &screens) {
    return AXScreenCoordinates::appKitFrame(fromAX, axDisplays(screens.displays()), screens.primaryDisplayHeight());
}

// With a primary height of 1080, the AppKit frame (120, 860, 40, 6) has its top at 1080 − 866 =
// 214 and becomes the window (120, 214, 40, 6).
QRect windowGeometry(const QRectF &appKit, double primaryLogicalHeight) {
    const QRectF r = rects::standardized(appKit);
    const double top = primaryLogicalHeight - (r.y() + r.height());
    // Limits the value before it is rounded and narrowed to int, where a huge one would not fit.
    const auto clampToWindow = [](double value) {
        return std::clamp(value, -maximumWindowCoordinate, maximumWindowCoordinate);
    };
    // Edges are rounded rather than sizes, so rectangles that share an edge still meet. x = 10.4
    // with width 20.2 gives edges 10 and 31, hence width 21.
    const int left = int(std::lround(clampToWindow(r.x())));
    const int right = int(std::lround(clampToWindow(r.x() + r.width())));
    const int upper = int(std::lround(clampToWindow(top)));
    const int lower = int(std::lround(clampToWindow(top + r.height())));
    // Even an empty rectangle yields a window of at least 1 × 1.
    return QRect(left, upper, std::max(1, right - left), std::max(1, lower - upper));
}

QRectF appKitFrame(const QRect &window, double primaryLogicalHeight) {
    // Uses y plus height because QRect::bottom() is one less; the sum is made in double so that it
    // cannot overflow int.
    return QRectF(window.x(), primaryLogicalHeight - (double(window.y()) + window.height()), window.width(),
                  window.height());
}

bool OverlayGeometryScreening::isPlausible(const QRectF &ax, const std::vector<AXDisplayGeometry> &displays) {
    // The far edges are tested too: origin and size can each be within the limit while their sum
    // is not.
    const double values[] = {ax.x(), ax.y(), ax.width(), ax.height(), ax.x() + ax.width(), ax.y() + ax.height()};
    for (const double value : values) {
        if (!std::isfinite(value) || std::abs(value) > maximumWindowCoordinate) {
            return false;
        }
    }
    // With no displays to compare against, the number check alone decides.
    if (displays.empty()) {
        return true;
    }
    const QRectF r = rects::standardized(ax);
    return std::any_of(displays.begin(), displays.end(), [&r](const AXDisplayGeometry &display) {
        const QRectF q = rects::standardized(display.quartzFrame);
        // Each display is extended by its own size on every side: a width of 0–1920 reaches from
        // −1920 to 3840, so a frame just off screen passes. Touching the border is enough.
        const QRectF reach(q.x() - q.width(), q.y() - q.height(), q.width() * 3, q.height() * 3);
        return rects::minX(r) <= rects::maxX(reach) && rects::maxX(r) >= rects::minX(reach) &&
               rects::minY(r) <= rects::maxY(reach) && rects::maxY(r) >= rects::minY(reach);
    });
}

FieldOverlayGeometry OverlayGeometryScreening::screened(const FieldOverlayGeometry &geometry,
                                                        const std::vector<AXDisplayGeometry> &displays,
                                                        QStringList *rejected) {
    FieldOverlayGeometry result;
    const auto keep = [&](const std::optional<QRectF> &rect, const QString &name) -> std::optional<QRectF> {
        if (!rect) {
            return std::nullopt;
        }
        if (isPlausible(*rect, displays)) {
            return rect;
        }
        // The list is optional and takes each name once, however many correction frames fail.
        if (rejected && !rejected->contains(name)) {
            rejected->append(name);
        }
        return std::nullopt;
    };
    result.fieldFrame = keep(geometry.fieldFrame, u"fieldFrame"_s);
    result.visibleContainerFrame = keep(geometry.visibleContainerFrame, u"visibleContainerFrame"_s);
    result.textEndFrame = keep(geometry.textEndFrame, u"textEndFrame"_s);
    for (auto it = geometry.correctionFrames.cbegin(); it != geometry.correctionFrames.cend(); ++it) {
        // A correction whose frame is rejected loses its entry altogether; the others keep their
        // keys.
        if (auto kept = keep(it.value(), u"correctionFrames"_s)) {
            result.correctionFrames.insert(it.key(), *kept);
        }
    }
    return result;
}

} // namespace dz
