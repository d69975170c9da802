// The floating window of the review card, the rewrite card and the dictation status panel: a Qt
// Quick window beside another application's field that never takes the keyboard focus, so the
// user keeps typing there while it shows and while they click in it.
//
//   SuggestionPanel panel(screens);                 // hidden, 392 × 200
//   FirstMouseHostingView host(panel, component, {{u"model"_s, QVariant::fromValue(model)}});
//   dz::place(panel, badgeFrame, {392, 240}, opensAbove, screens);
//   panel.showFront();  ...  panel.orderOut();      // the same window again next time
//
// On X11 it is an override-redirect window like the badge (Tool, bypassing the window manager,
// frameless, on top, never focused): the window manager neither focuses nor decorates it and
// files it under no desktop, so it shows on every desktop and above full-screen windows. With a
// compositing manager the window is translucent and the card draws its own shadow; without one
// the window is cut to the card's rounded rectangle as the card reports it (setCardShape), with
// no shadow. A Qt Quick window of this kind takes a click on its first press while the other
// application stays active, so the hosting view is a plain one. Main thread only.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QRegion>
#include <QVariantMap>

class QQmlComponent;

namespace dz {

class ScreenGeometry;

class SuggestionPanel : public QQuickWindow {
    Q_OBJECT
    Q_PROPERTY(bool translucent READ isTranslucent CONSTANT)
public:
    // The panel's size before its owner first places it.
    static constexpr QSize initialSize{392, 200};

    explicit SuggestionPanel(const ScreenGeometry &screens);

    // Moves and sizes the window (AppKit coordinates), at once.
    void setAppKitFrame(const QRectF &frame);
    [[nodiscard]] QRectF appKitFrame() const;
    // Shown when hidden, and raised above other windows, every time.
    void showFront();
    // Hidden; kept for the next showFront().
    void orderOut();

    // Whether the window can be translucent (a compositing manager runs).
    [[nodiscard]] bool isTranslucent() const { return m_translucent; }
    // The card's rounded rectangle in window coordinates: without a compositor the window is cut
    // to it (recomputed only when it changes).
    void setCardShape(const QRectF &card, qreal radius);
    [[nodiscard]] QRegion shapeMask() const { return m_shape; }
    [[nodiscard]] int maskUpdateCount() const { return m_maskUpdates; }

private:
    const ScreenGeometry &m_screens;
    bool m_translucent = false;
    QRectF m_card;
    qreal m_radius = -1;
    QRegion m_shape;
    int m_maskUpdates = 0;
};

// Hosts a card's QML content in a panel: the component's root item, made with the initial
// properties, fills the panel's content. It imposes no size on the panel: only the owner's
// placement sets the panel's frame.
class FirstMouseHostingView {
public:
    FirstMouseHostingView(SuggestionPanel &panel, QQmlComponent &component, const QVariantMap &initialProperties = {});
    ~FirstMouseHostingView();
    FirstMouseHostingView(const FirstMouseHostingView &) = delete;
    FirstMouseHostingView &operator=(const FirstMouseHostingView &) = delete;

    // The card's root item; null when the component failed (its errors are logged).
    [[nodiscard]] QQuickItem *rootItem() const { return m_root; }

private:
    QPointer<QQuickItem> m_root;
};

} // namespace dz
