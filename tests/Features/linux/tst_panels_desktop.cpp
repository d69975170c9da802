// test-needs: desktop
// The floating panels on the headless X11 desktop, over the GTK test window: a card panel and the
// dictation status panel take XTest clicks while the GTK window stays active and keeps the input
// focus; Escape typed in GTK closes a card through the global monitor and still reaches GTK; the
// monitors' raw key selection is gone once they are removed; a panel stays mapped when another
// desktop is chosen and stacks above a full-screen window; the microphone acts on the first press.
// Real time is waited: the window manager and GTK are real processes.
#include "Core/Overlays/OverlayCoordinator.h"
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/Linux/X11ScreenGeometry.h"
#include "Platform/Linux/X11Session.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"
#include "support/ui/Gallery.h"

#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QQmlComponent>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Asks the X server directly, over a connection of its own, what the window manager has done, and
// plays a user's mouse through XTest. The test slots below open a GTK window, note its active
// window and input focus, show a panel over it, act with the mouse or keyboard, and then check
// that both are unchanged. Since window manager, GTK and panel react at their own pace, an
// expected change is polled for, while an expected absence of change is checked after a pause.
// Requests that return a reply hand over memory that the caller frees.
class X11 {
public:
    X11() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~X11() { xcb_disconnect(m_c); }
    xcb_atom_t atom(const char *name) {
        // The 0 asks the server to create the atom if it is not known yet, so XCB_NONE comes back
        // just when the request itself fails.
        auto *reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }
    // The root of the first screen.
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }
    std::uint32_t cardinal(xcb_window_t window, const char *name) {
        // Reads one 32-bit unit from the start of the property. Any type is accepted, so the same
        // call serves numbers, such as a process id, and window ids. A property that is missing,
        // empty or of another format gives 0, which callers can't tell from a stored 0.
        auto *reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        std::uint32_t value = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            std::memcpy(&value, xcb_get_property_value(reply), 4);
        }
        std::free(reply);
        return value;
    }
    std::uint32_t activeWindow() { return cardinal(root(), "_NET_ACTIVE_WINDOW"); }
    xcb_window_t inputFocus() {
        auto *reply = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }
    bool isViewable(xcb_window_t window) {
        auto *reply = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        // Viewable is more than mapped: the window's ancestors have to be mapped too, so a window
        // whose frame was unmapped does not count.
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    // The root's children, bottom to top.
    QList<xcb_window_t> stacking() {
        QList<xcb_window_t> list;
        auto *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root()), nullptr);
        if (tree) {
            // The children lie inside the reply, so they are copied before it is freed.
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                list.append(children[i]);
            }
        }
        std::free(tree);
        return list;
    }
    // The root's child that holds `window` (the window manager's frame of a managed window).
    xcb_window_t topLevel(xcb_window_t window) {
        // Climbs from parent to parent. For a client inside a frame, the first round finds the
        // frame as parent and moves up to it; the second finds the root and returns the frame. A
        // window placed directly on the root returns itself. The limit of 20 ends the climb in any
        // case, and the root's own parent, 0, ends it for a call on the root.
        for (int depth = 0; depth < 20 && window; ++depth) {
            auto *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
            if (!tree) {
                return XCB_NONE;
            }
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root()) {
                return window;
            }
            window = parent;
        }
        return XCB_NONE;
    }
    void switchDesktop(std::uint32_t desktop) {
        // Changing desktops is a request to the window manager, not something the server does: the
        // message goes to the root with the substructure masks, under which a window manager
        // listens. The call returns before anything has changed, so callers poll
        // _NET_CURRENT_DESKTOP.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = root();
        event.type = atom("_NET_CURRENT_DESKTOP");
        event.data.data32[0] = desktop;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        // No reply is read here, so without the flush the message could stay in the connection's
        // buffer.
        xcb_flush(m_c);
    }
    void move(QPoint at) {
        // The detail 0 makes the coordinates absolute on the root; 1 would move the pointer by
        // them.
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(at.x()), std::int16_t(at.y()), 0);
        sync();
    }
    void press(QPoint at) {
        // A faked button press has no position of its own and lands where the pointer is, so the
        // pointer moves first.
        move(at);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void release() {
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void click(QPoint at) {
        press(at);
        release();
    }
    // The server handles a connection's requests in order, so once this reply is back, the earlier
    // ones have been processed. The reply's content is of no interest. It says nothing about
    // whether the clients have handled their events yet.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    xcb_connection_t *m_c;
};

// A card: a button filling most of it that counts its clicks.
std::unique_ptr<QQmlComponent> cardComponent(KitEngine &kit) {
    // The root item is the card and counts the clicks itself, so a test can read them as a
    // property. The button spans 40 to 352 across and 40 to 160 down, so the middle of the card,
    // (196, 100), hits it. The component belongs to the kit's engine, which has to outlive it.
    auto component = std::make_unique<QQmlComponent>(&kit.engine());
    component->setData("import QtQuick\nRectangle { width: 392; height: 200; radius: 20; color: \"white\"\n"
                       "  property int clicks: 0\n"
                       "  MouseArea { objectName: \"card.button\"; x: 40; y: 40; width: 312; height: 120;"
                       " onClicked: parent.clicks++ } }",
                       QUrl(u"qrc:/dz-test/Card.qml"_s));
    return component;
}

// The GTK window that must not lose the focus, with the two ids that prove it. open() has to
// succeed before a panel is shown: what it records is the state that keepsFocus() compares with
// later.
struct GtkField {
    TestWindow window{TestWindow::Toolkit::gtk};
    X11 x11;
    std::uint32_t active = 0;
    xcb_window_t focus = XCB_NONE;

    bool open() {
        const auto pid = window.show(u"entry"_s, QString());
        if (!pid) {
            return false;
        }
        // Waits until the active window belongs to the process just started, recognised by its
        // process id.
        const bool ok = settleUntil([&] { return x11.cardinal(x11.activeWindow(), "_NET_WM_PID") == std::uint32_t(*pid); });
        // The window manager hands the input focus over after it names the active window: both
        // are read once they have stayed put for a while.
        std::uint32_t lastActive = 0;
        xcb_window_t lastFocus = XCB_NONE;
        settleUntil([&] {
            // Compares with the reading of the previous round, which is at least one pause old.
            // The first round normally differs, since it compares with 0, so two equal readings in
            // a row are needed.
            const bool stable = x11.activeWindow() == lastActive && x11.inputFocus() == lastFocus;
            lastActive = x11.activeWindow();
            lastFocus = x11.inputFocus();
            settleDesktop(150);
            return stable;
        });
        active = lastActive;
        focus = lastFocus;
        return ok;
    }
    // Both have to match, since a window can keep the input focus while another is named active,
    // and the other way round.
    [[nodiscard]] bool keepsFocus() { return x11.activeWindow() == active && x11.inputFocus() == focus; }
};

} // namespace

