// test-needs: desktop
// The X11 session on the headless desktop: the layout's key for a character, applications
// activated as their windows come to the front, virtual desktops switched through the window
// manager, wheel turns made by XTest (each counted once, never after the monitor's removal),
// the idle time that an XTest key resets, and the active window's moves and resizes reaching an
// observed field as "AXMoved" and "AXResized", and applications launched, deactivated, hidden,
// unhidden and terminated as their windows come and go.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <cstring>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

namespace {

// A client of its own that plays the user: buttons and keys through XTest, requests to the
// window manager.
class FakeUser {
public:
    FakeUser() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~FakeUser() { xcb_disconnect(m_connection); }
    FakeUser(const FakeUser &) = delete;
    FakeUser &operator=(const FakeUser &) = delete;

    void click(std::uint8_t button) {
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }
    void moveTo(std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, x, y, 0);
        xcb_flush(m_connection);
    }
    void pressShift() {
        constexpr std::uint8_t shiftKey = 50; // KEY_LEFTSHIFT + 8
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, shiftKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, shiftKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }
    // Asks for the active window to be placed or sized, as its application would (the window
    // manager carries it out).
    void configureActiveWindow(std::uint16_t mask, std::vector<std::uint32_t> values) {
        const char *name = "_NET_ACTIVE_WINDOW";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> active(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, m_root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (!active || xcb_get_property_value_length(active.get()) < 4) {
            return;
        }
        const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
        xcb_configure_window(m_connection, window, mask, values.data());
        xcb_flush(m_connection);
    }
    // Asks the window manager to iconify the active window, as its application would
    // (ICCCM WM_CHANGE_STATE to IconicState); its window.
    xcb_window_t iconifyActiveWindow() {
        const xcb_window_t window = activeWindow();
        clientMessage(window, "WM_CHANGE_STATE", 3);
        return window;
    }
    // Asks the window manager to show and activate the window, as a pager does.
    void activate(xcb_window_t window) { clientMessage(window, "_NET_ACTIVE_WINDOW", 2); }
    xcb_window_t activeWindow() {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> active(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (!active || xcb_get_property_value_length(active.get()) < 4) {
            return XCB_WINDOW_NONE;
        }
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
    }
    // Where the window lies on the screen and its size: x, y, width, height.
    std::array<std::int32_t, 4> screenGeometry(xcb_window_t window) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0),
                                            nullptr),
            &std::free);
        if (!geometry || !origin) {
            return {};
        }
        return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    // A synthetic ConfigureNotify to the window, as a window manager sends after moving its frame.
    void sendSyntheticConfigure(xcb_window_t window, const std::array<std::int32_t, 4> &geometry) {
        xcb_configure_notify_event_t event{};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = window;
        event.window = window;
        event.x = std::int16_t(geometry[0]);
        event.y = std::int16_t(geometry[1]);
        event.width = std::uint16_t(geometry[2]);
        event.height = std::uint16_t(geometry[3]);
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }
    // Asks the window manager for another virtual desktop, as a pager does.
    void switchToDesktop(std::uint32_t desktop) {
        const char *name = "_NET_CURRENT_DESKTOP";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_root;
        message.type = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        message.data.data32[0] = desktop;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    void clientMessage(xcb_window_t window, const char *type, std::uint32_t first) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(type);
        message.data.data32[0] = first;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
};

using dz::test::settleUntil;

} // namespace

