// The root window's _NET_ACTIVE_WINDOW, as the window manager keeps it, read on a connection of
// the caller's own (so nothing of the process under test answers it).
#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dz::test {

inline quintptr activeWindow() {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char *name = "_NET_ACTIVE_WINDOW";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    quintptr window = 0;
    if (atom) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            window = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
        }
    }
    xcb_disconnect(connection);
    return window;
}

} // namespace dz::test
