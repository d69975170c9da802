// Between the two screen spaces of the overlay rules. Accessibility rectangles (origin at the
// top left of the primary display, y down, native pixels: what other applications report) are
// turned into AppKit rectangles (origin at the primary display's bottom left, y up, logical
// units), in which every placement rule is written, through the display that holds them; and an
// AppKit rectangle becomes a window's geometry in one place only.
//
//   QRectF word = dz::AXScreenCoordinates::appKitFrame(axRect, displays, primaryHeight);
//   window.setGeometry(dz::windowGeometry(word, screens.primaryLogicalHeight()));
//
// Mapping through a display scales by its logical/native ratio, so a HiDPI display (native
// pixels twice its logical units) maps as the desktop places windows. Another application's
// word is screened first: OverlayGeometryScreening drops rectangles that are not finite or lie
// far beyond every display. Pure functions.
#pragma once

#include "Platform/ScreenGeometry.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QStringList>

#include <optional>
#include <vector>

namespace dz {

struct FieldOverlayGeometry;

struct AXDisplayGeometry {
    QRectF quartzFrame;
    QRectF appKitFrame;

    friend bool operator==(const AXDisplayGeometry &, const AXDisplayGeometry &) = default;
};

namespace AXScreenCoordinates {

// The first display holding the point, else the nearest (earlier wins a tie); none for no displays.
[[nodiscard]] std::optional<AXDisplayGeometry> display(QPointF containing, const std::vector<AXDisplayGeometry> &in);
[[nodiscard]] QRectF appKitFrame(const QRectF &from, const std::vector<AXDisplayGeometry> &displays,
                                 double primaryDisplayHeight);

} // namespace AXScreenCoordinates

// The displays of a ScreenGeometry reading, in its order.
[[nodiscard]] std::vector<AXDisplayGeometry> axDisplays(const std::vector<DisplayGeometry> &displays);

// The conversion with the screens as they are now.
[[nodiscard]] QRectF appKitFrame(const QRectF &fromAX, const ScreenGeometry &screens);

// Where a window covering the AppKit rectangle goes, in the window system's logical space (y
// down from the top of the primary display): each edge rounded to the nearest unit, at least
// one unit wide and high.
[[nodiscard]] QRect windowGeometry(const QRectF &appKit, double primaryLogicalHeight);
// The AppKit rectangle of a window's geometry (the inverse of the above for whole units).
[[nodiscard]] QRectF appKitFrame(const QRect &window, double primaryLogicalHeight);

// X11 cannot place or size a window beyond this many pixels.
inline constexpr double maximumWindowCoordinate = 32767;

namespace OverlayGeometryScreening {

// Whether an accessibility rectangle is believable: finite, within the window system's range,
// and within one display's size of some display (any when no display is known).
[[nodiscard]] bool isPlausible(const QRectF &ax, const std::vector<AXDisplayGeometry> &displays);

// The geometry with every implausible rectangle made absent; `rejected` receives the names of
// the fields that lost one ("fieldFrame", "visibleContainerFrame", "textEndFrame",
// "correctionFrames").
[[nodiscard]] FieldOverlayGeometry screened(const FieldOverlayGeometry &geometry,
                                            const std::vector<AXDisplayGeometry> &displays, QStringList *rejected);

} // namespace OverlayGeometryScreening

// Half-open containment of a point, as the placement rules use it (a point on the max edges is
// outside).
[[nodiscard]] bool rectContainsPoint(const QRectF &rect, QPointF point);
// Whether `inner` lies entirely in `outer` (edges may coincide).
[[nodiscard]] bool rectContainsRect(const QRectF &outer, const QRectF &inner);
[[nodiscard]] bool rectsIntersect(const QRectF &a, const QRectF &b);

} // namespace dz
