// Displays a test sets: by default one 1920 × 1080 display at scale 1, no compositing manager.
//
//   SimulatedScreenGeometry screens;
//   screens.setDisplays({primary, {2, {1920, -300, 1440, 900}, {1920, 480, 1440, 900}, {...}}});
//   screens.setCompositing(true);    // both emit changed()
//
// The primary's heights are those of the first display (native: its quartzFrame, logical: its
// appKitFrame) unless a test sets them apart. Main thread only.
#pragma once

#include "Platform/ScreenGeometry.h"

#include <optional>

namespace dz {

class SimulatedScreenGeometry final : public ScreenGeometry {
    Q_OBJECT
public:
    explicit SimulatedScreenGeometry(QObject *parent = nullptr);

    [[nodiscard]] std::vector<DisplayGeometry> displays() const override { return m_displays; }
    [[nodiscard]] double primaryDisplayHeight() const override;
    [[nodiscard]] double primaryLogicalHeight() const override;
    [[nodiscard]] bool isCompositing() const override { return m_compositing; }

    void setDisplays(std::vector<DisplayGeometry> displays);
    // Overrides the heights taken from the first display (a test of the flip without displays).
    void setPrimaryHeights(std::optional<double> native, std::optional<double> logical);
    void setCompositing(bool compositing);

    // One display of `width` × `height` logical units at (x, y) of a desktop whose primary is
    // `primaryHeight` high, scaled by `scale` native pixels per unit; its work area is all of it.
    [[nodiscard]] static DisplayGeometry display(std::uint32_t number, double x, double y, double width, double height,
                                                 double primaryHeight, double scale = 1);

private:
    std::vector<DisplayGeometry> m_displays;
    std::optional<double> m_native;
    std::optional<double> m_logical;
    bool m_compositing = false;
};

} // namespace dz
