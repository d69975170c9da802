// The displays as the overlays need them, in the two spaces their rules are written in:
// - `quartzFrame`: the display in native X11 pixels, origin at the top left of the primary
//   display, y down. Other applications' accessibility extents are in this space.
// - `appKitFrame` and `visibleFrame`: the display's logical geometry (what windows are placed
//   in, HiDPI scaling applied) and its work area, flipped to y up against the primary display's
//   logical height, origin at the primary's bottom left.
//
//   for (const dz::DisplayGeometry &display : screens.displays()) ...   // primary first
//   connect(&screens, &dz::ScreenGeometry::changed, this, &Overlay::screensChanged);
//   if (!screens.isCompositing()) window.setMask(shape);
//
// The Linux backend reads QScreen and the RandR outputs; the simulated backend answers what a
// test sets. Main thread only.
#pragma once

#include <QObject>
#include <QRectF>

#include <cstdint>
#include <vector>

namespace dz {

struct DisplayGeometry {
    std::uint32_t number = 0;
    QRectF quartzFrame;
    QRectF appKitFrame;
    QRectF visibleFrame;

    friend bool operator==(const DisplayGeometry &, const DisplayGeometry &) = default;
};

class ScreenGeometry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ScreenGeometry() override = default;

    // Every display, the primary first; empty when no screen is known.
    [[nodiscard]] virtual std::vector<DisplayGeometry> displays() const = 0;
    // The primary display's height in native pixels (0 without a display).
    [[nodiscard]] virtual double primaryDisplayHeight() const = 0;
    // The primary display's height in logical units: the line windows are flipped against.
    [[nodiscard]] virtual double primaryLogicalHeight() const = 0;
    // Whether a compositing manager draws translucent windows (else shapes cut them out).
    [[nodiscard]] virtual bool isCompositing() const = 0;

Q_SIGNALS:
    // A display came, went, moved or changed its size or work area, or the compositing manager
    // came or went.
    void changed();
};

} // namespace dz
