/*
 * Follows an X11 desktop session from one Qt thread: which application is in front, which ones
 * start, end, hide or show, and pointer, wheel, key and idle activity. A socket notifier drives
 * readEvents(), which drains the event connection and passes each event to a handler; these
 * compare what the server says now with the state kept from before and call observers and monitors
 * for the differences. Pure functions in the x11 namespace decide what an event or a change of
 * windows means, and the session class does the talking to the server. A second connection carries
 * pointer and screensaver queries. The constructor takes a silent baseline first, so later
 * comparisons have something to start from.
 */
#include "Platform/Linux/X11Session.h"

#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11KeyTables.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/sync.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <limits>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcX11Session, "dz.platform.x11.session")

namespace dz {

namespace x11 {

namespace {
constexpr std::uint16_t kRawButtonPress = XCB_INPUT_RAW_BUTTON_PRESS;
constexpr std::uint16_t kRawMotion = XCB_INPUT_RAW_MOTION;
constexpr std::uint32_t kPointerEmulated = XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED;
} // namespace

// Tells whether a raw event is one turn of a wheel, from either of the two forms a device can
// report: a press of buttons 4 to 7, or motion along an axis listed in `scrollValuators`. With an
// empty set, as for a device that has no scroll axis, motion does not count as a wheel turn.
bool isScrollWheelEvent(const RawPointerEvent &event, const QSet<std::uint16_t> &scrollValuators) {
    // The server makes buttons from smooth scrolling and smooth scrolling from buttons, and
    // flags what it made: one wheel turn is counted once, as it came from the device.
    if (event.flags & kPointerEmulated) {
        return false;
    }
    // Buttons 4 to 7 are the X convention for wheel steps up, down, left and right; 1 to 3 are the
    // ordinary buttons and 8 upwards are extra ones, so neither group counts as scrolling.
    if (event.type == kRawButtonPress) {
        return event.detail >= 4 && event.detail <= 7;
    }
    if (event.type != kRawMotion) {
        return false;
    }
    // Bit n of the mask says that axis n has a value in this event, 32 axes to a word: bit 2 of
    // word 1 is axis 1 * 32 + 2 = 34. One scroll axis among them is enough, even when the pointer
    // axes moved in the same event.
    for (std::size_t word = 0; word < event.valuatorMask.size(); ++word) {
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            if ((event.valuatorMask[word] >> bit & 1u) && scrollValuators.contains(std::uint16_t(word * 32 + bit))) {
                return true;
            }
        }
    }
    return false;
}

// Maps the physical button number of a raw press to a monitored event: 1 is the left button, 3 the
// right one. The middle button and the wheel buttons give nothing, which lets readEvents() go on
// and test the same event for scrolling.
std::optional<MonitoredEvent> monitoredButtonEvent(const RawPointerEvent &event) {
    if (event.type != kRawButtonPress) {
        return std::nullopt;
    }
    // A press the server made from a touch is still the user's click.
    if (event.detail == 1) {
        return MonitoredEvent{MonitoredEvent::Type::leftMouseDown, 0};
    }
    if (event.detail == 3) {
        return MonitoredEvent{MonitoredEvent::Type::rightMouseDown, 0};
    }
    return std::nullopt;
}

// Translates an X key code to the key number the monitors use, for raw events and for Qt's key
// events alike. Keys without an entry in the table give nothing and are not reported.
std::optional<MonitoredEvent> monitoredKeyEvent(std::uint32_t xKeyCode) {
    // The range is checked before the cast below, which would otherwise drop the high bits and
    // turn one key into another: 294 (0x126) would be looked up as 38 (0x26).
    if (xKeyCode > 0xFF) {
        return std::nullopt;
    }
    const auto key = x11keys::virtualKey(std::uint8_t(xKeyCode));
    if (!key) {
        return std::nullopt;
    }
    return MonitoredEvent{MonitoredEvent::Type::keyDown, *key};
}

// Works out which raw events the present monitors need, as one mask for the master devices and one
// for all devices. A wheel monitor alone gives button presses and motion on the masters plus the
// device change events; a key monitor alone gives raw key presses and leaves `allMask` at 0.
// updateRawSelection() compares the result with what is selected already.
RawSelection rawSelection(bool wheel, bool motion, std::uint64_t globalEventMask) {
    RawSelection selection;
    if (wheel || (globalEventMask & (EventMask::leftMouseDown | EventMask::rightMouseDown))) {
        selection.masterMask |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    }
    // Smooth scrolling arrives as motion of a scroll axis.
    if (wheel || motion) {
        selection.masterMask |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    }
    if (globalEventMask & EventMask::keyDown) {
        selection.masterMask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    }
    // Hierarchy and device change events tell when the scroll axes must be read again. Motion
    // monitors ask for them too, so going from motion to wheel monitoring leaves this mask
    // unchanged and the axis table has been kept up to date meanwhile.
    if (wheel || motion) {
        selection.allMask = XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED;
    }
    return selection;
}

// Walks the packed counter list of a SYNC reply and returns the id of the counter named IDLETIME.
// Each entry has a 4-byte id, an 8-byte resolution, a 2-byte name length and the name, padded to a
// multiple of 4. Nothing is returned when the name is absent or an entry would run past `body`,
// whatever `count` claims.
std::optional<std::uint32_t> idleTimeCounter(std::span<const std::byte> body, std::uint32_t count) {
    constexpr std::size_t fixed = 14;
    constexpr std::string_view wanted = "IDLETIME";
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Written as a subtraction, after checking that `body` holds at least the fixed part, so
        // that neither side can wrap. It also catches an `at` that the padding of the last entry
        // has moved beyond the end.
        if (body.size() < fixed || body.size() - fixed < at) {
            return std::nullopt;
        }
        std::uint32_t counter = 0;
        std::uint16_t nameLength = 0;
        // Copied rather than read through a cast pointer, because `body` is a plain run of bytes
        // with no promise of type or alignment.
        std::memcpy(&counter, body.data() + at, sizeof counter);
        std::memcpy(&nameLength, body.data() + at + 12, sizeof nameLength);
        if (body.size() - at - fixed < nameLength) {
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char *>(body.data() + at + fixed), nameLength);
        if (name == wanted) {
            return counter;
        }
        // Rounds the entry up to the next multiple of 4: an 8-byte name makes 14 + 8 = 22 bytes,
        // and (22 + 3) / 4 * 4 moves on by 24.
        at += (fixed + nameLength + 3) / 4 * 4;
    }
    return std::nullopt;
}

// Records the process in front and answers whether it changed. With 100 in front, the sequence
// nothing, 100 reports no change, while 200 reports one and leaves 100 as the previous process. A
// true answer therefore means that `pid` holds a value, which handlePropertyChange() relies on.
bool ActiveProcess::update(std::optional<std::int32_t> pid) {
    // No window, or one without a process, is no application: the window manager passes
    // through it while focus moves between two windows of one process.
    if (!pid || pid == m_last) {
        return false;
    }
    m_previous = std::exchange(m_last, pid);
    return true;
}

