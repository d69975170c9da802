// A connection of one's own to the X display of DISPLAY, and its screen's root window, for the
// parts of the desktop backend that read X events on a connection nobody else reads.
//
//   int screen = 0;
//   xcb_connection_t *connection = x11::openConnection(&screen);   // nullptr: no display
//   std::uint32_t root = x11::rootWindow(connection, screen);       // 0: no such screen
#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdint>

namespace dz::x11 {

// Nothing when DISPLAY is unset or the display cannot be opened.
inline xcb_connection_t *openConnection(int *screenNumber = nullptr) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return nullptr;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    return connection;
}

inline std::uint32_t rootWindow(xcb_connection_t *connection, int screenNumber) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    return screens.rem ? screens.data->root : 0;
}

} // namespace dz::x11
