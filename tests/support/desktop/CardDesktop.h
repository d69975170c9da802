// What the desktop tests of the floating cards read from the real desktop: the GTK test view's
// text through the accessibility bus (independently of the application), the application's
// override-redirect windows, the keyboard focus, and a click made through XTest.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace dz::test::cards {

// The GTK text view's whole text, as the accessibility bus gives it.
inline const char *const atspiText = R"(
import sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1])
def find(node, depth):
    if node is None or depth > 40: return None
    if node.get_role() == Atspi.Role.TEXT and node.get_text_iface() is not None: return node
    for i in range(node.get_child_count()):
        hit = find(node.get_child_at_index(i), depth + 1)
        if hit is not None: return hit
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        view = find(app, 0)
        if view is not None:
            sys.stdout.write(Atspi.Text.get_text(view, 0, -1))
            sys.exit(0)
sys.exit(1)
)";

// Runs the script above in its own python3 process, which exits 1 when no accessible application
// has this pid or none of its nodes is a text view; that gives nullopt. A view that exists but is
// empty gives an empty string instead. The caller blocks for up to 20 seconds.
inline std::optional<QString> textOf(std::int32_t pid) {
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(atspiText), QString::number(pid)});
    // Also false when python3 could not be started. After a timeout the QProcess destructor kills
    // the helper.
    if (!helper.waitForFinished(20000) || helper.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(helper.readAllStandardOutput());
}

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb replies are malloc'd and the caller must free them. A null reply, which is how a failed
// request arrives, stays a null pointer, so callers test the result before reading it.
template <typename Reply>
inline ReplyPointer<Reply> owned(Reply *reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

struct OverlayWindow {
    xcb_window_t id = 0;
    QRect geometry;
    QString title;
    int depth = 0;
};

inline xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    // The 0 (only_if_exists) makes the server create an unknown name, so XCB_ATOM_NONE is left to
    // mean that the request failed.
    const auto reply = owned(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, qstrlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads without deleting the property. The length counts 32-bit units, so 4096 allows 16384 bytes
// and anything longer is cut off. A property that is unset or of another type comes back empty,
// just like a failed request.
inline QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const auto reply =
        owned(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    if (!reply) {
        return {};
    }
    // The bytes are copied here, because the reply that holds them is freed on return.
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

inline xcb_window_t rootOf(xcb_connection_t *connection) { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root; }

// The application's mapped override-redirect windows (its WM_CLASS names it), top level.
inline QList<OverlayWindow> overlayWindows(xcb_connection_t *connection) {
    QList<OverlayWindow> windows;
    // Window managers do not reparent override-redirect windows, so looking at the root's direct
    // children is enough. They come in stacking order, bottom first, and the result keeps that
    // order.
    const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, rootOf(connection)), nullptr));
    if (!tree) {
        return windows;
    }
    // Each atom costs a round trip to the server, so both are looked up once before the loop.
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attributes =
            owned(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        // A window can vanish after the tree was read; its reply is then null and it is skipped,
        // here and at the geometry below.
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        // WM_CLASS holds two NUL-terminated strings, instance and class. The search covers the
        // whole byte array, so a match in either one counts, in any letter case.
        if (!property(connection, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).toLower().contains("dazeviza")) {
            continue;
        }
        const auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr));
        if (!geometry) {
            continue;
        }
        OverlayWindow window;
        window.id = children[i];
        // X gives the position relative to the parent, here the root, so these are root
        // coordinates in X pixels, without the border.
        window.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        window.depth = geometry->depth;
        window.title = QString::fromUtf8(property(connection, children[i], netName, utf8));
        windows.append(window);
    }
    return windows;
}

// One line per window for failure messages, such as 0x1c00007 {10,20 300x200} "Card" depth 32; an
// empty list gives an empty string.
inline QString describe(const QList<OverlayWindow> &windows) {
    QStringList lines;
    for (const OverlayWindow &window : windows) {
        lines.append(QStringLiteral("0x%1 {%2,%3 %4x%5} \"%6\" depth %7")
                         .arg(window.id, 0, 16)
                         .arg(window.geometry.x())
                         .arg(window.geometry.y())
                         .arg(window.geometry.width())
                         .arg(window.geometry.height())
                         .arg(window.title)
                         .arg(window.depth));
    }
    return lines.join(QLatin1Char('\n'));
}


inline void click(xcb_connection_t *connection, QPoint at) {
    const xcb_window_t root = rootOf(connection);
    // Detail 0 makes the motion absolute in root coordinates. It must come first, since the press
    // and release carry no position and land wherever the pointer is.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // The answer is thrown away: waiting for it flushes the requests and returns only after the
    // server has processed them. The clicked application may still have to handle the events.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The window manager's view of the focus beside the X server's own, compared as a whole to see
// whether either changed.
struct Focus {
    QByteArray activeWindow;
    xcb_window_t inputFocus = 0;
    bool operator==(const Focus &) const = default;
};

inline Focus focusOf(xcb_connection_t *connection) {
    Focus focus;
    // Kept as the raw bytes of the window id, which is enough for comparing; empty when the
    // property is not set.
    focus.activeWindow = property(connection, rootOf(connection), atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    const auto reply = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    focus.inputFocus = reply ? reply->focus : 0;
    return focus;
}

// The application's overlay window of that width (a card), if one is mapped.
inline std::optional<QRect> overlayWindowOfWidth(xcb_connection_t *connection, int width) {
    // The width must match exactly, in X pixels. With several matches the lowest in the stacking
    // order wins.
    for (const OverlayWindow &window : overlayWindows(connection)) {
        if (window.geometry.width() == width) {
            return window.geometry;
        }
    }
    return std::nullopt;
}

} // namespace dz::test::cards
