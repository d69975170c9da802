/*
 * Turns Qt's list of screens into display records, each holding a native pixel frame, and logical
 * and work-area frames flipped to y up. Every query reads the screens afresh, so nothing is
 * cached; Qt's screen signals are merely forwarded as changed(), telling listeners to ask again.
 * The two height queries take the first record, so they rely on the primary screen being put
 * first. The compositing check is separate and uses an X connection this object owns.
 */
#include "Platform/Linux/X11ScreenGeometry.h"

#include "Platform/Linux/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <memory>

namespace dz {

namespace x11 {

std::vector<DisplayGeometry> displayGeometries(const std::vector<ScreenReading> &screens) {
    std::vector<DisplayGeometry> displays;
    if (screens.empty()) {
        return displays;
    }
    const QRect primary = screens.front().logical;
    // The line is y plus height, because QRect::bottom() would be one less. With a primary at y 0
    // and height 1080, a screen at y 200 and height 900 gets the flipped y 1080 - (200 + 900) =
    // -20.
    const double flipLine = double(primary.y()) + primary.height();
    const auto flipped = [flipLine](const QRect &rect) {
        return QRectF(rect.x(), flipLine - (double(rect.y()) + rect.height()), rect.width(), rect.height());
    };
    std::uint32_t number = 0;
    for (const ScreenReading &screen : screens) {
        QRectF native;
        if (screen.native) {
            native = QRectF(*screen.native);
        } else {
            // A ratio of zero or below would collapse or mirror the frame, so it counts as 1.
            const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
            native = QRectF(screen.logical.x() * ratio, screen.logical.y() * ratio, screen.logical.width() * ratio,
                            screen.logical.height() * ratio);
        }
        displays.push_back(DisplayGeometry{++number, native, flipped(screen.logical), flipped(screen.available)});
    }
    return displays;
}

} // namespace x11

X11ScreenGeometry::X11ScreenGeometry(QObject *parent) : ScreenGeometry(parent) {
    m_connection = x11::openConnection(&m_screenNumber);
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // The signals are connected only here, so the application must exist before this object for
    // changed() to be emitted.
    if (!application) {
        return;
    }
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        // A screen plugged in later needs its own geometry connections, since the loop below
        // covers just those present now.
        follow(screen);
        Q_EMIT changed();
    });
    connect(application, &QGuiApplication::screenRemoved, this, &ScreenGeometry::changed);
    connect(application, &QGuiApplication::primaryScreenChanged, this, &ScreenGeometry::changed);
    for (QScreen *screen : QGuiApplication::screens()) {
        follow(screen);
    }
}

X11ScreenGeometry::~X11ScreenGeometry() {
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

void X11ScreenGeometry::follow(QScreen *screen) {
    connect(screen, &QScreen::geometryChanged, this, &ScreenGeometry::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenGeometry::changed);
}

std::vector<x11::ScreenReading> X11ScreenGeometry::readings() const {
    std::vector<x11::ScreenReading> readings;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return readings;
    }
    QList<QScreen *> screens = QGuiApplication::screens();
    // The front entry sets the flip line and gets number 1, so the primary is moved there whatever
    // order Qt lists.
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen *screen : screens) {
        readings.push_back({screen->name(), screen->geometry(), screen->availableGeometry(),
                            screen->devicePixelRatio(), std::nullopt});
    }
    return readings;
}

std::vector<DisplayGeometry> X11ScreenGeometry::displays() const {
    return x11::displayGeometries(readings());
}

double X11ScreenGeometry::primaryDisplayHeight() const {
    const auto all = displays();
    return all.empty() ? 0 : all.front().quartzFrame.height();
}

double X11ScreenGeometry::primaryLogicalHeight() const {
    const auto all = displays();
    return all.empty() ? 0 : all.front().appKitFrame.height();
}

bool X11ScreenGeometry::isCompositing() const {
    if (!m_connection) {
        return false;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_screenNumber);
    // The 1 means only if it exists: asking does not create the atom. On screen 0 the name is
    // _NET_WM_CM_S0. Replies are malloc'ed by xcb, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 1, std::uint16_t(name.size()), name.constData()),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom->atom), nullptr),
        &std::free);
    // A failed request gives a null reply and counts as not compositing.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace dz
