// The user at the headless desktop's keyboard: key presses through XTest on a connection of the
// test's own, each handed to the server before the next (the server may still hold them behind
// a grab; the test waits for what the windows show, with a guard).
//
//   dz::test::XTestUser user;
//   user.type({kA, kB, kReturn});
//   user.chord({kControl, kAlt}, kP);
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

namespace dz::test {

// X key codes of the evdev key map.
namespace xkey {
inline constexpr std::uint8_t escape = 9, b = 56, c = 54, d = 40, a = 38, x = 53, y = 29, z = 52, p = 33, r = 27;
inline constexpr std::uint8_t returnKey = 36, keypadEnter = 104, backSpace = 22, left = 113, right = 114, period = 60;
inline constexpr std::uint8_t control = 37, alt = 64, shift = 50, super = 133;
} // namespace xkey

class XTestUser {
public:
    XTestUser() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XTestUser() { xcb_disconnect(m_connection); }
    XTestUser(const XTestUser &) = delete;
    XTestUser &operator=(const XTestUser &) = delete;

    [[nodiscard]] bool isConnected() const { return !xcb_connection_has_error(m_connection); }
    [[nodiscard]] xcb_connection_t *connection() const { return m_connection; }

    void press(std::uint8_t key) { fake(XCB_KEY_PRESS, key); }
    void release(std::uint8_t key) { fake(XCB_KEY_RELEASE, key); }
    void tap(std::uint8_t key) {
        press(key);
        release(key);
    }
    void type(std::initializer_list<std::uint8_t> keys) {
        for (const std::uint8_t key : keys) {
            tap(key);
        }
    }
    void chord(const std::vector<std::uint8_t> &modifiers, std::uint8_t key) {
        for (const std::uint8_t modifier : modifiers) {
            press(modifier);
        }
        tap(key);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
            release(*modifier);
        }
    }

private:
    void fake(std::uint8_t type, std::uint8_t key) {
        xcb_test_fake_input(m_connection, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // A round trip: the server has taken the event before the next one.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
};

// Runs the event loop until `done` answers true or `milliseconds` passed; the last answer.
inline bool waitUntil(const std::function<bool()> &done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    return true;
}

} // namespace dz::test