// Compares two readings of the managed windows and derives what happened to each process, counting
// windows per process on both sides. An application counts as hidden only when all its windows
// are: with two windows and one minimised it is still shown. Events come out in ascending order of
// process id, since the map is sorted.
std::vector<ApplicationEvent> applicationEvents(const ClientWindows &before, const ClientWindows &after) {
    struct Process {
        int windowsBefore = 0, hiddenBefore = 0, windowsAfter = 0, hiddenAfter = 0;
        QString nameBefore, nameAfter;
    };
    std::map<std::int32_t, Process> processes;
    // Windows are read in ascending order: the first window that names its process names it.
    for (const auto &[window, client] : before) {
        Process &process = processes[client.processID];
        ++process.windowsBefore;
        process.hiddenBefore += client.hidden ? 1 : 0;
        if (process.nameBefore.isEmpty()) {
            process.nameBefore = client.className;
        }
    }
    for (const auto &[window, client] : after) {
        Process &process = processes[client.processID];
        ++process.windowsAfter;
        process.hiddenAfter += client.hidden ? 1 : 0;
        if (process.nameAfter.isEmpty()) {
            process.nameAfter = client.className;
        }
    }
    std::vector<ApplicationEvent> events;
    for (const auto &[pid, process] : processes) {
        // The current name wins; the earlier one serves processes whose windows are gone, so a
        // terminated application can still be named.
        const QString name = process.nameAfter.isEmpty() ? process.nameBefore : process.nameAfter;
        // A process gets into the map through a window in one of the two readings, so having none
        // afterwards means it had some before. Its end is reported alone, without a change of
        // hidden state.
        if (process.windowsAfter == 0) {
            events.push_back({Workspace::Notification::applicationTerminated, pid, name});
            continue;
        }
        // The first test matters for a new process, where 0 hidden of 0 windows would otherwise
        // look like hidden. As it stands, an application that starts with all its windows
        // minimised is reported as launched and then as hidden.
        const bool wasHidden = process.windowsBefore > 0 && process.hiddenBefore == process.windowsBefore;
        const bool isHidden = process.hiddenAfter == process.windowsAfter;
        if (process.windowsBefore == 0) {
            events.push_back({Workspace::Notification::applicationLaunched, pid, name});
        }
        if (isHidden && !wasHidden) {
            events.push_back({Workspace::Notification::applicationHidden, pid, name});
        } else if (wasHidden && !isHidden) {
            events.push_back({Workspace::Notification::applicationUnhidden, pid, name});
        }
    }
    return events;
}

} // namespace x11

namespace {

using ReplyPtr = std::unique_ptr<void, decltype(&std::free)>;

// Reads the first 32-bit value of a window property, waiting for the reply. Nothing is returned
// when the window is gone, the property is unset or it has another type: for a type mismatch the
// server sends no bytes, which the length test catches.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t *connection, std::uint32_t window,
                                              std::uint32_t property, std::uint32_t type) {
    if (property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

} // namespace

// Opens the session, or returns null without a display, without a connection or without a root
// window. Each early return closes what was opened before it; once the constructor is called, the
// session owns both connections and closes them in its destructor.
std::shared_ptr<X11Session> X11Session::connect() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t *events = x11::openConnection(&screenNumber);
    if (!events) {
        qCWarning(lcX11Session) << "cannot open the X display";
        return nullptr;
    }
    // Waiting for a reply makes XCB read events into its own queue, where the socket notifier does
    // not see them. Pointer and screensaver queries can come at any time from outside
    // readEvents(), so they go over this connection, on which no events are selected.
    xcb_connection_t *requests = x11::openConnection();
    if (!requests) {
        xcb_disconnect(events);
        return nullptr;
    }
    const std::uint32_t root = x11::rootWindow(events, screenNumber);
    if (root == 0) {
        xcb_disconnect(requests);
        xcb_disconnect(events);
        return nullptr;
    }
    return std::shared_ptr<X11Session>(new X11Session(events, requests, root));
}

// Sets up the atoms, asks the server for its extensions and reads the starting state. Each
// extension is optional: without XInput2 the global monitors are refused, without the screensaver
// extension the idle time reads 0, and without an idle counter activity monitors are refused.
X11Session::X11Session(xcb_connection_t *events, xcb_connection_t *requests, std::uint32_t root)
    : m_events(events), m_requests(requests), m_root(root) {
    m_activeWindowAtom = atom("_NET_ACTIVE_WINDOW");
    m_currentDesktopAtom = atom("_NET_CURRENT_DESKTOP");
    m_processAtom = atom("_NET_WM_PID");
    m_clientListAtom = atom("_NET_CLIENT_LIST");
    m_windowStateAtom = atom("_NET_WM_STATE");
    m_hiddenStateAtom = atom("_NET_WM_STATE_HIDDEN");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the first reading of the root's properties below, so that a change made
    // while they are being read still arrives as an event instead of being missed.
    xcb_change_window_attributes(m_events, m_root, XCB_CW_EVENT_MASK, &mask);

    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_events, &xcb_input_id);
    if (xinput && xinput->present) {
        // An XInput2 client has to announce its version before its other XInput2 requests. The
        // opcode is stored only after a good answer, and its presence is what the rest of the
        // class takes as "XInput2 can be used".
        std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
            xcb_input_xi_query_version_reply(m_events, xcb_input_xi_query_version(m_events, 2, 2), nullptr),
            &std::free);
        if (version && version->major_version >= 2) {
            m_xinputOpcode = xinput->major_opcode;
        }
    }
    if (!m_xinputOpcode) {
        qCInfo(lcX11Session) << "the X server has no XInput2: the scroll wheel cannot be followed";
    }
    const xcb_query_extension_reply_t *screensaver = xcb_get_extension_data(m_requests, &xcb_screensaver_id);
    m_hasScreensaver = screensaver && screensaver->present;
    if (!m_hasScreensaver) {
        qCInfo(lcX11Session) << "the X server has no screensaver extension: the user counts as active";
    }
    const xcb_query_extension_reply_t *sync = xcb_get_extension_data(m_events, &xcb_sync_id);
    if (sync && sync->present) {
        // The SYNC extension also wants its version exchange first. If that fails, the counter
        // list is not asked for and `m_idleCounter` stays empty.
        std::unique_ptr<xcb_sync_initialize_reply_t, decltype(&std::free)> version(
            xcb_sync_initialize_reply(m_events, xcb_sync_initialize(m_events, 3, 1), nullptr), &std::free);
        std::unique_ptr<xcb_sync_list_system_counters_reply_t, decltype(&std::free)> counters(
            version ? xcb_sync_list_system_counters_reply(m_events, xcb_sync_list_system_counters(m_events), nullptr)
                    : nullptr,
            &std::free);
        if (counters) {
            // Read by hand: XCB's iterator over the counters misplaces their names (it pads
            // the fixed part to 16 bytes where the wire has 14).
            const auto *body = reinterpret_cast<const std::byte *>(counters.get() + 1);
            // The reply's `length` counts the 4-byte units after the fixed 32-byte header, which
            // is where `body` starts. A length of 30 therefore gives a span of 120 bytes for the
            // parser to stay within.
            m_idleCounter = x11::idleTimeCounter(std::span(body, std::size_t(counters->length) * 4),
                                                 counters->counters_len);
            m_syncEventBase = sync->first_event;
        }
    }
    if (!m_idleCounter) {
        qCInfo(lcX11Session) << "the X server has no idle-time counter: waiters for the user poll the idle time";
    }

    // The windows already there when the session starts are its baseline: nothing launched.
    followClientList(false);
    // Comes after the client list, because the event mask of the active window depends on whether
    // it is in `m_clients`, and before rememberActiveApplication(), which reads the class of
    // `m_activeWindow`.
    followActiveWindow();
    if (const auto initial = activeWindowProcess(); m_activeProcess.update(initial)) {
        rememberActiveApplication(initial);
    }
    m_desktop = currentDesktop();
    xcb_flush(m_events);

    m_notifier = new QSocketNotifier(qintptr(xcb_get_file_descriptor(m_events)), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &X11Session::readEvents);
    // Replies waited for above may have queued events already: read them at the next turn.
    QMetaObject::invokeMethod(this, &X11Session::readEvents, Qt::QueuedConnection);
}

