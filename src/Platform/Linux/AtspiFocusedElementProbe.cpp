/*
 * Joins two answers about focus: the process the X server sends keys to, and the object the
 * accessibility backend tracks. The constructor opens a connection and looks up the process atom
 * once, and each query reuses both; if either is lacking, inputFocusProcess answers nothing and
 * isFocused is therefore false. The X check runs first, so a process that doesn't match never
 * costs a call to the backend.
 */
#include "Platform/Linux/AtspiFocusedElementProbe.h"

#include "Platform/Linux/X11Connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace dz {

namespace {

// XCB hands out replies allocated with malloc, so the caller must release them with free. A null
// reply is fine here, since unique_ptr skips its deleter for null.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T *reply) {
    return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
}

// Client windows sit a few levels down in a window manager's frames; focus is rarely deeper.
constexpr int kDeepestWalk = 32;

} // namespace

AtspiFocusedElementProbe::AtspiFocusedElementProbe(std::shared_ptr<AtspiAccessibility> accessibility)
    : m_accessibility(std::move(accessibility)) {
    m_connection = x11::openConnection();
    if (!m_connection) {
        return;
    }
    constexpr const char *name = "_NET_WM_PID";
    if (auto reply = owned(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr))) {
        m_pidAtom = reply->atom;
    }
}

AtspiFocusedElementProbe::~AtspiFocusedElementProbe() {
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

std::optional<std::int32_t> AtspiFocusedElementProbe::inputFocusProcess() const {
    if (!m_connection || m_pidAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    auto focus = owned(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return std::nullopt;
    }
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < kDeepestWalk; ++depth) {
        auto pid = owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // A window without the property still gives a reply, with format 0 and no bytes, so these
        // checks must pass before four bytes are copied.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, xcb_get_property_value(pid.get()), sizeof value);
            // A process ID has to fit a positive int32. Zero or anything larger ends the search
            // instead of trying the parent.
            if (value == 0 || value > 0x7fffffffu) {
                return std::nullopt;
            }
            return std::int32_t(value);
        }
        auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        // The root window is the last one asked; it has no parent to climb to.
        if (!tree || tree->parent == XCB_WINDOW_NONE || window == tree->root) {
            return std::nullopt;
        }
        window = tree->parent;
    }
    return std::nullopt;
}

bool AtspiFocusedElementProbe::isFocused(const AXElement &element, std::int32_t processID) {
    // Where the keys go first: a held key typed again goes wherever the X focus is now.
    return m_accessibility && inputFocusProcess() == processID &&
           m_accessibility->isTrackedFocus(element, processID, std::chrono::milliseconds(int(timeout * 1000)));
}

} // namespace dz