class X11SessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keyOfACharacterOnTheDisplaysLayout() {
        const auto layout = XkbKeyboardLayout::connect();
        QVERIFY(layout);
        QCOMPARE(layout->keyCode(u'v', std::nullopt, false), std::optional<std::uint16_t>(9));
        QCOMPARE(layout->keyCode(u'V', std::nullopt, true), std::optional<std::uint16_t>(9));
        QCOMPARE(layout->keyCode(u'V', std::nullopt, false), std::optional<std::uint16_t>());
        QCOMPARE(layout->keyCode(u'v', u"English (US)"_s, false), std::optional<std::uint16_t>(9));
        QCOMPARE(layout->keyCode(u'v', u"no such layout"_s, false), std::optional<std::uint16_t>());
    }

    void applicationsActivatedAsTheirWindowsComeToTheFront() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        int activations = 0;
        int spaces = 0;
        const auto activated =
            session->addObserver(Workspace::Notification::applicationActivated, [&] { ++activations; });
        session->addObserver(Workspace::Notification::activeSpaceChanged, [&] { ++spaces; });

        dz::test::TestWindow gtk(Toolkit::gtk);
        QVERIFY(gtk.show(u"entry"_s, u"a"_s));
        QVERIFY(settleUntil([&] { return activations == 1; }));
        dz::test::TestWindow qt(Toolkit::qt);
        QVERIFY(qt.show(u"entry"_s, u"b"_s));
        QVERIFY(settleUntil([&] { return activations == 2; }));
        // Another window of the same process, or the same window again, activates nothing.
        QVERIFY(qt.show(u"view"_s, u"c"_s));
        dz::test::settleDesktop(300);
        QCOMPARE(activations, 2);
        QCOMPARE(spaces, 0);

        // A removed registration hears nothing more, even of what is already on its way.
        QVERIFY(gtk.show(u"entry"_s, u"d"_s));
        session->removeObserver(activated);
        dz::test::settleDesktop(500);
        QCOMPARE(activations, 2);
    }

    // An application's life as its windows show it: launched with its first window, hidden when
    // iconified, unhidden when shown again, deactivated when another comes to the front,
    // terminated when its last window goes.
    void applicationsLaunchHideAndEndWithTheirWindows() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        using N = Workspace::Notification;
        QList<std::pair<N, std::int32_t>> seen;
        QStringList names;
        for (const N notification : {N::applicationLaunched, N::applicationTerminated, N::applicationDeactivated,
                                     N::applicationHidden, N::applicationUnhidden}) {
            session->addObserver(notification, [&seen, &names, notification](const Workspace::UserInfo &info) {
                QVERIFY(info.application);
                seen.append({notification, info.application->processIdentifier});
                names.append(info.application->localizedName.value_or(QString()));
            });
        }
        auto count = [&](N notification, std::int32_t pid) {
            return std::count(seen.begin(), seen.end(), std::pair{notification, pid});
        };

        auto gtk = std::make_unique<dz::test::TestWindow>(Toolkit::gtk);
        const auto gtkPid = gtk->show(u"entry"_s, u"a"_s);
        QVERIFY(gtkPid);
        QVERIFY(settleUntil([&] { return count(N::applicationLaunched, *gtkPid) == 1; }));
        QVERIFY(!names.first().isEmpty()); // named by its window class

        dz::test::TestWindow qt(Toolkit::qt);
        const auto qtPid = qt.show(u"entry"_s, u"b"_s);
        QVERIFY(qtPid);
        QVERIFY(settleUntil([&] { return count(N::applicationLaunched, *qtPid) == 1; }));
        QVERIFY(settleUntil([&] { return count(N::applicationDeactivated, *gtkPid) == 1; }));
        QVERIFY(qt.show(u"view"_s, u"c"_s)); // another window of it: nothing launched again

        FakeUser user;
        QVERIFY(gtk->show(u"entry"_s, u"d"_s));
        QVERIFY(settleUntil([&] { return count(N::applicationDeactivated, *qtPid) == 1; }));
        const xcb_window_t gtkWindow = user.iconifyActiveWindow();
        QVERIFY(gtkWindow != XCB_WINDOW_NONE);
        QVERIFY(settleUntil([&] { return count(N::applicationHidden, *gtkPid) == 1; }));
        user.activate(gtkWindow);
        QVERIFY(settleUntil([&] { return count(N::applicationUnhidden, *gtkPid) == 1; }));

        gtk.reset();
        QVERIFY(settleUntil([&] { return count(N::applicationTerminated, *gtkPid) == 1; }));
        dz::test::settleDesktop(300);
        QCOMPARE(count(N::applicationLaunched, *qtPid), 1);
        QCOMPARE(count(N::applicationHidden, *qtPid), 0);
        QCOMPARE(count(N::applicationTerminated, *qtPid), 0);
        QCOMPARE(count(N::applicationUnhidden, *gtkPid), 1); // the end is no unhiding
    }

    void handlerMayRemoveItsOwnRegistration() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        int first = 0;
        int second = 0;
        Workspace::ObserverToken own = 0;
        own = session->addObserver(Workspace::Notification::activeSpaceChanged, [&] {
            ++first;
            session->removeObserver(own);
        });
        session->addObserver(Workspace::Notification::activeSpaceChanged, [&] { ++second; });
        FakeUser user;
        user.switchToDesktop(1);
        QVERIFY(settleUntil([&] { return second == 1; }));
        user.switchToDesktop(0);
        QVERIFY(settleUntil([&] { return second == 2; }));
        QCOMPARE(first, 1);
    }

    void wheelTurnsAreCountedOnce() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        FakeUser user;
        int turns = 0;
        const auto monitor = session->addGlobalScrollWheelMonitor([&] { ++turns; });
        QVERIFY(monitor);
        dz::test::settleDesktop(100);
        user.click(4);
        user.click(5);
        user.click(5);
        user.click(6);
        user.click(1); // not a wheel
        user.moveTo(200, 300);
        user.moveTo(210, 320);
        QVERIFY(settleUntil([&] { return turns >= 4; }));
        dz::test::settleDesktop(300);
        QCOMPARE(turns, 4);

        session->removeMonitor(*monitor);
        user.click(4);
        dz::test::settleDesktop(300);
        QCOMPARE(turns, 4);
    }

    // Many raw moves reach the motion monitor coalesced: one pointer query per reading of the
    // connection, never one per move, and the handler reads where the pointer ended.
    void pointerMovesAreCoalesced() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        FakeUser user;
        int calls = 0;
        std::optional<QPointF> last;
        const auto monitor = session->addGlobalMouseMovedMonitor([&] {
            ++calls;
            last = session->pointerLocation();
        });
        QVERIFY(monitor);
        dz::test::settleDesktop(100);
        const std::uint64_t queriesBefore = session->pointerQueryCount();
        for (int i = 0; i < 500; ++i) {
            user.moveTo(std::int16_t(100 + i % 200), std::int16_t(100 + i % 150));
        }
        user.moveTo(321, 123);
        QVERIFY(settleUntil([&] { return last == QPointF(321, 123); }));
        QVERIFY2(calls < 500, qPrintable(QString::number(calls)));
        QCOMPARE(session->pointerQueryCount() - queriesBefore, std::uint64_t(calls));
        session->removeMonitor(*monitor);
        const int callsAtRemoval = calls;
        user.moveTo(10, 10);
        dz::test::settleDesktop(200);
        QCOMPARE(calls, callsAtRemoval);
        QCOMPARE(session->pointerLocation(), QPointF(10, 10)); // asked of the server now
    }

    void activeWindowMovesAndResizes() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        struct Change {
            std::int32_t pid;
            bool moved;
            bool resized;
        };
        std::vector<Change> changes;
        session->addActiveWindowGeometryHandler(
            [&](std::int32_t pid, bool moved, bool resized) { changes.push_back({pid, moved, resized}); });
        dz::test::TestWindow window(Toolkit::gtk);
        const auto pid = window.show(u"entry"_s, u"a"_s);
        QVERIFY(pid);
        dz::test::settleDesktop(500);
        changes.clear();

        FakeUser user;
        user.configureActiveWindow(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {150, 130});
        QVERIFY(settleUntil([&] { return !changes.empty(); }));
        QCOMPARE(changes.back().pid, *pid);
        QVERIFY(changes.back().moved);
        QVERIFY(!changes.back().resized);

        changes.clear();
        user.configureActiveWindow(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {700, 450});
        QVERIFY(settleUntil([&] { return !changes.empty(); }));
        QVERIFY(std::any_of(changes.begin(), changes.end(), [](const Change &c) { return c.resized; }));
    }

    // The window manager repeats each change of the window in a synthetic event: a repeat of
    // the geometry just read is not asked of the server again; anything else is.
    void aRepeatedGeometryIsNotAskedAgain_data() {
        QTest::addColumn<int>("moveRight");
        QTest::addColumn<int>("growTaller");
        QTest::addColumn<int>("queries");
        QTest::addRow("the same geometry") << 0 << 0 << 0;
        QTest::addRow("another position") << 5 << 0 << 1;
        QTest::addRow("another size") << 0 << 7 << 1;
    }
    void aRepeatedGeometryIsNotAskedAgain() {
        QFETCH(int, moveRight);
        QFETCH(int, growTaller);
        QFETCH(int, queries);
        const auto session = X11Session::connect();
        QVERIFY(session);
        int changes = 0;
        session->addActiveWindowGeometryHandler([&](std::int32_t, bool, bool) { ++changes; });
        dz::test::TestWindow window(Toolkit::gtk);
        QVERIFY(window.show(u"entry"_s, u"a"_s));
        dz::test::settleDesktop(500);
        FakeUser user;
        const xcb_window_t active = user.activeWindow();
        QVERIFY(active != XCB_WINDOW_NONE);
        std::array<std::int32_t, 4> geometry = user.screenGeometry(active);
        QVERIFY(geometry[2] > 0);
        geometry[0] += moveRight;
        geometry[3] += growTaller;
        const std::uint64_t before = session->geometryQueryCount();
        user.sendSyntheticConfigure(active, geometry);
        dz::test::settleDesktop(300);
        QCOMPARE(session->geometryQueryCount() - before, std::uint64_t(queries));
        // A claim is no change: only the server's answer moves or resizes the window.
        QCOMPARE(changes, 0);
    }

    void observedFieldHearsItsWindowMove() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        ax->followWindowGeometry(*session);
        dz::test::TestWindow window(Toolkit::qt);
        const auto pid = window.show(u"entry"_s, u"a"_s);
        QVERIFY(pid);
        dz::test::settleDesktop(500);
        const auto focused = ax->copyAttributeValue(ax->createApplication(*pid), u"AXFocusedUIElement"_s);
        QVERIFY(focused && focused->elementValue());
        const AXElement field = *focused->elementValue();
        QStringList heard;
        auto observer = ax->createObserver(*pid, [&](const AXElement &element, const QString &name, void *) {
            if (element == field) {
                heard.append(name);
            }
        });
        QVERIFY(observer);
        QCOMPARE((*observer)->addNotification(field, u"AXMoved"_s, nullptr), AXError::success);
        FakeUser user;
        // Not yet attached: nothing is delivered.
        user.configureActiveWindow(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {90, 80});
        dz::test::settleDesktop(400);
        QVERIFY(heard.isEmpty());
        (*observer)->attachToMainThread();
        user.configureActiveWindow(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {160, 140});
        QVERIFY2(settleUntil([&] { return heard.contains(u"AXMoved"_s); }), qPrintable(heard.join(u',')));
        // Only what was registered: a resize is no move, and "AXResized" was not asked for.
        heard.clear();
        user.configureActiveWindow(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {620, 380});
        dz::test::settleDesktop(400);
        QVERIFY2(!heard.contains(u"AXResized"_s), qPrintable(heard.join(u',')));
        (*observer)->detachFromMainThread();
    }

    void idleTimeResetsOnAKey() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        FakeUser user;
        user.pressShift();
        // The server's own idle counter: only real time can make it grow.
        dz::test::settleDesktop(1200);
        QVERIFY2(session->secondsSinceLastInputEvent() >= 1.0, qPrintable(QString::number(session->secondsSinceLastInputEvent())));
        user.pressShift();
        QVERIFY(settleUntil([&] { return session->secondsSinceLastInputEvent() < 0.5; }, 2000));
        QVERIFY(session->secondsSinceLastInputEvent() >= 0);
    }

    // The server announces the user's return once, at the first input after the monitor was
    // added; a removed monitor hears nothing, and one added again is armed again.
    void theUsersReturnIsAnnouncedOnce() {
        const auto session = X11Session::connect();
        QVERIFY(session);
        FakeUser user;
        user.pressShift();
        dz::test::settleDesktop(300);
        int heard = 0;
        int removedHeard = 0;
        const auto monitor = session->addUserActivityMonitor([&] { ++heard; });
        QVERIFY(monitor);
        const auto removed = session->addUserActivityMonitor([&] { ++removedHeard; });
        QVERIFY(removed);
        session->removeMonitor(*removed);
        dz::test::settleDesktop(400); // idle: nothing yet
        QCOMPARE(heard, 0);
        user.pressShift();
        QVERIFY(settleUntil([&] { return heard == 1; }, 2000));
        user.pressShift();
        dz::test::settleDesktop(300);
        QCOMPARE(heard, 1); // once
        QCOMPARE(removedHeard, 0);
        session->removeMonitor(*monitor); // after it ran: nothing happens

        const auto again = session->addUserActivityMonitor([&] { ++heard; });
        QVERIFY(again);
        dz::test::settleDesktop(300);
        QCOMPARE(heard, 1);
        user.moveTo(10, 10);
        QVERIFY(settleUntil([&] { return heard == 2; }, 2000));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    X11SessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_session.moc"
