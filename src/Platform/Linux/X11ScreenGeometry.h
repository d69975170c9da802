// The displays of the X11 desktop: Qt's screens (their logical geometry and work area, HiDPI
// scaling applied) paired with their native pixel rectangles, and whether a compositing manager
// owns _NET_WM_CM_S<n> of our screen.
//
//   auto screens = std::make_shared<X11ScreenGeometry>();   // after the QGuiApplication
//   screens->displays();                                    // primary first
//
// The native rectangle of a screen is its RandR CRTC when the server names an output of that
// name, else the logical rectangle times the screen's device pixel ratio. Both spaces take the
// root window's top left as origin (accessibility extents are root coordinates); the logical
// one is flipped to y up against the bottom edge of the primary screen. Main thread only.
#pragma once

#include "Platform/ScreenGeometry.h"

#include <QRect>
#include <QString>

#include <optional>

struct xcb_connection_t;
class QScreen;

namespace dz {

namespace x11 {

// What Qt and the server say of one screen.
struct ScreenReading {
    QString name;
    QRect logical;
    QRect available;
    double devicePixelRatio = 1;
    std::optional<QRect> native; // the output's CRTC, when found
};

// The displays of the readings (primary first), numbered from 1 in that order.
[[nodiscard]] std::vector<DisplayGeometry> displayGeometries(const std::vector<ScreenReading> &screens);

} // namespace x11

class X11ScreenGeometry final : public ScreenGeometry {
    Q_OBJECT
public:
    explicit X11ScreenGeometry(QObject *parent = nullptr);
    ~X11ScreenGeometry() override;

    [[nodiscard]] std::vector<DisplayGeometry> displays() const override;
    [[nodiscard]] double primaryDisplayHeight() const override;
    [[nodiscard]] double primaryLogicalHeight() const override;
    [[nodiscard]] bool isCompositing() const override;

private:
    void follow(QScreen *screen);
    [[nodiscard]] std::vector<x11::ScreenReading> readings() const;

    xcb_connection_t *m_connection = nullptr;
    int m_screenNumber = 0;
};

} // namespace dz
