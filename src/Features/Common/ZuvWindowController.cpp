/*
 * Builds a fixed-size window around a QML component and turns its close event into a hide plus a
 * callback. The window swallows the close and emits closeRequested, which the controller handles
 * by hiding it and then running onClose. The background follows the engine's appearance when there
 * is one.
 */
#include "Features/Common/ZuvWindowController.h"

#include "DazEvizaUI/ZuvEnvironment.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "Platform/Linux/X11WindowHints.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

Q_LOGGING_CATEGORY(lcWindow, "dz.ui.window")

namespace dz {

bool ZuvWindow::event(QEvent *event) {
    if (event->type() == QEvent::Close) {
        // Kept, not destroyed: the owner may show the same window again.
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return QQuickWindow::event(event);
}

void ZuvWindow::mousePressEvent(QMouseEvent *event) {
    QQuickWindow::mousePressEvent(event);
    // The base class offers the press to the items first, so a left press still unaccepted here
    // fell on the background.
    if (!event->isAccepted() && event->button() == Qt::LeftButton) {
        startSystemMove();
        event->accept();
    }
}

Qt::WindowFlags ZuvWindowController::windowFlags(bool nonactivating) {
    // CustomizeWindowHint switches off the default title bar buttons, so just the hints named here
    // apply.
    const Qt::WindowFlags decorations = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (nonactivating) {
        return Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | decorations;
    }
    return Qt::Window | decorations;
}

QPoint ZuvWindowController::centredOrigin(const QRect &available, QSize size) {
    // For an area at (0, 27) of 1920 x 1053 and a size of 560 x 640, x is 1360 / 2 = 680 and y is
    // 27 + 413 / 2 = 233.
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + (available.height() - size.height()) / 2;
    return {x, y};
}

ZuvWindowController::ZuvWindowController(const QString &title, QSize size, bool nonactivating, QQmlComponent &content,
                                         const QVariantMap &initialProperties, QObject *parent)
    : QObject(parent), m_window(std::make_unique<ZuvWindow>()), m_nonactivating(nonactivating) {
    m_window->setFlags(windowFlags(nonactivating));
    m_window->setTitle(title);
    // Equal minimum and maximum sizes are what fix the window's size.
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    connect(m_window.get(), &ZuvWindow::closeRequested, this, &ZuvWindowController::handleClose);

    // Without an engine the appearance stays null and the background is the light cream.
    if (QQmlEngine *engine = content.engine()) {
        m_appearance = ZuvEnvironment::ofEngine(*engine)->appearance();
    }
    if (m_appearance) {
        connect(m_appearance, &Appearance::changed, this, &ZuvWindowController::updateBackground);
    }
    updateBackground();

    // Qt 6.4 crashes creating from a component that is not ready: ask first.
    QObject *created = content.isReady() ? content.createWithInitialProperties(initialProperties) : nullptr;
    m_content = qobject_cast<QQuickItem *>(created);
    if (!m_content) {
        qCWarning(lcWindow) << "window content could not be made:" << content.errorString();
        // Reached with null when creation failed, or with an object that is not a QQuickItem and
        // would otherwise leak.
        delete created;
    } else {
        // The QObject parent gives ownership; the parent item is what makes the content appear in
        // the scene. Both are needed.
        m_content->setParent(m_window->contentItem());
        m_content->setParentItem(m_window->contentItem());
        m_content->setSize(QSizeF(size));
        m_content->setPosition(QPointF(0, 0));
    }

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        m_window->setPosition(centredOrigin(screen->availableGeometry(), size));
    }
}

ZuvWindowController::~ZuvWindowController() {
    // Runs before the members are destroyed, so the content goes while its window still exists.
    // The QPointer reads null if it has gone already.
    delete m_content.data();
}

void ZuvWindowController::show() {
    // Makes the native window without mapping it, so that winId() is there and the hints are set
    // before show().
    m_window->create();
    // Qt's hints on X11 offer resize as well; the window manager reads ours when it maps the window.
    if (x11WindowHintsAvailable()) {
        restrictToMoveAndClose(m_window->winId());
    }
    m_window->show();
    m_window->raise();
    if (!m_nonactivating) {
        m_window->requestActivate();
    }
}

void ZuvWindowController::close() {
    m_window->close();
}

void ZuvWindowController::handleClose() {
    // Hidden before the handler runs, so a handler that shows the window again is not undone.
    m_window->hide();
    if (onClose) {
        // A copy: the owner may drop this controller (and with it `onClose`) from the handler.
        const std::function<void()> handler = onClose;
        handler();
    }
}

void ZuvWindowController::updateBackground() {
    m_window->setColor(zuvNamedColor(ZuvColorName::cream, m_appearance && m_appearance->isDark()));
}

} // namespace dz
