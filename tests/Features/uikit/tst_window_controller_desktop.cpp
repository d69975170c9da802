// test-needs: desktop
// The window controller under the headless desktop's window manager: the window's real size,
// the Motif hints offering move and close only, a close from the window manager calling onClose
// once and leaving the window to be shown again, and the non-activating window taking a click
// while the GTK test window stays active.
#include "Features/Common/ZuvWindowController.h"
#include "Platform/Linux/X11WindowHints.h"
#include "support/GuiTestMain.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"
#include "support/ui/Gallery.h"

#include <QQmlComponent>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives real windows through a second X connection, separate from Qt's, so that the tests see
// what the server and the window manager hold rather than what Qt believes. The X11 helper reads
// properties and sizes, sends close messages and injects mouse clicks. The tests show a
// controller's window, act on it through the helper, then run the event loop with settleUntil or
// settleDesktop until the effect reaches Qt. The main function selects the xcb platform and fails
// the run when the desktop fixture is absent.
class X11 {
public:
    X11() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~X11() { xcb_disconnect(m_c); }
    xcb_atom_t atom(const char *name) {
        // The 0 asks the server to create the atom when it does not exist yet, so XCB_NONE comes
        // back only when there is no reply. The reply is heap memory that the caller frees, here
        // and in the other queries.
        auto *reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }
    // Reads a property as 32-bit values, at most 32 of them, as the requested length counts 4-byte
    // units. A missing property, a failed request or another format gives an empty list, so
    // callers check for that before indexing.
    QList<std::uint32_t> property(xcb_window_t window, const char *name) {
        const xcb_atom_t a = atom(name);
        auto *reply = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 32), nullptr);
        QList<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
            // The value length is in bytes: five hints arrive as 20 bytes and give 5 values.
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
                values.append(data[i]);
            }
        }
        std::free(reply);
        return values;
    }
    std::uint32_t activeWindow() {
        const auto values = property(root(), "_NET_ACTIVE_WINDOW");
        return values.isEmpty() ? 0 : values.first();
    }
    QSize size(xcb_window_t window) {
        auto *reply = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
        const QSize s = reply ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return s;
    }
    // Asks the window to close as a window manager does, with a WM_PROTOCOLS message instead of
    // destroying it. With an empty event mask the server delivers it to the client that created
    // the window.
    void deleteWindow(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        // Requests wait in a local buffer; without the flush the message might not leave while the
        // test waits for its effect.
        xcb_flush(m_c);
    }
    // Moves the pointer to an absolute position on the root window, then presses and releases
    // button 1 through the XTest extension, so the click takes the same route as a real one.
    void click(QPoint at) {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(at.x()), std::int16_t(at.y()), 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // The focus answer is thrown away; waiting for it makes sure the server has handled the
        // three inputs before it.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

private:
    xcb_connection_t *m_c;
};

// The mouse area leaves a 20 pixel margin: in a 300 by 200 window it covers 260 by 160, so a click
// at the centre lands in it. The caller owns the component.
QQmlComponent *page(KitEngine &kit) {
    auto *component = new QQmlComponent(&kit.engine());
    component->setData("import QtQuick\nimport DazEviza.UI\nItem { property int clicks: 0\n"
                       "  MouseArea { x: 20; y: 20; width: parent.width - 40; height: parent.height - 40; onClicked: parent.clicks++ } }",
                       QUrl(u"qrc:/dz-test/Page.qml"_s));
    return component;
}

} // namespace

class WindowControllerDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titledWindowUnderTheWindowManager() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Settings"_s, {420, 300}, false, *component);
        int closes = 0;
        controller.onClose = [&closes] { ++closes; };
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        X11 x11;
        const auto id = xcb_window_t(controller.window()->winId());
        QCOMPARE(x11.size(id), QSize(420, 300));
        const auto hints = x11.property(id, "_MOTIF_WM_HINTS");
        // Checked first because the lines below index into the list, which is empty when the
        // property is missing.
        QCOMPARE(hints.size(), 5);
        const auto expected = moveAndCloseHints();
        QCOMPARE(hints[1], expected[1]); // functions: move and close, no resize
        QCOMPARE(hints[2], expected[2]);

        x11.deleteWindow(id); // the title bar's close button
        QVERIFY(settleUntil([&] { return closes == 1 && !controller.window()->isVisible(); }));
        // Keeps the event loop going after the first close, so that a late second call of onClose
        // would be counted.
        settleDesktop(200);
        QCOMPARE(closes, 1);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        x11.deleteWindow(id);
        QVERIFY(settleUntil([&] { return closes == 2; }));
    }

    void nonactivatingWindowLeavesTheActiveWindow() {
        TestWindow gtk(TestWindow::Toolkit::gtk);
        const auto pid = gtk.show(u"view"_s, u"Hello"_s);
        QVERIFY(pid);
        X11 x11;
        // The GTK window is the active one (not a window this test showed before).
        QVERIFY(settleUntil([&] {
            // With no active window the lookup runs on window 0 and yields an empty list, so the
            // wait simply goes on.
            const auto owner = x11.property(x11.activeWindow(), "_NET_WM_PID");
            return !owner.isEmpty() && std::int32_t(owner.first()) == *pid;
        }));
        const std::uint32_t active = x11.activeWindow();

        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Helper"_s, {300, 200}, true, *component);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        // Gives the window manager time to move the activation if it is going to; comparing at
        // once could pass too early.
        settleDesktop(300);
        QCOMPARE(x11.activeWindow(), active);
        // geometry() leaves out the window frame, so this is the centre of the content in screen
        // coordinates.
        const QPoint centre = controller.window()->geometry().center();
        x11.click(centre);
        QVERIFY(settleUntil([&] { return controller.contentItem()->property("clicks").toInt() == 1; }));
        settleDesktop(300);
        QCOMPARE(x11.activeWindow(), active);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    // Set before the application object is made, because its constructor loads the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    WindowControllerDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_controller_desktop.moc"
