// The window of each titled window of the application (Settings, onboarding, the weekly recap,
// the helper beside the accessibility settings): a fixed-size window with the window manager's
// title bar offering move and close only, a cream background, movable by dragging its
// background, centred on the primary screen's available area when made. Closing hides it
// (never destroys it) and calls `onClose` once per close, so the owner can show it again or drop
// the controller.
//
//   QQmlComponent page(&engine, QUrl(u"qrc:/.../SettingsPage.qml"_s));
//   ZuvWindowController settings(tr("Settings"), {560, 640}, false, page);
//   settings.onClose = [this] { ... };
//   settings.show();
//
// `nonactivating` makes a tool window that stays on top and never takes the keyboard focus from
// the application the user works in. Main thread only.
#pragma once

#include "Platform/Appearance.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQmlComponent;

namespace dz {

// The window itself: a close hides it and asks the controller; a press that no item takes
// starts a window-manager move.
class ZuvWindow : public QQuickWindow {
    Q_OBJECT
public:
    using QQuickWindow::QQuickWindow;

Q_SIGNALS:
    void closeRequested();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

class ZuvWindowController : public QObject {
    Q_OBJECT
public:
    // `content` is created once, with `initialProperties`, as the window's root item, framed to
    // exactly `size`. A component that fails leaves an empty window and logs its errors.
    ZuvWindowController(const QString &title, QSize size, bool nonactivating, QQmlComponent &content,
                        const QVariantMap &initialProperties = {}, QObject *parent = nullptr);
    ~ZuvWindowController() override;

    // Called when the window is about to close (once per close); absent after creation.
    std::function<void()> onClose;

    [[nodiscard]] ZuvWindow *window() const { return m_window.get(); }
    [[nodiscard]] QQuickItem *contentItem() const { return m_content; }
    [[nodiscard]] bool isNonactivating() const { return m_nonactivating; }

    // Shows the window (and, unless non-activating, asks for the focus).
    void show();
    // Closes it as the close button would.
    void close();

    // The window flags of the two kinds of window.
    static Qt::WindowFlags windowFlags(bool nonactivating);
    // The top-left corner that centres `size` in `available` (whole pixels, rounded down).
    static QPoint centredOrigin(const QRect &available, QSize size);

private:
    void handleClose();
    void updateBackground();

    std::unique_ptr<ZuvWindow> m_window;
    QPointer<QQuickItem> m_content;
    QPointer<Appearance> m_appearance;
    bool m_nonactivating = false;
};

} // namespace dz
