/*
 * Answers questions about windows and processes from X properties, and types key chords through
 * the XTest extension. X11Desktop owns one connection for its whole life, and most queries go
 * through propertyValues, which turns any failure into an empty list. Atoms found once are cached
 * under a mutex. XTestKeyboardEvents translates a virtual key and its flags into evdev codes,
 * modifiers first, and passes the chord to pressChord.
 */
#include "Platform/Linux/X11Desktop.h"

#include "Platform/Linux/X11Connection.h"

#include <QLoggingCategory>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcX11, "dz.platform.x11")

namespace dz {

namespace {

// One line of the table below: a virtual key code and the evdev code of the key at the same
// position. Code 0x00 is a real key (KEY_A), so 0 cannot stand for "no key".
struct KeyRow {
    std::uint16_t virtualKey;
    std::uint8_t evdev;
};

// The original platform's ANSI key codes and the keys around them, by position.
constexpr std::array kKeyRows{
    KeyRow{0x00, KEY_A},          KeyRow{0x01, KEY_S},         KeyRow{0x02, KEY_D},
    KeyRow{0x03, KEY_F},          KeyRow{0x04, KEY_H},         KeyRow{0x05, KEY_G},
    KeyRow{0x06, KEY_Z},          KeyRow{0x07, KEY_X},         KeyRow{0x08, KEY_C},
    KeyRow{0x09, KEY_V},          KeyRow{0x0B, KEY_B},         KeyRow{0x0C, KEY_Q},
    KeyRow{0x0D, KEY_W},          KeyRow{0x0E, KEY_E},         KeyRow{0x0F, KEY_R},
    KeyRow{0x10, KEY_Y},          KeyRow{0x11, KEY_T},         KeyRow{0x12, KEY_1},
    KeyRow{0x13, KEY_2},          KeyRow{0x14, KEY_3},         KeyRow{0x15, KEY_4},
    KeyRow{0x16, KEY_6},          KeyRow{0x17, KEY_5},         KeyRow{0x18, KEY_EQUAL},
    KeyRow{0x19, KEY_9},          KeyRow{0x1A, KEY_7},         KeyRow{0x1B, KEY_MINUS},
    KeyRow{0x1C, KEY_8},          KeyRow{0x1D, KEY_0},         KeyRow{0x1E, KEY_RIGHTBRACE},
    KeyRow{0x1F, KEY_O},          KeyRow{0x20, KEY_U},         KeyRow{0x21, KEY_LEFTBRACE},
    KeyRow{0x22, KEY_I},          KeyRow{0x23, KEY_P},         KeyRow{0x24, KEY_ENTER},
    KeyRow{0x25, KEY_L},          KeyRow{0x26, KEY_J},         KeyRow{0x27, KEY_APOSTROPHE},
    KeyRow{0x28, KEY_K},          KeyRow{0x29, KEY_SEMICOLON}, KeyRow{0x2A, KEY_BACKSLASH},
    KeyRow{0x2B, KEY_COMMA},      KeyRow{0x2C, KEY_SLASH},     KeyRow{0x2D, KEY_N},
    KeyRow{0x2E, KEY_M},          KeyRow{0x2F, KEY_DOT},       KeyRow{0x30, KEY_TAB},
    KeyRow{0x31, KEY_SPACE},      KeyRow{0x32, KEY_GRAVE},     KeyRow{0x33, KEY_BACKSPACE},
    KeyRow{0x35, KEY_ESC},        KeyRow{0x73, KEY_HOME},      KeyRow{0x74, KEY_PAGEUP},
    KeyRow{0x75, KEY_DELETE},     KeyRow{0x77, KEY_END},       KeyRow{0x79, KEY_PAGEDOWN},
    KeyRow{0x7B, KEY_LEFT},       KeyRow{0x7C, KEY_RIGHT},     KeyRow{0x7D, KEY_DOWN},
    KeyRow{0x7E, KEY_UP},
};

// evdev codes are offset by 8 in the X key codes of the evdev keymap that Xvfb and Xorg load.
constexpr std::uint8_t kXKeyCodeOffset = 8;

} // namespace

// Looks the code up by a linear scan: 0x09 gives KEY_V, while 0x0A has no row and gives nothing.
std::optional<std::uint8_t> evdevKeyCode(std::uint16_t virtualKeyCode) {
    for (const KeyRow &row : kKeyRows) {
        if (row.virtualKey == virtualKeyCode) {
            return row.evdev;
        }
    }
    return std::nullopt;
}

// Gives the modifier keys to hold, in a fixed order, or nothing if a flag above the low 16 bits is
// not one of the four known. Refusing is deliberate: dropping the flag would type a different
// chord from the one asked for.
std::optional<std::vector<std::uint8_t>> evdevModifierCodes(std::uint64_t flags) {
    constexpr std::uint64_t known =
        KeyEventFlags::shift | KeyEventFlags::control | KeyEventFlags::option | KeyEventFlags::command;
    // The low 16 bits carry device-dependent state on the original platform: ignored.
    if ((flags & ~known & ~std::uint64_t(0xFFFF)) != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> codes;
    // Control and command share one key, so having both flags still adds a single KEY_LEFTCTRL.
    // Command with shift gives KEY_LEFTCTRL, KEY_LEFTSHIFT.
    if (flags & (KeyEventFlags::control | KeyEventFlags::command)) {
        codes.push_back(KEY_LEFTCTRL);
    }
    if (flags & KeyEventFlags::option) {
        codes.push_back(KEY_LEFTALT);
    }
    if (flags & KeyEventFlags::shift) {
        codes.push_back(KEY_LEFTSHIFT);
    }
    return codes;
}

std::shared_ptr<X11Desktop> X11Desktop::connect() {
    // Tested here as well as in openConnection, so that a session without X returns quietly and
    // the warning below is kept for a display that fails to open.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = x11::openConnection(&screenNumber);
    if (!connection) {
        qCWarning(lcX11) << "cannot open the X display";
        return nullptr;
    }
    const std::uint32_t root = x11::rootWindow(connection, screenNumber);
    if (root == 0) {
        // No X11Desktop exists yet to own the connection, so it has to be closed by hand.
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<X11Desktop>(new X11Desktop(connection, root));
}

// Takes over the connection, which the destructor closes.
X11Desktop::X11Desktop(xcb_connection_t *connection, std::uint32_t root) : m_connection(connection), m_root(root) {}

X11Desktop::~X11Desktop() { xcb_disconnect(m_connection); }

// The lock is released while the server is asked, so a slow answer does not hold up threads that
// need a cached atom. Two threads may then ask for the same name, which is harmless: the server
// gives both the same atom.
std::uint32_t X11Desktop::atom(const char *name) const {
    {
        QMutexLocker lock(&m_atomsMutex);
        if (const auto found = m_atoms.constFind(QByteArray(name)); found != m_atoms.cend()) {
            return *found;
        }
    }
    // The 1 asks only for an existing atom, so looking up a name does not create it.
    const auto cookie = xcb_intern_atom(m_connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
    if (!reply || reply->atom == XCB_ATOM_NONE) {
        return XCB_ATOM_NONE; // not interned yet (no client used it): asked again next time
    }
    QMutexLocker lock(&m_atomsMutex);
    m_atoms.insert(QByteArray(name), reply->atom);
    return reply->atom;
}

namespace {

// Reads a property as a list of T, whose size must match the property's format: 8 bits for char,
// 32 for std::uint32_t. maxLength counts units of 4 bytes, whatever T is. A missing atom, property
// or window, or another type or format, gives an empty list.
template <typename T>
std::vector<T> propertyValues(xcb_connection_t *connection, std::uint32_t window, std::uint32_t property,
                              std::uint32_t type, std::uint32_t maxLength) {
    std::vector<T> values;
    if (property == XCB_ATOM_NONE) {
        return values;
    }
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, maxLength);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != sizeof(T) * 8) {
        return values;
    }
    // The length is in bytes: three windows take 12 bytes, and 12 / 4 gives 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(T));
    const T *data = static_cast<const T *>(xcb_get_property_value(reply.get()));
    // Copied out, because the data lies inside the reply, which is freed on return.
    values.assign(data, data + count);
    return values;
}

} // namespace

// Goes from the root window's active window to the process ID which that window states about
// itself. Nothing comes back if either is missing.
std::optional<std::int32_t> X11Desktop::activeWindowProcessID() const {
    const auto active = propertyValues<std::uint32_t>(m_connection, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    if (active.empty() || active.front() == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    const auto pid = propertyValues<std::uint32_t>(m_connection, active.front(), atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
    // The property is unsigned, so a value above 0x7fffffff would turn negative in the result and
    // is refused.
    if (pid.empty() || pid.front() == 0 || pid.front() > 0x7fffffffu) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid.front());
}

// Keeps the order of the window manager's list and reads at most 4096 windows from it. Each window
// costs a round trip to the server, and one that closes meanwhile is just skipped.
std::vector<std::uint32_t> X11Desktop::windowsOfProcess(std::int32_t processID) const {
    std::vector<std::uint32_t> windows;
    const std::uint32_t pidAtom = atom("_NET_WM_PID");
    for (std::uint32_t window :
         propertyValues<std::uint32_t>(m_connection, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096)) {
        const auto pid = propertyValues<std::uint32_t>(m_connection, window, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (!pid.empty() && pid.front() == static_cast<std::uint32_t>(processID)) {
            windows.push_back(window);
        }
    }
    return windows;
}

QByteArray X11Desktop::property(std::uint32_t window, const char *name) const {
    // Accepts any type but only 8-bit data, so a property of 32-bit values comes back empty. At
    // most 1024 units of 4 bytes, that is 4096 bytes, are read.
    const auto bytes = propertyValues<char>(m_connection, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 1024);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString X11Desktop::windowClass(std::uint32_t window) const {
    const auto bytes = propertyValues<char>(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
    // WM_CLASS holds two strings, each ended by a zero byte: "editor\0Editor\0" splits into
    // "editor", "Editor" and an empty rest, and the second is the class.
    const QList<QByteArray> parts = QByteArray(bytes.data(), qsizetype(bytes.size())).split('\0');
    return parts.size() >= 2 ? QString::fromLatin1(parts[1]) : QString();
}

// Presses the keys in the given order and releases them in reverse, so modifiers are down before
// the key and up after it. For control and V, evdev 29 and 47, the X codes are 37 down, 55 down,
// 55 up, 37 up.
bool X11Desktop::pressChord(const std::vector<std::uint8_t> &evdevCodes) {
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        qCWarning(lcX11) << "the X server has no XTest: keys cannot be posted";
        return false;
    }
    // The requests are all issued before any is checked, so a refused press does not keep the
    // releases from being sent.
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint8_t code : evdevCodes) {
        cookies.push_back(xcb_test_fake_input_checked(m_connection, XCB_KEY_PRESS, code + kXKeyCodeOffset,
                                                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    }
    for (auto code = evdevCodes.rbegin(); code != evdevCodes.rend(); ++code) {
        cookies.push_back(xcb_test_fake_input_checked(m_connection, XCB_KEY_RELEASE, *code + kXKeyCodeOffset,
                                                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    }
    bool ok = true;
    for (const auto cookie : cookies) {
        // The check also flushes the requests and waits for the server, so no separate flush is
        // needed. The loop goes on after an error, as each cookie has to be checked and each error
        // freed.
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    return ok;
}

// The server reports 256 keys as 32 bytes with one bit per key, so any byte other than zero means
// a key is down. False is also the answer when the query fails.
bool X11Desktop::isAnyKeyHeld() const {
    xcb_generic_error_t *error = nullptr;
    xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), &error);
    // Still null when the query succeeded, which free accepts.
    std::free(error);
    if (!reply) {
        return false;
    }
    const bool held = std::any_of(std::begin(reply->keys), std::end(reply->keys), [](std::uint8_t bits) { return bits != 0; });
    std::free(reply);
    return held;
}

bool XTestKeyboardEvents::postKey(std::uint16_t virtualKeyCode, std::uint64_t flags) {
    if (!m_desktop) {
        return false;
    }
    const auto key = evdevKeyCode(virtualKeyCode);
    auto chord = evdevModifierCodes(flags);
    // An unknown key or flag refuses the whole request before anything is typed.
    if (!key || !chord) {
        return false;
    }
    // The key goes last, so that pressChord presses it with the modifiers already held and
    // releases it first.
    chord->push_back(*key);
    return m_desktop->pressChord(*chord);
}

} // namespace dz
