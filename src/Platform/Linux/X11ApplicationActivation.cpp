/*
 * Asks the window manager to bring a window forward, over the X connection Qt already holds.
 * activate looks up the atom, fills a client message from activeWindowMessage and sends it to the
 * root window, reporting nothing back. The policy is stored separately and has no effect on
 * activation.
 */
#include "Platform/Linux/X11ApplicationActivation.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcActivation, "dz.platform.activation")

namespace dz {

namespace {

xcb_connection_t *connection() {
    // Null without an application object or when Qt runs on another platform than X11. Qt owns the
    // connection, so it is not closed here.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    // Waits for the server's answer. The 0 lets the server create the atom, so XCB_ATOM_NONE here
    // means that the request failed.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

void X11ApplicationActivation::setActivationPolicy(Policy policy) {
    if (policy != m_policy) {
        qCInfo(lcActivation) << "activation policy" << (policy == Policy::regular ? "regular" : "accessory")
                             << "(kept: X11 has no accessory mode)";
    }
    m_policy = policy;
}

std::array<std::uint32_t, 5> X11ApplicationActivation::activeWindowMessage(std::uint32_t userTime) {
    // Source 1: a request from an application, carrying the time of the user's action.
    return {1, userTime, 0, 0, 0};
}

void X11ApplicationActivation::activate(quintptr window, std::uint32_t userTime) {
    xcb_connection_t *c = connection();
    if (!c || window == 0) {
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t atom = internAtom(c, "_NET_ACTIVE_WINDOW");
    if (!screen || atom == XCB_ATOM_NONE) {
        return;
    }
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom;
    const auto words = activeWindowMessage(userTime);
    std::memcpy(event.data.data32, words.data(), sizeof(std::uint32_t) * words.size());
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // xcb buffers requests: without the flush the message could stay in this process until
    // something else is sent.
    xcb_flush(c);
}

} // namespace dz
