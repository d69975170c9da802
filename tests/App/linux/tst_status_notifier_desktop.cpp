// test-needs: desktop
// The status item on the headless desktop as a panel sees it: a watcher of the test's own takes
// the registration (again after the panel restarts), reads the image the item drew, and its
// click opens the menu bar window inside the screen's work area, its secondary click the small
// menu with "Settings…"; a presented window becomes the active one under the window manager.
#include "App/AppShell.h"
#include "support/TestFolders.h"
#include "App/MenuBarIcon.h"
#include "Platform/Linux/StatusNotifierItem.h"
#include "support/GuiTestMain.h"
#include "support/desktop/StatusItemShell.h"
#include "support/desktop/TestStatusNotifierWatcher.h"

#include <QDir>
#include <QQuickWindow>
#include <QScreen>

using namespace dz;
using namespace Qt::StringLiterals;
using dz::test::activeWindow;
using dz::test::settleUntil;
using Shell = dz::test::StatusItemShell;

class StatusNotifierDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPanelSeesTheItemAndOpensItsWindows() {
        dz::test::TestStatusNotifierWatcher watcher;
        QVERIFY(watcher.start());
        Shell s;
        const QString name = StatusNotifierItem::serviceNameForProcess(QCoreApplication::applicationPid());
        QVERIFY(settleUntil([&] { return watcher.registrations() == QStringList{name}; }));
        QVERIFY(settleUntil([&] { return s.item->availability() == StatusItem::Availability::registered; }));

        // Not trusted or not signed in: the dot shows; neither napping nor serious.
        const QList<QImage> icons = watcher.iconPixmaps(name);
        QCOMPARE(icons.size(), qsizetype(MenuBarIcon::pixelSizes.size()));
        const auto face = MenuBarIcon::face();
        for (qsizetype i = 0; i < icons.size(); ++i) {
            const int pixels = MenuBarIcon::pixelSizes[std::size_t(i)];
            const QImage drawn = MenuBarIcon::make(false, true, false, face, pixels).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(icons[i].size(), QSize(pixels, pixels));
            QVERIFY2(icons[i] == drawn, qPrintable(u"the %1 px image differs"_s.arg(pixels)));
        }

        // A click far off the screen: the window opens inside the work area.
        const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(watcher.call(name, u"Activate"_s, {5000, -40}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(settleUntil([&] { return s.shell->menuBarWindow().isVisible(); }));
        QWindow *menu = s.shell->menuBarWindow().window();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        dz::test::settleDesktop(200); // the window manager has placed it
        QVERIFY2(workArea.contains(menu->frameGeometry()),
                 qPrintable(QDebug::toString(menu->frameGeometry()) + u" outside "_s + QDebug::toString(workArea)));
        // Where the window really is on the desktop, for review.
        const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
        QDir().mkpath(folder);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(u"status-item-desktop.png"_s)));
        s.shell->menuBarWindow().hide();

        // The secondary click: the small menu, inside the work area as well.
        QCOMPARE(watcher.call(name, u"ContextMenu"_s, {workArea.right(), workArea.bottom()}).type(),
                 QDBusMessage::ReplyMessage);
        QVERIFY(settleUntil([&] { return s.shell->statusMenu() && s.shell->statusMenu()->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(s.shell->statusMenu()));
        QVERIFY(workArea.contains(s.shell->statusMenu()->geometry()));
        s.shell->statusMenu()->hide();

        // Settings from the menu: presented, raised and made the desktop's active window.
        QVERIFY(QMetaObject::invokeMethod(s.shell.get(), "openSettingsFromMenu"));
        QWindow *settings = s.shell->windows().handle(WindowRegistry::Window::settings)->window();
        QVERIFY(settings);
        QVERIFY(settleUntil([&] { return activeWindow() == settings->winId(); }));
        QVERIFY(settleUntil([&] { return settings->isActive(); }));
        // Buried under another application's window, the open window comes back to the front
        // when presented again.
        dz::test::TestWindow other(dz::test::TestWindow::Toolkit::gtk);
        QVERIFY(other.show(u"entry"_s, u"a"_s));
        QVERIFY(settleUntil([&] { return activeWindow() != settings->winId(); }));
        s.shell->windows().present(WindowRegistry::Window::settings);
        QVERIFY(settleUntil([&] { return activeWindow() == settings->winId(); }));

        // The panel restarts: the item registers again.
        watcher.stop();
        QVERIFY(settleUntil([&] { return s.item->availability() == StatusItem::Availability::unavailable; }));
        QVERIFY(watcher.start());
        QVERIFY(settleUntil([&] { return watcher.registrations() == QStringList{name, name}; }));
        QVERIFY(settleUntil([&] { return s.item->availability() == StatusItem::Availability::registered; }));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    StatusNotifierDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_status_notifier_desktop.moc"
