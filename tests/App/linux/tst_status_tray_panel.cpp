// test-needs: desktop
// The status item in a real panel's status tray, opted into with DZ_TEST_TRAY_HOST=1 (it needs
// xfce4-panel, which the project does not install): a panel of one status tray, its own settings
// daemon and settings folder, takes the registration, draws the item's image, and a click on that
// image opens the menu bar window inside the work area. Screenshots of the panel go to
// build/review/shell/ for review.
#include "App/AppShell.h"
#include "support/TestFolders.h"
#include "Platform/Linux/StatusNotifierItem.h"
#include "support/GuiTestMain.h"
#include "support/desktop/StatusItemShell.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace dz;
using namespace Qt::StringLiterals;
using dz::test::settleUntil;

namespace {

const QString xfconfd = u"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"_s;

// One panel along the top with nothing but the status tray, so every drawn pixel of it that is
// not the panel's own is the item's image.
const char *panelSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// The panel and the settings daemon it reads, in a settings folder of the test's own; both end
// with the object.
class XfcePanel {
public:
    bool start() {
        const QString folder = m_home.filePath(u"xfce4/xfconf/xfce-perchannel-xml"_s);
        QFile settings(folder + u"/xfce4-panel.xml"_s);
        if (!QDir().mkpath(folder) || !settings.open(QIODevice::WriteOnly) || settings.write(panelSettings) < 0) {
            return false;
        }
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, m_home.path());
        environment.insert(u"XDG_CONFIG_DIRS"_s, m_home.filePath(u"none"_s)); // no system layout
        // The daemon first, from this environment: one activated by the bus would read the
        // bus's folders instead.
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(xfconfd, {});
        if (!settleUntil([] { return registered(u"org.xfce.Xfconf"_s); }, 20000)) {
            return false;
        }
        m_panel.setProcessEnvironment(environment);
        m_panel.start(u"xfce4-panel"_s, {u"--disable-wm-check"_s});
        return settleUntil([] { return registered(u"org.kde.StatusNotifierWatcher"_s); }, 30000);
    }
    ~XfcePanel() {
        for (QProcess *process : {&m_panel, &m_daemon}) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // What the panel's watcher holds: each item as it names it.
    static QStringList registeredItems() {
        const QDBusMessage answer = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                                           u"org.freedesktop.DBus.Properties"_s, u"Get"_s)
            << u"org.kde.StatusNotifierWatcher"_s << u"RegisteredStatusNotifierItems"_s);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            return {};
        }
        return qvariant_cast<QDBusVariant>(answer.arguments().first()).variant().toStringList();
    }

private:
    static bool registered(const QString &name) {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
    }

    QTemporaryDir m_home;
    QProcess m_daemon;
    QProcess m_panel;
};

// The part of `strip` unlike the panel: pixels far from its most frequent colour, leaving out
// rows that differ across most of the width (the panel's border lines); or an empty rectangle.
QRect drawnPart(const QImage &strip) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < strip.height(); ++y) {
        for (int x = 0; x < strip.width(); ++x) {
            ++counts[strip.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (auto entry = counts.cbegin(); entry != counts.cend(); ++entry) {
        if (entry.value() > most) {
            most = entry.value();
            background = entry.key();
        }
    }
    QRect drawn;
    for (int y = 0; y < strip.height(); ++y) {
        QRect row;
        for (int x = 0; x < strip.width(); ++x) {
            const QRgb pixel = strip.pixel(x, y);
            if (qAbs(qRed(pixel) - qRed(background)) + qAbs(qGreen(pixel) - qGreen(background)) +
                    qAbs(qBlue(pixel) - qBlue(background)) > 60) {
                row |= QRect(x, y, 1, 1);
            }
        }
        if (row.width() < strip.width() / 2) {
            drawn |= row;
        }
    }
    return drawn;
}

// A click of `button` at `point` of the screen, through XTest as the user's pointer.
void click(QPoint point, std::uint8_t button) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(point.x()),
                        std::int16_t(point.y()), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

QString reviewFolder() {
    const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class StatusTrayPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aRealPanelShowsTheItemAndItsClicksOpenTheWindows() {
        if (qgetenv("DZ_TEST_TRAY_HOST") != "1") {
            QSKIP("opt-in: DZ_TEST_TRAY_HOST=1 runs it against xfce4-panel's status tray");
        }
        if (QStandardPaths::findExecutable(u"xfce4-panel"_s).isEmpty() || !QFile::exists(xfconfd)) {
            QFAIL("DZ_TEST_TRAY_HOST=1 needs xfce4-panel (apt-get install xfce4-panel)");
        }
        XfcePanel panel;
        QVERIFY2(panel.start(), "the panel's status tray did not come up");
        dz::test::StatusItemShell s;
        const QString name = StatusNotifierItem::serviceNameForProcess(QCoreApplication::applicationPid());
        // The tray names an item by its bus name, with or without the object path behind it.
        QVERIFY2(settleUntil([&] {
                     const QStringList items = XfcePanel::registeredItems();
                     return items.contains(name) || items.contains(name + u"/StatusNotifierItem"_s);
                 }, 20000),
                 qPrintable(XfcePanel::registeredItems().join(u", "_s)));
        QVERIFY(settleUntil([&] { return s.item->availability() == StatusItem::Availability::registered; }));

        // The panel draws the image in its strip along the top of the screen.
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect workArea = screen->availableGeometry();
        QVERIFY2(workArea.top() > 0, "the panel reserved no strip");
        QRect icon;
        QVERIFY(settleUntil([&] {
            icon = drawnPart(screen->grabWindow(0, 0, 0, screen->geometry().width(), workArea.top()).toImage());
            return icon.width() >= 8 && icon.height() >= 8;
        }, 20000));
        QVERIFY(screen->grabWindow(0, 0, 0, screen->geometry().width(), workArea.top())
                    .save(QDir(reviewFolder()).filePath(u"status-tray-panel.png"_s)));
        QVERIFY2(icon.width() <= 48 && icon.height() <= workArea.top(), qPrintable(QDebug::toString(icon)));

        // Its primary click: the menu bar window, inside the work area.
        click(icon.center(), 1);
        QVERIFY(settleUntil([&] { return s.shell->menuBarWindow().isVisible(); }, 10000));
        QWindow *menu = s.shell->menuBarWindow().window();
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        dz::test::settleDesktop(300);
        QVERIFY2(workArea.contains(menu->frameGeometry()), qPrintable(QDebug::toString(menu->frameGeometry())));
        QVERIFY(screen->grabWindow(0).save(QDir(reviewFolder()).filePath(u"status-tray-panel-menu.png"_s)));
        s.shell->menuBarWindow().hide();
        // Its secondary click opens the panel's own menu of the tray (xfce4-panel calls
        // ContextMenu only on items that offer a D-Bus menu), so that click is not ours to test.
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
    StatusTrayPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_status_tray_panel.moc"