// Each slot builds its own GTK window, engine and panel, and opens the GTK window first, so that
// the focus is recorded before the panel appears.
class PanelsDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cardPanelTakesAClickWithoutTheFocus() {
        GtkField gtk;
        QVERIFY(gtk.open());
        KitEngine kit;
        X11ScreenGeometry screens;
        auto component = cardComponent(kit);
        SuggestionPanel panel(screens);
        FirstMouseHostingView host(panel, *component);
        QVERIFY(host.rootItem());
        bool opensAbove = true;
        // The anchor is a 26 by 26 square, and the size equals that of the card in the QML.
        place(panel, QRectF(300, 600, 26, 26), QSizeF(392, 200), opensAbove, screens);
        panel.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        settleDesktop(200);
        // Checked once after showing and again after the click, so a failure tells which of the
        // two took the focus.
        QVERIFY(gtk.keepsFocus());
        gtk.x11.click(panel.geometry().center());
        QVERIFY(settleUntil([&] { return host.rootItem()->property("clicks").toInt() == 1; }));
        // A change of focus would arrive late, so the check waits a moment; done at once it could
        // pass too early.
        settleDesktop(200);
        QVERIFY(gtk.keepsFocus());
        saveGallery(u"panels"_s, u"card-panel-desktop"_s, u"shown"_s, panel.grabWindow());
    }

    void escapeInGtkClosesTheCardAndReachesGtk() {
        GtkField gtk;
        QVERIFY(gtk.open());
        QTemporaryDir folder;
        const QString keys = folder.filePath(u"keys"_s);
        // Recording starts before the first key is typed, and the folder lives to the end of the
        // slot, so the file is still there when it is read.
        QVERIFY(gtk.window.recordKeys(keys));
        auto session = X11Session::connect();
        QVERIFY(session);
        KitEngine kit;
        X11ScreenGeometry screens;
        auto component = cardComponent(kit);
        SuggestionPanel panel(screens);
        FirstMouseHostingView host(panel, *component);
        bool opensAbove = true;
        place(panel, QRectF(300, 600, 26, 26), QSizeF(392, 200), opensAbove, screens);
        panel.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The object is created before the handlers because the close handler refers to it and
        // empties it.
        EventMonitors monitors = EventMonitors::removingFrom(*session);
        installCardMonitors(monitors, *session, screens,
                            {.panelFrame = [&] { return panel.isVisible() ? std::optional(panel.appKitFrame()) : std::nullopt; },
                             .badgeFrame = [] { return std::optional<QRectF>(); },
                             .isListening = {},
                             .panelVisible = [&] { return panel.isVisible(); },
                             .close = [&] {
                                 // Hides the card and drops the monitors in one step. The checks
                                 // on monitors.active and on the raw selection below depend on the
                                 // second call.
                                 panel.orderOut();
                                 monitors.removeAll();
                             }});
        const std::uint32_t wanted = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
        // Masked, so further bits may be set; both key and button presses must be among them.
        QCOMPARE(session->selectedRawEvents() & wanted, wanted);

        XTestUser user;
        user.tap(xkey::a); // another key: the card stays
        user.tap(xkey::escape);
        QVERIFY(settleUntil([&] { return !panel.isVisible(); }));
        QVERIFY(monitors.active.empty());
        // The card's monitors asked for raw keys only while it showed.
        QCOMPARE(session->selectedRawEvents(), 0u);
        // GTK writes the file in its own process, so a file that is missing or still lacks the key
        // just means another round. The blank in the prefix keeps a line beginning with "90 " out
        // of the count.
        QVERIFY(settleUntil([&] {
            QFile file(keys);
            if (!file.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QList<QByteArray> lines = file.readAll().split('\n');
            return std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) { return line.startsWith("9 "); }) == 1;
        }));
        QVERIFY(gtk.keepsFocus());
    }

    void anOutsideClickClosesTheCardAClickOnItDoesNot() {
        GtkField gtk;
        QVERIFY(gtk.open());
        auto session = X11Session::connect();
        KitEngine kit;
        X11ScreenGeometry screens;
        auto component = cardComponent(kit);
        SuggestionPanel panel(screens);
        FirstMouseHostingView host(panel, *component);
        bool opensAbove = true;
        place(panel, QRectF(300, 600, 26, 26), QSizeF(392, 200), opensAbove, screens);
        panel.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The close handler counts and leaves the panel up, so the click on the card and the one
        // beside it meet the same panel and the same monitors.
        int closes = 0;
        EventMonitors monitors = EventMonitors::removingFrom(*session);
        installCardMonitors(monitors, *session, screens,
                            {.panelFrame = [&] { return std::optional(panel.appKitFrame()); },
                             .badgeFrame = {},
                             .isListening = {},
                             .panelVisible = [&] { return panel.isVisible(); },
                             .close = [&] { ++closes; }});
        gtk.x11.click(panel.geometry().center());
        // Waiting for the button's count first proves that the click has arrived; without it, no
        // closes could simply mean that nothing has happened yet.
        QVERIFY(settleUntil([&] { return host.rootItem()->property("clicks").toInt() == 1; }));
        settleDesktop(200);
        QCOMPARE(closes, 0);
        // The point lies 60 pixels beyond the corner in both directions: a panel at (300, 300) of
        // 392 by 200 has its bottom right at (691, 499), so the click goes to (751, 559).
        gtk.x11.click(panel.geometry().bottomRight() + QPoint(60, 60));
        QVERIFY(settleUntil([&] { return closes == 1; }));
        // Here the close handler does not remove the monitors, so the slot does it before the
        // objects they refer to go away.
        monitors.removeAll();
    }

    void panelStaysOnEveryDesktopAndAboveAFullScreenWindow() {
        GtkField gtk;
        QVERIFY(gtk.open());
        KitEngine kit;
        X11ScreenGeometry screens;
        auto component = cardComponent(kit);
        SuggestionPanel panel(screens);
        FirstMouseHostingView host(panel, *component);
        bool opensAbove = true;
        place(panel, QRectF(300, 600, 26, 26), QSizeF(392, 200), opensAbove, screens);
        panel.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The panel's own X window id, used to ask the server about it instead of relying on what
        // Qt believes.
        const auto id = xcb_window_t(panel.winId());

        X11 &x11 = gtk.x11;
        const std::uint32_t desktop = x11.cardinal(x11.root(), "_NET_CURRENT_DESKTOP");
        // Goes to desktop 1 from 0 and to 0 from any other, so the target always differs from the
        // start; the window manager needs at least two desktops.
        x11.switchDesktop(desktop == 0 ? 1 : 0);
        QVERIFY(settleUntil([&] { return x11.cardinal(x11.root(), "_NET_CURRENT_DESKTOP") != desktop; }));
        settleDesktop(200);
        // The panel has to be viewable while the other desktop is showing, which is why this comes
        // before the switch back.
        QVERIFY(x11.isViewable(id));
        x11.switchDesktop(desktop);
        QVERIFY(settleUntil([&] { return x11.cardinal(x11.root(), "_NET_CURRENT_DESKTOP") == desktop; }));

        // The stacking order lists the root's children, and the GTK window itself may sit inside a
        // frame, so the frame is looked up and compared instead.
        const xcb_window_t gtkFrame = x11.topLevel(gtk.active);
        QVERIFY(gtkFrame != XCB_NONE);
        QVERIFY(gtk.window.fullscreen());
        settleDesktop(300);
        // Shown again while the full-screen window is up: still above it.
        panel.showFront();
        settleDesktop(200);
        const QList<xcb_window_t> order = x11.stacking();
        // Both must be in the list before their places are compared: indexOf() gives -1 for a
        // missing window, and a missing GTK frame would then count as lying below the panel.
        QVERIFY(order.contains(gtkFrame));
        QVERIFY(order.contains(id));
        // The list runs from bottom to top, so the greater index is the higher window.
        QVERIFY2(order.indexOf(id) > order.indexOf(gtkFrame), "the panel is below the full-screen window");
        QVERIFY(x11.isViewable(id));
    }

    void statusPanelAndMicrophoneActOnTheFirstPress() {
        GtkField gtk;
        QVERIFY(gtk.open());
        auto session = X11Session::connect();
        KitEngine kit;
        X11ScreenGeometry screens;
        LogRecorder log{kit.clock()};
        OverlayCoordinator overlay({screens, *session, nullptr, kit.clock(), log.log, nullptr, &kit.engine()});
        int presses = 0;
        const QRectF field(300, 500, 200, 30);
        // The frame is computed from the field's rectangle by the placement code, not written out
        // here, so the button goes where that code puts it for this field.
        const QRectF button = DictationOverlayPlacement::frame(field, std::nullopt);
        overlay.showDictationControl(button, field, LiveTranscriptionStatus::idle(), {}, [&] { ++presses; });
        DictationBadgeButton *microphone = overlay.dictationPanel();
        QVERIFY(microphone);
        QVERIFY(QTest::qWaitForWindowExposed(microphone));
        gtk.x11.press(microphone->geometry().center());
        // The press alone acts, before any release.
        QVERIFY(settleUntil([&] { return presses == 1; }));
        // The button has to come up again before the next click, which begins with a press of its
        // own.
        gtk.x11.release();
        settleDesktop(200);
        QVERIFY(gtk.keepsFocus());

        // The same rectangles are shown again with a listening status and a transcript. The
        // handler adds to the same counter, so the next action has to bring it to 2.
        overlay.showDictationControl(button, field, LiveTranscriptionStatus::listening(), u"hello there"_s,
                                     [&] { ++presses; });
        SuggestionPanel *panel = overlay.dictationHUD().panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QQuickItem *action = panel->contentItem()->findChild<QQuickItem *>(u"dictationHUD.action"_s);
        QVERIFY(action);
        settleDesktop(300);
        // Gives the middle of the action in the panel's scene; adding the panel's top left turns
        // it into a screen position. With the panel at (300, 540) and the middle at (320, 40), the
        // click goes to (620, 580).
        const QPointF local = action->mapToScene(QPointF(action->width() / 2, action->height() / 2));
        gtk.x11.click(panel->geometry().topLeft() + local.toPoint());
        QVERIFY(settleUntil([&] { return presses == 2; }));
        settleDesktop(200);
        QVERIFY(gtk.keepsFocus());
        saveGallery(u"panels"_s, u"dictation-hud-desktop"_s, u"listening"_s, panel->grabWindow());
        // Where the windows really are, over the GTK window.
        saveGallery(u"panels"_s, u"desktop"_s, u"microphone-and-status-panel"_s,
                    QGuiApplication::primaryScreen()->grabWindow(0).toImage());
        // Hides the controls while the counter that their handler refers to still exists.
        overlay.hideDictationControl();
    }
};

// The order matters: Qt reads QT_QPA_PLATFORM when the application object is built, so the test
// desktop is chosen and the platform set before that. It has to be xcb because the slots work with
// X window ids and XTest.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    // Without a desktop the program ends with 1, so the run counts as failed instead of passing
    // with nothing tested.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    PanelsDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panels_desktop.moc"
