/*
 * Builds a frameless Quick window around a small inline QML document on the first open and keeps
 * it for later ones. An open runs build, then place, then shows and activates the window; place
 * asks origin for a corner in native pixels and divides it down to the window's logical ones. The
 * point and work area of the last placement are kept, so a change in the content's height can run
 * place again.
 */
#include "App/MenuBarWindow.h"

#include "Core/Persistence/PreferencesStore.h"
#include "Features/MenuBar/MenuBarViews.h"
#include "Features/Onboarding/OnboardingViews.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcMenuWindow, "dz.app.menu_window")

using namespace Qt::StringLiterals;

namespace dz {

MenuBarWindow::MenuBarWindow(QQmlEngine &engine, std::function<Content()> makeContent, QObject *parent)
    : QObject(parent), m_engine(engine), m_makeContent(std::move(makeContent)) {}

MenuBarWindow::~MenuBarWindow() {
    // The view goes before the models it binds to.
    delete m_root;
    m_window.reset();
}

QPoint MenuBarWindow::origin(QPoint point, QSize size, QRect workArea) {
    if (workArea.isEmpty()) {
        return point;
    }
    const bool below = point.y() < workArea.center().y();
    int x = point.x() - size.width() / 2;
    int y = below ? point.y() : point.y() - size.height();
    // QRect::right() lies one below the true edge, hence the + 1. The inner max keeps the upper
    // bound from dropping under the lower one when the window is wider than the area, which
    // std::clamp does not allow. A 340 × 400 window at (1900, 10) in a 1920 × 1080 area starting
    // at (0, 0) moves from x = 1730 to 1580, and y stays 10.
    x = std::clamp(x, workArea.left(), std::max(workArea.left(), workArea.right() + 1 - size.width()));
    y = std::clamp(y, workArea.top(), std::max(workArea.top(), workArea.bottom() + 1 - size.height()));
    return {x, y};
}

bool MenuBarWindow::isVisible() const { return m_window && m_window->isVisible(); }

bool MenuBarWindow::build() {
    // The window is made before the view, so after a failed build it exists with a null m_root:
    // later calls return false here without trying again.
    if (m_window) {
        return m_root != nullptr;
    }
    registerOnboardingViews();
    registerMenuBarViews();
    m_content = m_makeContent();
    m_window = std::make_unique<QQuickWindow>();
    m_window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setTitle(u"DazEviza"_s);
    m_window->setColor(QColor(0xFFF8EF));
    QQmlComponent component(&m_engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport DazEviza.UI\nimport DazEviza.App\n"
                                        "SeriousModeHost {\n"
                                        "  id: host\n"
                                        "  property var menuModel\n  property var menuGate\n"
                                        "  preferences: null\n  width: view.width; height: view.height\n"
                                        "  MenuBarView { id: view; model: host.menuModel; gateModel: host.menuGate }\n"
                                        "}\n"),
                      QUrl(u"qrc:/dazeviza/app/MenuBarWindow.qml"_s));
    if (component.isError()) {
        qCWarning(lcMenuWindow).noquote() << "the menu bar view did not build:" << component.errorString();
        return false;
    }
    QObject *made = component.createWithInitialProperties(
        {{u"menuModel"_s, QVariant::fromValue(m_content.model.get())},
         {u"menuGate"_s, QVariant::fromValue(m_content.gateModel.get())},
         {u"preferences"_s, QVariant::fromValue(m_content.preferences)}});
    // The cast gives null both when creation failed and when the root is not an item; deleting a
    // null object does nothing.
    m_root = qobject_cast<QQuickItem *>(made);
    if (!m_root) {
        qCWarning(lcMenuWindow).noquote() << "the menu bar view did not build:" << component.errorString();
        delete made;
        return false;
    }
    // This sets the visual parent only, not an owner, which is why the destructor deletes the item
    // itself.
    m_root->setParentItem(m_window->contentItem());
    // The content grows and shrinks with the mode (signed in, the switches and the cards come):
    // an open window follows it, so the footer with Quit stays inside.
    connect(m_root.data(), &QQuickItem::heightChanged, this, [this] {
        if (m_window && m_window->isVisible() && m_placedAt) {
            place(m_placedAt->first, m_placedAt->second);
        }
    });
    // Like a menu: whatever takes the focus elsewhere puts it away.
    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        if (m_window && !m_window->isActive()) {
            hide();
        }
    });
    return true;
}

void MenuBarWindow::openAt(QPoint point, QRect workArea) {
    if (!build()) {
        return;
    }
    // Placed before it is shown, because the height handler ignores a hidden window: each opening
    // measures the content anew.
    place(point, workArea);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void MenuBarWindow::place(QPoint point, QRect workArea) {
    m_placedAt = std::pair(point, workArea);
    const double scale = m_window->screen() ? m_window->screen()->devicePixelRatio() : 1.0;
    const QSize logical(width, int(std::ceil(std::max(1.0, m_root->height()))));
    // At a scale of 2 a content height of 500 becomes 680 × 1000 native pixels; a work area 900
    // high cuts that to 900, which is set as 450 logical.
    const QSize native(int(logical.width() * scale), int(logical.height() * scale));
    int height = native.height();
    if (!workArea.isEmpty()) {
        height = std::min(height, workArea.height());
    }
    const QPoint corner = origin(point, QSize(native.width(), height), workArea);
    m_window->setGeometry(QRect(QPoint(int(corner.x() / scale), int(corner.y() / scale)),
                                QSize(logical.width(), int(height / scale))));
}

void MenuBarWindow::hide() {
    if (m_window) {
        m_window->hide();
    }
}

} // namespace dz