// The notifier goes before the connections, since disconnecting closes the descriptor it watches.
// The event filter is removed only while an application object still exists: the session may
// outlive it.
X11Session::~X11Session() {
    if (m_filterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    delete m_notifier;
    xcb_disconnect(m_requests);
    xcb_disconnect(m_events);
}

// Asks the server to create the atom when it does not exist yet. A window manager that starts
// later and uses the same name gets the same number, so its properties are recognised without
// interning again. XCB_ATOM_NONE means that the request failed.
std::uint32_t X11Session::atom(const char *name) const {
    const auto cookie = xcb_intern_atom(m_events, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(m_events, cookie, nullptr), &std::free);
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

// Goes from the root's active window to the process id that window declares. Ids of 0 or above
// 0x7fffffff are rejected, as they cannot be a positive 32-bit process id; a window without the
// property gives nothing.
std::optional<std::int32_t> X11Session::activeWindowProcess() const {
    const auto window = cardinalProperty(m_events, m_root, m_activeWindowAtom, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    const auto pid = cardinalProperty(m_events, *window, m_processAtom, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7fffffffu) {
        return std::nullopt;
    }
    return std::int32_t(*pid);
}

std::optional<std::uint32_t> X11Session::currentDesktop() const {
    return cardinalProperty(m_events, m_root, m_currentDesktopAtom, XCB_ATOM_CARDINAL);
}

// Drains the event connection and sends each event to its handler. It runs when the socket becomes
// readable and once from the queue after construction. Pointer motion is merely noted in the loop
// and delivered once at its end, however many motion events were waiting.
void X11Session::readEvents() {
    if (xcb_connection_has_error(m_events)) {
        // A broken connection leaves its descriptor readable, which would wake the notifier over
        // and over. Disabling it ends that, and the test keeps the warning to one line.
        if (m_notifier->isEnabled()) {
            qCWarning(lcX11Session) << "the X connection broke: workspace and wheel events end";
            m_notifier->setEnabled(false);
        }
        return;
    }
    // Handling an event may wait for replies, which queues further events inside XCB without
    // waking the notifier: read until the queue is empty.
    bool moved = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_events)) {
        const ReplyPtr owner(event, &std::free);
        // The top bit marks events sent by another client and is masked off, so that the window
        // manager's synthetic configure events take the same path as the server's.
        // handleConfigure() looks at the bit again.
        const std::uint8_t type = event->response_type & 0x7f;
        if (m_idleCounter && type == std::uint8_t(m_syncEventBase + XCB_SYNC_ALARM_NOTIFY)) {
            const auto *alarm = reinterpret_cast<const xcb_sync_alarm_notify_event_t *>(event);
            // A notification may still be in the queue after its alarm was destroyed, or after a
            // new one took its place. Comparing the ids keeps such a leftover from setting off the
            // monitors now waiting.
            if (m_activityAlarm && alarm->alarm == *m_activityAlarm) {
                deliverActivity();
            }
            continue;
        }
        if (type == XCB_CONFIGURE_NOTIFY) {
            handleConfigure(*reinterpret_cast<const xcb_configure_notify_event_t *>(event));
            continue;
        }
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            // Kept for activateApplication(), which passes the time of the latest event along so
            // that the window manager can judge how recent the request is. The key, button and
            // motion branches below update it too.
            m_lastEventTime = property->time;
            if (property->window == m_root) {
                // Property events from a window other than the root come from the client windows
                // selected in followClientList(). Of these only the state matters here, since it
                // carries the hidden flag.
                handlePropertyChange(property->atom);
            } else if (property->atom == m_windowStateAtom && m_windowStateAtom != XCB_ATOM_NONE) {
                followWindowState(property->window);
            }
            continue;
        }
        // Errors of requests sent without a check arrive in this queue as well, with type 0. They
        // end here: setting the event mask of a window that has just closed fails this way and
        // needs no further handling.
        if (type != XCB_GE_GENERIC || !m_xinputOpcode) {
            continue;
        }
        const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
        if (generic->extension != *m_xinputOpcode) {
            continue;
        }
        // A device came, went or changed its axes, so the axis numbers known so far may now mean
        // something else. The table is read again before the next raw event in the queue is judged
        // by it.
        if (generic->event_type == XCB_INPUT_HIERARCHY || generic->event_type == XCB_INPUT_DEVICE_CHANGED) {
            readScrollValuators();
            continue;
        }
        if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
            // Compared and dropped: the key is never kept. Keys going to this application's
            // own windows are the local monitors'.
            const std::size_t size = 36 + std::size_t(generic->length) * 4;
            const auto key = x11keys::decodeRawKeyEvent(
                std::as_bytes(std::span(reinterpret_cast<const std::uint8_t *>(event), size)), *m_xinputOpcode);
            if (!key || !key->press) {
                continue;
            }
            m_lastEventTime = key->time;
            if (m_globalMonitors.empty() || QGuiApplication::focusWindow()) {
                continue;
            }
            if (const auto monitored = x11::monitoredKeyEvent(key->keycode)) {
                deliverGlobal(*monitored);
            }
            continue;
        }
        if (generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS && generic->event_type != XCB_INPUT_RAW_MOTION) {
            continue;
        }
        const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
        m_lastEventTime = raw->time;
        if (generic->event_type == XCB_INPUT_RAW_MOTION) {
            moved = true;
        }
        // The mask is part of the event's extra length (in 4-byte words).
        if (raw->valuators_len > raw->length) {
            continue;
        }
        x11::RawPointerEvent decoded{raw->event_type, raw->detail, raw->sourceid, raw->flags, {}};
        const std::uint32_t *mask = xcb_input_raw_button_press_valuator_mask(raw);
        decoded.valuatorMask.assign(mask, mask + raw->valuators_len);
        // Buttons 1 and 3 are not wheel steps, so leaving the loop turn here loses nothing for the
        // wheel monitors. With no global monitor the press falls through and is turned down by the
        // wheel test.
        if (const auto click = x11::monitoredButtonEvent(decoded); click && !m_globalMonitors.empty()) {
            // A press on one of this application's own windows is that window's: a global
            // monitor hears only what goes to other applications.
            if (!pointerOnOwnWindow()) {
                deliverGlobal(*click);
            }
            continue;
        }
        // Events are selected on the master devices, but their axis numbers belong to the physical
        // device in `sourceid`, so the axes are looked up under that id. An unknown device yields
        // an empty set.
        if (!x11::isScrollWheelEvent(decoded, m_scrollValuators.value(raw->sourceid))) {
            continue;
        }
        std::vector<MonitorToken> due;
        for (const auto &[token, handler] : m_monitors) {
            due.push_back(token);
        }
        for (const MonitorToken token : due) {
            // A handler may remove monitors: each is looked up again before it is called.
            if (const auto found = m_monitors.find(token); found != m_monitors.end()) {
                // Called through a copy: a handler that removes its own monitor would otherwise
                // destroy the function object while it is running. The other delivery loops do the
                // same.
                const auto handler = found->second;
                handler();
            }
        }
    }
    if (moved) {
        deliverMotion();
    }
}

