// test-needs: desktop
// Whether the user holds a key, asked of the X server: a key held down through XTest reads as
// held until it is released, and the keys a paste posts (down and up in one burst) leave none
// held behind.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

using namespace dz;

namespace {

// The X keycode of "a" on an evdev keyboard.
constexpr std::uint8_t kKeyA = 38;

// Sends one fake key event and waits until the server has handled it.
void fakeKey(xcb_connection_t *connection, std::uint8_t type, std::uint8_t keycode) {
    xcb_test_fake_input(connection, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

class X11HeldKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heldKeysReadAsHeldUntilReleased() {
        const std::shared_ptr<X11Desktop> x11 = X11Desktop::connect();
        QVERIFY(x11);
        XTestKeyboardEvents keyboard(x11);
        QVERIFY(!keyboard.isAnyKeyHeld());

        xcb_connection_t *user = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(user));
        fakeKey(user, XCB_KEY_PRESS, kKeyA);
        const bool heldWhileDown = keyboard.isAnyKeyHeld();
        fakeKey(user, XCB_KEY_RELEASE, kKeyA);
        const bool heldAfterRelease = keyboard.isAnyKeyHeld();
        xcb_disconnect(user);
        QVERIFY(heldWhileDown);
        QVERIFY(!heldAfterRelease);

        // A posted chord releases everything it pressed.
        QVERIFY(keyboard.postKey(VirtualKey::returnKey, KeyEventFlags::shift));
        QVERIFY(!keyboard.isAnyKeyHeld());
        QVERIFY(!XTestKeyboardEvents(nullptr).isAnyKeyHeld());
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
    X11HeldKeysTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_held_keys.moc"
