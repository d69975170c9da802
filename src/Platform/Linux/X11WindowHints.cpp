/*
 * Sets the Motif hints property of one window over the xcb connection Qt already holds. The
 * availability check and the write both depend on that connection: on a platform other than X11 it
 * is null, so the check answers false and the write returns early.
 */
#include "Platform/Linux/X11WindowHints.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace dz {

namespace {

constexpr std::uint32_t hintsFunctions = 1u << 0;
constexpr std::uint32_t hintsDecorations = 1u << 1;
constexpr std::uint32_t functionMove = 1u << 2;
constexpr std::uint32_t functionClose = 1u << 5;
constexpr std::uint32_t decorationBorder = 1u << 1;
constexpr std::uint32_t decorationTitle = 1u << 3;

xcb_connection_t *connection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

MotifWmHints moveAndCloseHints() {
    // The words come out as 3, 36, 10, 0, 0; the 3 marks only functions and decorations as set, so
    // the two zeros carry no meaning.
    return {hintsFunctions | hintsDecorations, functionMove | functionClose, decorationBorder | decorationTitle, 0, 0};
}

bool x11WindowHintsAvailable() {
    return connection() != nullptr;
}

static xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // The caller owns an xcb reply; free also accepts the null of a failed request.
    std::free(reply);
    return atom;
}

void restrictToMoveAndClose(WId window) {
    xcb_connection_t *c = connection();
    if (!c || window == 0) {
        return;
    }
    const xcb_atom_t atom = internAtom(c, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE) {
        return;
    }
    const MotifWmHints hints = moveAndCloseHints();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), atom, atom, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    // xcb buffers requests, so without this the hints would wait for some later flush.
    xcb_flush(c);
}

} // namespace dz