// Tells whether the pointer is over a visible window of this application. Without a GUI
// application there are no such windows, and the cursor and window lookups below need one, so the
// answer is then false.
bool X11Session::pointerOnOwnWindow() const {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return false;
    }
    const QWindow *window = QGuiApplication::topLevelAt(QCursor::pos());
    return window && window->isVisible();
}

// Calls the global monitors whose mask includes this event. The tokens are collected first and
// looked up one by one, so a handler can add or remove monitors without disturbing the iteration;
// one added during the delivery hears the next event.
void X11Session::deliverGlobal(const MonitoredEvent &event) {
    std::vector<MonitorToken> due;
    for (const auto &[token, entry] : m_globalMonitors) {
        if (entry.first & event.mask()) {
            due.push_back(token);
        }
    }
    for (const MonitorToken token : due) {
        // A handler may remove monitors (a card closing): each is looked up again.
        if (const auto found = m_globalMonitors.find(token); found != m_globalMonitors.end()) {
            const auto handler = found->second.second;
            handler(event);
        }
    }
}

// Offers key presses in this application's own windows to the local monitors. The first handler
// that answers true consumes the key: later monitors do not hear it and the window does not
// receive it.
bool X11Session::eventFilter(QObject *watched, QEvent *event) {
    // One look per key: the window's, not again for each item it passes the key on to.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || m_localMonitors.empty()) {
        return false;
    }
    const auto *key = static_cast<const QKeyEvent *>(event);
    // On X11 Qt's native scan code is the X key code, the same number raw key events carry, so
    // local and global monitors go through one translation.
    const auto monitored = x11::monitoredKeyEvent(key->nativeScanCode());
    if (!monitored) {
        return false;
    }
    std::vector<MonitorToken> due;
    for (const auto &[token, handler] : m_localMonitors) {
        due.push_back(token);
    }
    for (const MonitorToken token : due) {
        if (const auto found = m_localMonitors.find(token); found != m_localMonitors.end()) {
            const auto handler = found->second;
            if (handler(*monitored)) {
                return true;
            }
        }
    }
    return false;
}

// Calls the motion monitors once for a whole batch of motion events. While they run,
// pointerLocation() answers from the position queried here, so five handlers asking for it cost
// one round trip. The flag is cleared afterwards, because the stored position is out of date as
// soon as the turn ends.
void X11Session::deliverMotion() {
    if (m_motionMonitors.empty()) {
        return;
    }
    // Raw motion comes at up to the device's rate: one query answers every handler of this turn.
    m_pointerThisTurn = queryPointer();
    m_pointerFresh = true;
    std::vector<MonitorToken> due;
    for (const auto &[token, handler] : m_motionMonitors) {
        due.push_back(token);
    }
    for (const MonitorToken token : due) {
        if (const auto found = m_motionMonitors.find(token); found != m_motionMonitors.end()) {
            const auto handler = found->second;
            handler();
        }
    }
    m_pointerFresh = false;
}

// Asks the server for the pointer position in root coordinates. Nothing is returned when the query
// fails or the pointer is on another screen of the display, where these coordinates would not
// belong to our root. `m_pointerQueries` counts the round trips.
std::optional<QPointF> X11Session::queryPointer() const {
    ++m_pointerQueries;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(m_requests, xcb_query_pointer(m_requests, m_root), nullptr), &std::free);
    if (!reply || !reply->same_screen) {
        return std::nullopt;
    }
    return QPointF(reply->root_x, reply->root_y);
}

std::optional<QPointF> X11Session::pointerLocation() const {
    if (m_pointerFresh) {
        return m_pointerThisTurn;
    }
    return queryPointer();
}

// Reacts to a change of a root property by reading its value anew, since the event names the
// property but does not carry the value.
void X11Session::handlePropertyChange(std::uint32_t changed) {
    // An atom that could not be interned is stored as XCB_ATOM_NONE. Leaving early keeps such a
    // member from matching in the comparisons below.
    if (changed == XCB_ATOM_NONE) {
        return;
    }
    if (changed == m_activeWindowAtom) {
        // Has to run before rememberActiveApplication(), which takes the application's name from
        // `m_activeWindow`. It also runs when focus moves between two windows of one process,
        // where no notification follows but another window's geometry must be tracked.
        followActiveWindow();
        const auto pid = activeWindowProcess();
        if (m_activeProcess.update(pid)) {
            // The application the user leaves, as it was named while it was in front.
            std::optional<RunningApplication> left;
            // Taken before rememberActiveApplication() overwrites `m_frontmost`. If that record
            // belongs to a different process, a bare one with just the process id is sent instead
            // of a wrong name.
            if (const auto deactivated = m_activeProcess.deactivated()) {
                left = m_frontmost && m_frontmost->processIdentifier == *deactivated
                           ? *m_frontmost
                           : RunningApplication{*deactivated, std::nullopt, std::nullopt,
                                                RunningApplication::ActivationPolicy::regular};
            }
            rememberActiveApplication(pid);
            if (left) {
                notifyWorkspace(Notification::applicationDeactivated, UserInfo{left});
            }
            notifyWorkspace(Notification::applicationActivated, UserInfo{m_frontmost});
        }
    } else if (changed == m_clientListAtom) {
        followClientList(true);
    } else if (changed == m_currentDesktopAtom) {
        const auto desktop = currentDesktop();
        // A property event also comes when the same value is written again. Comparing with the
        // desktop last seen keeps that from being announced as a change; an unreadable value
        // leaves the old one in place.
        if (desktop && desktop != m_desktop) {
            m_desktop = desktop;
            notifyWorkspace(Notification::activeSpaceChanged);
        }
    }
}

