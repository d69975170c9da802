/*
 * Wraps a Qt Quick window that is placed in AppKit coordinates, and puts a card's QML item inside
 * it. Whether a compositor runs is read once in the constructor and decides between an alpha
 * surface and a window mask. The hosting view makes the item and hands it to the window's content
 * item.
 */
#include "Features/Suggestions/SuggestionPanel.h"

#include "Core/Overlays/OverlayWindows.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "Platform/ScreenGeometry.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcSuggestionPanel, "dz.suggestions.panel")

namespace dz {

namespace {

// The offscreen platform (tests, the headless demo) neither stacks nor shapes windows.
bool platformStacksAndShapes() {
    static const bool stacks = QGuiApplication::platformName() != QLatin1String("offscreen");
    return stacks;
}

} // namespace

SuggestionPanel::SuggestionPanel(const ScreenGeometry &screens) : m_screens(screens) {
    setFlags(overlayWindowFlags(OverlayWindowKind::interactive));
    m_translucent = screens.isCompositing();
    if (m_translucent) {
        // The alpha size has to be asked for before the native window is created, since a later
        // format change has no effect on it.
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
    }
    // Only the card's own shape shows: translucent around it, or cut to it without a compositor.
    setColor(Qt::transparent);
    resize(initialSize);
}

void SuggestionPanel::setAppKitFrame(const QRectF &frame) {
    const QRect target = windowGeometry(frame, m_screens.primaryLogicalHeight());
    if (target != geometry()) {
        setGeometry(target);
    }
}

QRectF SuggestionPanel::appKitFrame() const { return dz::appKitFrame(geometry(), m_screens.primaryLogicalHeight()); }

void SuggestionPanel::showFront() {
    if (!isVisible()) {
        show();
    }
    if (platformStacksAndShapes()) {
        raise();
    }
}

void SuggestionPanel::orderOut() {
    if (isVisible()) {
        hide();
    }
}

void SuggestionPanel::setCardShape(const QRectF &card, qreal radius) {
    // The starting radius of -1 lets the first real shape through. An empty card is ignored, so
    // the last shape stays.
    if (m_translucent || (card == m_card && radius == m_radius) || card.isEmpty()) {
        return;
    }
    m_card = card;
    m_radius = radius;
    QPainterPath path;
    path.addRoundedRect(card, radius, radius);
    m_shape = QRegion(path.toFillPolygon().toPolygon());
    ++m_maskUpdates;
    if (platformStacksAndShapes()) {
        setMask(m_shape);
    }
}

FirstMouseHostingView::FirstMouseHostingView(SuggestionPanel &panel, QQmlComponent &component,
                                             const QVariantMap &initialProperties) {
    QObject *made = component.createWithInitialProperties(initialProperties);
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        qCWarning(lcSuggestionPanel) << "the card could not be made:" << component.errorString();
        // The component may have made an object that is not a QQuickItem; it has no owner yet, so
        // it is deleted here. Deleting null does nothing.
        delete made;
        return;
    }
    item->setParentItem(panel.contentItem());
    // The parent item only makes the card show; the QObject parent makes the window delete it.
    // Whichever of window and host goes first, the QPointer turns null and the item is deleted
    // once.
    item->setParent(panel.contentItem());
    m_root = item;
}

FirstMouseHostingView::~FirstMouseHostingView() { delete m_root.data(); }

} // namespace dz
