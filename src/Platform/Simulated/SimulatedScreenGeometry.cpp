/*
 * Holds the displays a test sets and treats the first as the primary, whose heights apply until
 * they are overridden. Setters store the new state before emitting changed(), so slots read
 * current values; setCompositing() stays silent when nothing changes, while the other two emit on
 * every call.
 */
#include "Platform/Simulated/SimulatedScreenGeometry.h"

namespace dz {

SimulatedScreenGeometry::SimulatedScreenGeometry(QObject *parent) : ScreenGeometry(parent) {
    m_displays.push_back(display(1, 0, 0, 1920, 1080, 1080));
}

double SimulatedScreenGeometry::primaryDisplayHeight() const {
    if (m_native) {
        return *m_native;
    }
    return m_displays.empty() ? 0 : m_displays.front().quartzFrame.height();
}

double SimulatedScreenGeometry::primaryLogicalHeight() const {
    if (m_logical) {
        return *m_logical;
    }
    return m_displays.empty() ? 0 : m_displays.front().appKitFrame.height();
}

void SimulatedScreenGeometry::setDisplays(std::vector<DisplayGeometry> displays) {
    m_displays = std::move(displays);
    Q_EMIT changed();
}

void SimulatedScreenGeometry::setPrimaryHeights(std::optional<double> native, std::optional<double> logical) {
    m_native = native;
    m_logical = logical;
    Q_EMIT changed();
}

void SimulatedScreenGeometry::setCompositing(bool compositing) {
    if (m_compositing == compositing) {
        return;
    }
    m_compositing = compositing;
    Q_EMIT changed();
}

// Builds the native frame by scaling and the logical one by flipping y. With a primary 1080 high,
// a 1440 × 900 display at (1920, 0) gets a logical y of 1080 - 900 = 180; at scale 2 its native
// frame is 2880 × 1800 at (3840, 0).
DisplayGeometry SimulatedScreenGeometry::display(std::uint32_t number, double x, double y, double width,
                                                 double height, double primaryHeight, double scale) {
    // (x, y) is the top left in logical units, y down, as a window system places screens.
    const QRectF appKit(x, primaryHeight - (y + height), width, height);
    return DisplayGeometry{number, QRectF(x * scale, y * scale, width * scale, height * scale), appKit, appKit};
}

} // namespace dz