// Moves the geometry tracking to the window that is active now. The stored geometry and process
// are cleared first, so that a window that cannot be read is left without them rather than with
// those of its predecessor.
void X11Session::followActiveWindow() {
    const auto window = cardinalProperty(m_events, m_root, m_activeWindowAtom, XCB_ATOM_WINDOW);
    const std::uint32_t active = window ? *window : std::uint32_t(XCB_WINDOW_NONE);
    // The same number may name a new window (the server hands a departed client's numbers to
    // the next one): the window is asked for its events and facts again every time. The old
    // window keeps only what it is followed for as a managed window.
    const std::uint32_t previous = std::exchange(m_activeWindow, active);
    m_activeGeometry.reset();
    m_activeWindowProcess.reset();
    if (previous != XCB_WINDOW_NONE && previous != active) {
        selectWindowEvents(previous, m_clients.contains(previous));
    }
    if (active == XCB_WINDOW_NONE) {
        return;
    }
    // Events are asked for before the geometry is read at the end. A move between the two steps
    // then still brings an event, and handleConfigure() compares it with what was read.
    selectWindowEvents(active, m_clients.contains(active));
    const auto pid = cardinalProperty(m_events, active, m_processAtom, XCB_ATOM_CARDINAL);
    if (pid && *pid > 0 && *pid <= 0x7fffffffu) {
        m_activeWindowProcess = std::int32_t(*pid);
    }
    m_activeGeometry = geometryOf(active);
}

// Reads size and screen position in two requests, each waited for. Translating the window's own
// point (0, 0) to the root gives its place on the screen even inside a frame. If either answer is
// missing, as for a window closed meanwhile, there is no geometry.
std::optional<X11Session::WindowGeometry> X11Session::geometryOf(std::uint32_t window) const {
    ++m_geometryQueries;
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(m_events, xcb_get_geometry(m_events, window), nullptr), &std::free);
    // Where the window lies on the screen: a window manager's frame makes the configured
    // position relative to the frame, and synthetic events give screen positions instead.
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(m_events, xcb_translate_coordinates(m_events, window, m_root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !origin) {
        return std::nullopt;
    }
    return WindowGeometry{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// Turns configure events of the active window into calls of the geometry handlers, with separate
// flags for moved and resized. The server's current geometry is what counts, so after several
// queued events the first reports the final state and the others find no difference.
void X11Session::handleConfigure(const xcb_configure_notify_event_t &event) {
    const std::uint32_t window = event.window;
    // Events of the window that was active before may still be in the queue after focus moved on;
    // they must not be compared with the new window's geometry.
    if (window != m_activeWindow || window == XCB_WINDOW_NONE) {
        return;
    }
    // The window manager follows each change of a managed window with a synthetic event in
    // screen coordinates (ICCCM 4.1.5): when it only repeats the geometry just read, asking
    // the server again finds nothing new. Every later change brings an event of its own.
    if ((event.response_type & 0x80) != 0 && m_activeGeometry &&
        *m_activeGeometry == WindowGeometry{event.x, event.y, event.width, event.height}) {
        return;
    }
    const auto now = geometryOf(window);
    // Three cases end without a call: the window cannot be read, there was no geometry to compare
    // with, or nothing changed. A failed reading keeps the old geometry, and a first successful
    // one is stored as the new starting point.
    if (!now || !m_activeGeometry || *now == *m_activeGeometry) {
        m_activeGeometry = now ? now : m_activeGeometry;
        return;
    }
    // Going from (0, 0) at 800 x 600 to (10, 0) at 800 x 600 gives moved without resized; dragging
    // the left edge of a window usually gives both.
    const bool moved = now->x != m_activeGeometry->x || now->y != m_activeGeometry->y;
    const bool resized = now->width != m_activeGeometry->width || now->height != m_activeGeometry->height;
    m_activeGeometry = now;
    if (!m_activeWindowProcess) {
        return;
    }
    // Iterating over a copy lets a handler add another one, which could otherwise reallocate the
    // vector under the loop. The added handler is first called for the next change.
    const auto handlers = m_geometryHandlers;
    for (const auto &handler : handlers) {
        handler(*m_activeWindowProcess, moved, resized);
    }
}

void X11Session::addActiveWindowGeometryHandler(GeometryHandler handler) {
    if (handler) {
        m_geometryHandlers.push_back(std::move(handler));
    }
}

// Sets the complete event mask of one window. Each call replaces the mask this connection had
// there, so both reasons are worked out anew: a managed active window gets property and structure
// events, and one that is neither gets 0, which stops its events.
void X11Session::selectWindowEvents(std::uint32_t window, bool managed) {
    // One mask per window for this connection: it carries both reasons to follow the window.
    std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    if (managed) {
        mask |= XCB_EVENT_MASK_PROPERTY_CHANGE;
    }
    if (window == m_activeWindow) {
        mask |= XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    }
    xcb_change_window_attributes(m_events, window, XCB_CW_EVENT_MASK, &mask);
}

namespace {

using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

PropertyReply propertyReply(xcb_connection_t *connection, xcb_get_property_cookie_t cookie) {
    return PropertyReply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
}

// The atoms of a 32-bit ATOM list, empty for anything else.
std::span<const std::uint32_t> atomList(const xcb_get_property_reply_t *reply) {
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) {
        return {};
    }
    return std::span(static_cast<const std::uint32_t *>(xcb_get_property_value(reply)),
                     std::size_t(xcb_get_property_value_length(reply)) / 4);
}

// A _NET_WM_PID that can be a process, else nothing.
std::optional<std::int32_t> processOf(const xcb_get_property_reply_t *reply) {
    // The reply was asked for with one 32-bit unit, so a usable one has exactly 4 bytes; an unset
    // property or a closed window fails these tests. The range check matches the one in
    // activeWindowProcess().
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL || xcb_get_property_value_length(reply) < 4) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
    if (pid == 0 || pid > 0x7fffffffu) {
        return std::nullopt;
    }
    return std::int32_t(pid);
}

// The class half of a WM_CLASS reply ("instance\0class\0"), empty when it has none.
QString classOf(const xcb_get_property_reply_t *reply) {
    if (!reply || reply->format != 8) {
        return {};
    }
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    const QList<QByteArray> parts = bytes.split('\0');
    return parts.size() >= 2 ? QString::fromUtf8(parts[1]) : QString();
}

} // namespace

