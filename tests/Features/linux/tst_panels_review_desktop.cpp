// test-needs: desktop
// The card monitors on the headless X11 desktop, from their rules: the global monitor hears the
// presses that go to other applications, not those on this application's own windows (a hover
// bubble, the microphone, a second panel), as a global monitor never sees an application's own
// events; a press elsewhere on the desktop still closes the card. Real time is waited: the
// window manager is a real process.
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/Linux/X11ScreenGeometry.h"
#include "Platform/Linux/X11Session.h"
#include "support/GuiTestMain.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"

#include <QTest>

#include <xcb/xtest.h>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

void click(XTestUser &user, QPoint at) {
    xcb_connection_t *c = user.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

class PanelsReviewDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPressOnOurOwnWindowIsNotAnOutsideClick() {
        auto session = X11Session::connect();
        QVERIFY(session);
        X11ScreenGeometry screens;
        // Another window of ours, away from the card (as the hover bubble would be).
        SuggestionPanel other(screens);
        bool above = true;
        place(other, QRectF(900, 200, 26, 26), QSizeF(200, 100), above, screens);
        other.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        int closes = 0;
        EventMonitors monitors = EventMonitors::removingFrom(*session);
        installCardMonitors(monitors, *session, screens,
                            {.panelFrame = [] { return std::optional(QRectF(10, 10, 50, 50)); },
                             .badgeFrame = {},
                             .isListening = {},
                             .panelVisible = [] { return true; },
                             .close = [&] { ++closes; }});
        XTestUser user;
        click(user, other.geometry().center());
        settleDesktop(300);
        QCOMPARE(closes, 0);
        // Away from our windows: the desktop's, not ours.
        click(user, other.geometry().bottomRight() + QPoint(150, 150));
        QVERIFY(settleUntil([&] { return closes == 1; }));
        monitors.removeAll();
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
    PanelsReviewDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_panels_review_desktop.moc"