// Brings `m_clients` in line with the window manager's list and, if asked to, announces the
// differences. Windows known already keep their entry without a query, new ones are read in one
// batch, and those no longer listed drop out because `after` is built from the list alone.
void X11Session::followClientList(bool announceChanges) {
    if (m_clientListAtom == XCB_ATOM_NONE || xcb_connection_has_error(m_events)) {
        return;
    }
    const PropertyReply list = propertyReply(
        m_events, xcb_get_property(m_events, 0, m_root, m_clientListAtom, XCB_ATOM_WINDOW, 0, 1u << 16));
    // Without the window manager's list (none runs, or it is restarting) nothing is known about
    // the applications: the last reading stands rather than every application ending.
    if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW) {
        return;
    }
    const auto *listed = static_cast<const std::uint32_t *>(xcb_get_property_value(list.get()));
    const std::size_t count = std::size_t(xcb_get_property_value_length(list.get())) / 4;

    x11::ClientWindows after;
    QSet<std::uint32_t> unowned;
    std::vector<std::uint32_t> fresh;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t window = listed[i];
        // Sorts the listed windows into three groups: followed ones, ones known to have no
        // process, and new ones. The second group spares asking about such windows at each change
        // of the list; the search in `fresh` drops a window that is listed twice.
        if (const auto known = m_clients.find(window); known != m_clients.end()) {
            after.insert(*known);
        } else if (m_unownedClients.contains(window)) {
            unowned.insert(window);
        } else if (window != XCB_WINDOW_NONE && std::find(fresh.begin(), fresh.end(), window) == fresh.end()) {
            fresh.push_back(window);
        }
    }
    // Asked for its state changes before the state is read: no change falls in between. One
    // round trip for all new windows: every request first, then the answers.
    struct Asked {
        xcb_get_property_cookie_t process, state, name;
    };
    std::vector<Asked> asked;
    asked.reserve(fresh.size());
    for (const std::uint32_t window : fresh) {
        selectWindowEvents(window, true);
        asked.push_back({xcb_get_property(m_events, 0, window, m_processAtom, XCB_ATOM_CARDINAL, 0, 1),
                         xcb_get_property(m_events, 0, window, m_windowStateAtom, XCB_ATOM_ATOM, 0, 64),
                         xcb_get_property(m_events, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const PropertyReply process = propertyReply(m_events, asked[i].process);
        const PropertyReply state = propertyReply(m_events, asked[i].state);
        const PropertyReply name = propertyReply(m_events, asked[i].name);
        const auto pid = processOf(process.get());
        if (!pid) {
            // A window no process owns is no application's: followed no further.
            unowned.insert(fresh[i]);
            // Takes back the property events requested a moment ago. If the window is the active
            // one it keeps its structure events, since selectWindowEvents() weighs both reasons.
            selectWindowEvents(fresh[i], false);
            continue;
        }
        const auto atoms = atomList(state.get());
        const bool hidden = m_hiddenStateAtom != XCB_ATOM_NONE &&
                            std::find(atoms.begin(), atoms.end(), m_hiddenStateAtom) != atoms.end();
        after.emplace(fresh[i], x11::ClientWindow{*pid, hidden, classOf(name.get())});
    }
    // The masks withdrawn in the loop may still be in XCB's output buffer, as no reply is waited
    // for after the last of them.
    xcb_flush(m_events);
    m_unownedClients = std::move(unowned);
    // The differences are worked out while `m_clients` still holds the old reading, and announced
    // after it was replaced. A handler that leads back into this class then finds the new state.
    const auto events = x11::applicationEvents(m_clients, after);
    m_clients = std::move(after);
    if (announceChanges) {
        announce(events);
    }
}

// Reads the window's state list and looks for the hidden atom. A window that cannot be read gives
// an empty list and so counts as not hidden.
bool X11Session::isHiddenState(std::uint32_t window) const {
    const PropertyReply state =
        propertyReply(m_events, xcb_get_property(m_events, 0, window, m_windowStateAtom, XCB_ATOM_ATOM, 0, 64));
    const auto atoms = atomList(state.get());
    return m_hiddenStateAtom != XCB_ATOM_NONE &&
           std::find(atoms.begin(), atoms.end(), m_hiddenStateAtom) != atoms.end();
}

// Handles a state change of one followed window by feeding the same comparison as a change of the
// list. When an application's two windows are minimised one after the other, the first changes a
// count without any event and the second yields applicationHidden.
void X11Session::followWindowState(std::uint32_t window) {
    const auto found = m_clients.find(window);
    if (found == m_clients.end()) {
        return;
    }
    const bool hidden = isHiddenState(window);
    // The state property changes for other reasons too, such as maximising; those end here without
    // copying the window map.
    if (hidden == found->second.hidden) {
        return;
    }
    x11::ClientWindows after = m_clients;
    after[window].hidden = hidden;
    const auto events = x11::applicationEvents(m_clients, after);
    m_clients = std::move(after);
    announce(events);
}

// Sends the derived events to the observers in the order given. An empty class name leaves
// `localizedName` unset, so an observer can tell a nameless application from one with a name.
void X11Session::announce(const std::vector<x11::ApplicationEvent> &events) {
    for (const auto &event : events) {
        RunningApplication application{event.processID, std::nullopt, std::nullopt,
                                       RunningApplication::ActivationPolicy::regular};
        if (!event.name.isEmpty()) {
            application.localizedName = event.name;
        }
        notifyWorkspace(event.notification, UserInfo{application});
    }
}

// Stores the application in front under the class name of `m_activeWindow`, which
// followActiveWindow() must have set before. Without a process the last record stays, just as
// ActiveProcess::update() ignores moments without an active window.
void X11Session::rememberActiveApplication(std::optional<std::int32_t> pid) {
    if (!pid) {
        return;
    }
    RunningApplication application{*pid, std::nullopt, std::nullopt, RunningApplication::ActivationPolicy::regular};
    if (const QString name = windowClass(m_activeWindow); !name.isEmpty()) {
        application.localizedName = name;
    }
    m_frontmost = application;
}

// Reads the class name of a window, or an empty string when it has none or is gone. At most 256
// units of 4 bytes are asked for, so 1024 bytes of the property are considered.
QString X11Session::windowClass(std::uint32_t window) const {
    if (window == XCB_WINDOW_NONE) {
        return {};
    }
    const auto cookie = xcb_get_property(m_events, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(m_events, cookie, nullptr), &std::free);
    if (!reply || reply->format != 8) {
        return {};
    }
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    // "instance\0class\0": the class is the application's name.
    const QList<QByteArray> parts = bytes.split('\0');
    return parts.size() >= 2 ? QString::fromUtf8(parts[1]) : QString();
}

std::optional<RunningApplication> X11Session::frontmostApplication() const { return m_frontmost; }

bool X11Session::isOwnApplicationActive() const {
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Calls the observers registered for this notification, with tokens collected first and each
// looked up again, so that a handler can remove itself or others. An observer removed by an
// earlier handler is no longer called.
void X11Session::notifyWorkspace(Notification notification, const UserInfo &info) {
    std::vector<ObserverToken> due;
    for (const auto &[token, entry] : m_observers) {
        if (entry.first == notification) {
            due.push_back(token);
        }
    }
    for (const ObserverToken token : due) {
        if (const auto found = m_observers.find(token); found != m_observers.end()) {
            const auto handler = found->second.second;
            handler(info);
        }
    }
}

Workspace::ObserverToken X11Session::addObserver(Notification notification, Handler handler) {
    // Observers and monitors draw from one counter, so a token is unique across all these
    // containers. removeMonitor() depends on it: it tries the token on each kind of monitor
    // without knowing which one it belongs to.
    const ObserverToken token = ++m_lastToken;
    m_observers.emplace(token, std::pair{notification, std::move(handler)});
    return token;
}

void X11Session::removeObserver(ObserverToken token) { m_observers.erase(token); }

// Builds the table of scroll axes per device id from a fresh query of all devices. The table is
// replaced as a whole, so that axes of unplugged devices do not linger under an id the server may
// give to another device.
void X11Session::readScrollValuators() {
    QHash<std::uint16_t, QSet<std::uint16_t>> scroll;
    std::unique_ptr<xcb_input_xi_query_device_reply_t, decltype(&std::free)> reply(
        xcb_input_xi_query_device_reply(m_events, xcb_input_xi_query_device(m_events, XCB_INPUT_DEVICE_ALL), nullptr),
        &std::free);
    if (reply) {
        for (auto device = xcb_input_xi_query_device_infos_iterator(reply.get()); device.rem;
             xcb_input_xi_device_info_next(&device)) {
            for (auto classes = xcb_input_xi_device_info_classes_iterator(device.data); classes.rem;
                 xcb_input_device_class_next(&classes)) {
                if (classes.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) {
                    const auto *axis = reinterpret_cast<const xcb_input_scroll_class_t *>(classes.data);
                    scroll[device.data->deviceid].insert(axis->number);
                }
            }
        }
    }
    m_scrollValuators = std::move(scroll);
}

// Brings the raw events selected at the server in line with the monitors now registered. Whatever
// adds or removes a wheel, motion or global monitor calls it; if the needs are unchanged, as with
// a second wheel monitor, no request is sent.
void X11Session::updateRawSelection() {
    std::uint64_t globalMask = 0;
    for (const auto &[token, entry] : m_globalMonitors) {
        globalMask |= entry.first;
    }
    const x11::RawSelection wanted = x11::rawSelection(!m_monitors.empty(), !m_motionMonitors.empty(), globalMask);
    if (wanted == m_selection) {
        return;
    }
    // The change events report later changes, not the present state, so the axes are read once
    // when following begins. Without this, smooth scrolling would go unrecognised until some
    // device changed.
    if (wanted.allMask && !m_selection.allMask) {
        readScrollValuators();
    }
    // Raw motion wakes this thread at every move of the pointer, raw keys at every key the user
    // types anywhere: each is asked for only while a monitor needs it.
    struct Mask {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    };
    // Sent as one block of two entries, each a header directly followed by its single mask word,
    // which is the layout the request expects. An entry replaces the earlier selection for its
    // device, so a mask of 0 is sent on purpose: it switches the events off.
    const Mask masks[] = {
        {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted.masterMask},
        {{XCB_INPUT_DEVICE_ALL, 1}, wanted.allMask},
    };
    xcb_input_xi_select_events(m_events, m_root, 2, &masks[0].head);
    xcb_flush(m_events);
    m_selection = wanted;
}

// Asks the server which events it has selected for us on the master devices, instead of repeating
// `m_selection`. The raw event bits lie in the first mask word, so the others are not looked at; 0
// also stands for a failed query.
std::uint32_t X11Session::selectedRawEvents() const {
    std::unique_ptr<xcb_input_xi_get_selected_events_reply_t, decltype(&std::free)> reply(
        xcb_input_xi_get_selected_events_reply(m_events, xcb_input_xi_get_selected_events(m_events, m_root), nullptr),
        &std::free);
    if (!reply) {
        return 0;
    }
    std::uint32_t bits = 0;
    for (auto mask = xcb_input_xi_get_selected_events_masks_iterator(reply.get()); mask.rem;
         xcb_input_event_mask_next(&mask)) {
        if (mask.data->deviceid != XCB_INPUT_DEVICE_ALL_MASTER || mask.data->mask_len == 0) {
            continue;
        }
        bits |= *xcb_input_event_mask_mask(mask.data);
    }
    return bits;
}

// Registers a handler for wheel turns anywhere on the screen. Nothing is returned, and nothing
// registered, without XInput2 or without a handler. The monitor has to be in the container before
// updateRawSelection(), which derives the selection from what is registered.
std::optional<InputMonitor::MonitorToken> X11Session::addGlobalScrollWheelMonitor(std::function<void()> handler) {
    if (!m_xinputOpcode || !handler) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_lastToken;
    m_monitors.emplace(token, std::move(handler));
    updateRawSelection();
    return token;
}

std::optional<InputMonitor::MonitorToken> X11Session::addGlobalMouseMovedMonitor(std::function<void()> handler) {
    if (!m_xinputOpcode || !handler) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_lastToken;
    m_motionMonitors.emplace(token, std::move(handler));
    updateRawSelection();
    return token;
}

std::optional<InputMonitor::MonitorToken> X11Session::addGlobalMonitor(std::uint64_t mask, GlobalHandler handler) {
    // Reduces the request to the kinds that can be watched globally. A mask with other kinds
    // beside these is accepted for the supported part; if nothing remains, the monitor is refused
    // rather than registered without ever firing.
    mask &= EventMask::leftMouseDown | EventMask::rightMouseDown | EventMask::keyDown;
    if (!m_xinputOpcode || !handler || mask == 0) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_lastToken;
    m_globalMonitors.emplace(token, std::pair{mask, std::move(handler)});
    updateRawSelection();
    return token;
}

std::optional<InputMonitor::MonitorToken> X11Session::addLocalMonitor(std::uint64_t mask, LocalHandler handler) {
    // Key presses are the one kind a local monitor can hear, and they arrive through Qt's event
    // filter, so a GUI application must exist already. XInput2 is not needed for this.
    if (!handler || !(mask & EventMask::keyDown) || !qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return std::nullopt;
    }
    // One filter on the application serves all local monitors. It is installed with the first and
    // taken out with the last, which spares the application's other events the detour in between.
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
    const MonitorToken token = ++m_lastToken;
    m_localMonitors.emplace(token, std::move(handler));
    return token;
}

// Registers a handler that is called once, at the user's next input; to hear of a later one it
// must be added again. One alarm at the server serves all waiting handlers, so a second monitor
// joins the one already set.
std::optional<InputMonitor::MonitorToken> X11Session::addUserActivityMonitor(std::function<void()> handler) {
    if (!m_idleCounter || !handler || xcb_connection_has_error(m_events)) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_lastToken;
    m_activityMonitors.emplace(token, std::move(handler));
    if (!m_activityAlarm) {
        armActivityAlarm();
    }
    return token;
}

void X11Session::armActivityAlarm() {
    // Fires once the counter is below the idle time it has now (the comparison is "at most", so
    // one millisecond less): the first input resets it to 0. An input between this query and
    // the alarm's creation makes it fire at once.
    std::unique_ptr<xcb_sync_query_counter_reply_t, decltype(&std::free)> idle(
        xcb_sync_query_counter_reply(m_events, xcb_sync_query_counter(m_events, *m_idleCounter), nullptr), &std::free);
    if (!idle) {
        return;
    }
    // The counter comes as two 32-bit halves: hi 1 and lo 5 make 4294967296 + 5. After 5000 ms of
    // idle time the threshold becomes 4999, which the growing counter has already passed and
    // reaches again only by a reset. At an idle time of 0 the lower bound makes it 1.
    std::int64_t threshold = (std::int64_t(idle->counter_value.hi) << 32) | std::int64_t(idle->counter_value.lo);
    threshold = std::max<std::int64_t>(threshold - 1, 1);
    xcb_sync_create_alarm_value_list_t values{};
    values.counter = *m_idleCounter;
    values.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
    values.value = {std::int32_t(threshold >> 32), std::uint32_t(threshold & 0xffffffffu)};
    values.testType = XCB_SYNC_TESTTYPE_NEGATIVE_COMPARISON;
    // With a delta of 0 the alarm goes inactive after firing once instead of moving its threshold,
    // which suits handlers that are called once.
    values.delta = {0, 0};
    values.events = 1;
    const std::uint32_t alarm = xcb_generate_id(m_events);
    xcb_sync_create_alarm_aux(m_events, alarm,
                              XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE |
                                  XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                              &values);
    xcb_flush(m_events);
    m_activityAlarm = alarm;
}

void X11Session::disarmActivityAlarm() {
    if (m_activityAlarm) {
        // The member is emptied before the request goes out, so readEvents() no longer accepts
        // notifications of this alarm and the next monitor creates a new one.
        xcb_sync_destroy_alarm(m_events, *std::exchange(m_activityAlarm, std::nullopt));
        xcb_flush(m_events);
    }
}

// Runs when the user becomes active again. The alarm is dropped and the list emptied before any
// handler is called, so a handler that registers anew lands in a fresh list with its own alarm and
// is not called again in this loop.
void X11Session::deliverActivity() {
    disarmActivityAlarm();
    // A handler may add a monitor again (arming a new alarm) or remove others.
    auto monitors = std::exchange(m_activityMonitors, {});
    for (auto &[token, handler] : monitors) {
        handler();
    }
}

// Removes a monitor of whatever kind and releases what its kind no longer needs: the alarm, the
// event filter or the raw selection. An unknown or already removed token changes nothing.
void X11Session::removeMonitor(MonitorToken token) {
    // Both conditions count: the alarm is given up when this token was the last activity monitor,
    // not when some other kind of monitor is removed while the list happens to be empty.
    if (m_activityMonitors.erase(token) && m_activityMonitors.empty()) {
        disarmActivityAlarm();
    }
    m_monitors.erase(token);
    m_motionMonitors.erase(token);
    m_globalMonitors.erase(token);
    if (m_localMonitors.erase(token) && m_localMonitors.empty() && m_filterInstalled) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_filterInstalled = false;
    }
    updateRawSelection();
}

// Returns the time since the last input in seconds, 1500 ms as 1.5. Without the extension or a
// reply the answer is 0, which makes the user count as active.
double X11Session::secondsSinceLastInputEvent() const {
    if (!m_hasScreensaver) {
        return 0;
    }
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> reply(
        xcb_screensaver_query_info_reply(m_requests, xcb_screensaver_query_info(m_requests, m_root), nullptr),
        &std::free);
    if (!reply) {
        return 0;
    }
    return double(reply->ms_since_user_input) / 1000.0;
}

// Finds the uppermost managed window of a process. The stacking list is preferred; the plain
// client list steps in when the window manager does not offer the first, and then the last listed
// window of the process is taken, whatever its height on the screen.
std::optional<std::uint32_t> X11Session::topLevelWindowOf(std::int32_t pid) const {
    // The window manager's own list of the windows it manages (their frames are what the root
    // holds), bottom to top when it keeps the stacking order.
    std::vector<std::uint32_t> windows;
    for (const char *name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        const std::uint32_t list = atom(name);
        if (list == XCB_ATOM_NONE) {
            continue;
        }
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_events, xcb_get_property(m_events, 0, m_root, list, XCB_ATOM_WINDOW, 0, 1u << 16),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32) {
            continue;
        }
        const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
        windows.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
        break;
    }
    // One round trip for all of them: every request first, then the answers.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const std::uint32_t window : windows) {
        cookies.push_back(xcb_get_property(m_events, 0, window, m_processAtom, XCB_ATOM_CARDINAL, 0, 1));
    }
    std::optional<std::uint32_t> topmost;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_events, cookies[i], nullptr), &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
            continue;
        }
        std::uint32_t owner = 0;
        std::memcpy(&owner, xcb_get_property_value(reply.get()), sizeof owner);
        // Later matches overwrite earlier ones on purpose. With windows A, B, C from bottom to
        // top, of which A and C belong to the process, C is the result.
        if (owner == std::uint32_t(pid)) {
            topmost = windows[i]; // a later one lies above
        }
    }
    return topmost;
}

// Asks the window manager to bring an application's uppermost window to the front. A process id
// outside the positive 32-bit range is refused before the cast could turn it into another one, and
// a process without a managed window gives false.
bool X11Session::activateApplication(qint64 processID) {
    if (processID <= 0 || processID > std::numeric_limits<std::int32_t>::max() || xcb_connection_has_error(m_events)) {
        return false;
    }
    const auto window = topLevelWindowOf(std::int32_t(processID));
    if (!window) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *window;
    message.type = m_activeWindowAtom;
    message.data.data32[0] = 2; // a pager: the user asked for it, not the application itself
    message.data.data32[1] = m_lastEventTime;
    message.data.data32[2] = m_activeWindow;
    // Sent to the root window with the substructure masks, which is how a window manager receives
    // requests about windows it manages. The message names the window to activate; it is not
    // delivered to that window.
    xcb_send_event(m_events, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(m_events);
    // True means that the request went out on a working connection. Whether the window manager
    // follows it shows later, when the active window property changes and handlePropertyChange()
    // reports the new application.
    return !xcb_connection_has_error(m_events);
}

} // namespace dz
