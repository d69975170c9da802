// The X11 session's notifications and input facts, on a connection of its own whose events are
// read on the main thread: the workspace (another application came to the front, another
// virtual desktop was chosen), the global scroll wheel and the user's idle time. As a workspace
// it knows only what X11 says: the frontmost application is the process of the active window
// (named by its WM_CLASS class, without a bundle identifier), the user session counts as active
// and this application as active while Qt says so; LinuxWorkspace adds the rest.
//
//   std::shared_ptr<X11Session> session = X11Session::connect();    // nullptr without DISPLAY
//   session->addObserver(Workspace::Notification::applicationActivated, [] { ... });
//   std::optional<RunningApplication> front = session->frontmostApplication();
//   auto monitor = session->addGlobalScrollWheelMonitor([] { ... });  // nothing without XInput2
//   double idle = session->secondsSinceLastInputEvent();
//   auto moves = session->addGlobalMouseMovedMonitor([] { ... session->pointerLocation() ... });
//   auto card = session->addGlobalMonitor(EventMask::leftMouseDown | EventMask::keyDown, [](auto &event) { ... });
//
// What the X server says, in the original vocabulary:
// - a root PropertyNotify of _NET_ACTIVE_WINDOW is "application activated" when the process of
//   the active window (_NET_WM_PID) differs from the last application seen; a window without a
//   process (the desktop, none) activates nothing and is not remembered, so the window manager
//   passing through none while focus moves within one application activates nothing;
// - the application that activation leaves is "application deactivated", announced just before
//   the activation;
// - the window manager's list of managed windows (_NET_CLIENT_LIST, windows with a _NET_WM_PID)
//   says which applications have windows: a process's first window appearing is "application
//   launched", its last one going "application terminated" (an application that keeps running
//   without windows has ended as far as the desktop shows it); every window of a process
//   iconified (_NET_WM_STATE_HIDDEN) is "application hidden", one of them shown again
//   "application unhidden" (see applicationEvents). The windows there when the session starts
//   announce nothing; while no manager keeps the list, the last reading stands;
// - a root PropertyNotify of _NET_CURRENT_DESKTOP is "active space changed" when its number
//   changed;
// - a wheel event is a raw XInput2 press of buttons 4 to 7, or raw motion of a valuator that the
//   source device declares as a scroll axis (smooth scrolling); the events the server emulates
//   from the other kind (flagged as emulated) are not counted twice. Raw events are asked for
//   only while a monitor is installed;
// - pointer motion is any raw XInput2 motion; however many arrive, the motion monitors are
//   called once per reading of the connection, after one QueryPointer on the root, and
//   pointerLocation() answers that reading while they run (else it asks the server);
// - a card monitor's left or right mouse down is a raw XInput2 press of button 1 or 3 while the
//   pointer is not over one of this application's own windows (those presses are theirs), its key
//   down a raw key press, turned into the virtual key code of its X key code and compared by the
//   handler (never kept or logged here); a key while one of this application's windows has the
//   focus is the local monitor's (an event filter on this application's windows). Raw key
//   presses are asked for only while a monitor wants key downs: while asked for, every key the
//   user types anywhere reaches this process;
// - idle seconds are the screensaver extension's time since the last user input (0 when the
//   extension is missing);
// - activating a process asks the window manager, by an EWMH _NET_ACTIVE_WINDOW client message
//   as a pager sends it (source indication 2, the time of the last event this connection read),
//   to activate the topmost managed window (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST)
//   whose _NET_WM_PID is that process; no such window answers false. A window manager that
//   declines leaves the active window as it was: the caller sees it in the focus.
// - the active window's geometry: a ConfigureNotify of it that changes its position on the
//   screen is a move, one that changes its size a resize (the accessibility backend turns them
//   into "AXMoved" and "AXResized" of the fields it observes in that window's process).
//
// Create, add and remove on the main thread; handlers run there. secondsSinceLastInputEvent()
// may be called from any thread (it uses a second connection).
#pragma once

#include "Platform/InputMonitor.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct xcb_connection_t;
struct xcb_configure_notify_event_t;
class QSocketNotifier;

namespace dz {

namespace x11 {

// One raw XInput2 pointer event, as much of it as the wheel rule reads.
struct RawPointerEvent {
    std::uint16_t type = 0;    // XI_RawButtonPress (15) or XI_RawMotion (17)
    std::uint32_t detail = 0;  // the button of a press
    std::uint16_t sourceID = 0;
    std::uint32_t flags = 0;   // XIPointerEmulated = 1 << 16
    std::vector<std::uint32_t> valuatorMask;
};

// The card monitors' event of a raw button press: button 1 is a left, button 3 a right mouse
// down; nothing for other buttons and other event types.
[[nodiscard]] std::optional<MonitoredEvent> monitoredButtonEvent(const RawPointerEvent &event);
// The key down of an X key code; nothing for a key without a virtual key code.
[[nodiscard]] std::optional<MonitoredEvent> monitoredKeyEvent(std::uint32_t xKeyCode);

// The XInput2 raw events to ask of the root for the monitors installed (XI event mask bits).
struct RawSelection {
    std::uint32_t masterMask = 0; // raw button press, raw key press, raw motion
    std::uint32_t allMask = 0;    // hierarchy and device changes (the scroll axes)
    friend bool operator==(const RawSelection &, const RawSelection &) = default;
};
[[nodiscard]] RawSelection rawSelection(bool wheel, bool motion, std::uint64_t globalEventMask);

// Whether the event is one turn of a wheel (or one step of smooth scrolling); `scrollValuators`
// are the scroll axes of the event's source device.
[[nodiscard]] bool isScrollWheelEvent(const RawPointerEvent &event, const QSet<std::uint16_t> &scrollValuators);

// The IDLETIME counter among the SYNC extension's system counters: `body` is what follows the
// ListSystemCounters reply's header, `count` the counters it announces. Each is the counter
// (4 bytes), its resolution (8), the name's length (2), the name, padding to 4; read in the
// byte order of this machine, which the server answers in. Nothing when absent or cut short.
[[nodiscard]] std::optional<std::uint32_t> idleTimeCounter(std::span<const std::byte> body, std::uint32_t count);

// Remembers the process of the active window: whether a new reading is an activation, and
// which process that activation left.
class ActiveProcess {
public:
    // True when `pid` is a process and differs from the last process read.
    bool update(std::optional<std::int32_t> pid);
    // The process the latest activation left: the one active before it, none for the first.
    [[nodiscard]] std::optional<std::int32_t> deactivated() const { return m_previous; }

private:
    std::optional<std::int32_t> m_last;
    std::optional<std::int32_t> m_previous;
};

// A managed top-level window (_NET_CLIENT_LIST) of a known process, as much as the application
// events read of it.
struct ClientWindow {
    std::int32_t processID = 0;
    bool hidden = false; // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
    QString className;   // the class half of WM_CLASS: the application's name
    friend bool operator==(const ClientWindow &, const ClientWindow &) = default;
};
using ClientWindows = std::map<std::uint32_t, ClientWindow>;

// One application event: launched, terminated, hidden or unhidden, for a process.
struct ApplicationEvent {
    Workspace::Notification notification = Workspace::Notification::applicationLaunched;
    std::int32_t processID = 0;
    QString name; // the class of one of its windows, empty when none names it
    friend bool operator==(const ApplicationEvent &, const ApplicationEvent &) = default;
};

// What two readings of the managed windows say about the applications, process by process in
// ascending order: a process with windows now and none before is launched, one with none now is
// terminated; a process is hidden while every window it has is hidden, so it becomes hidden when
// its last visible window is hidden (or it launches with hidden windows only) and unhidden when
// one of its windows no longer is (a new visible window included). A terminated process is not
// unhidden as well.
[[nodiscard]] std::vector<ApplicationEvent> applicationEvents(const ClientWindows &before, const ClientWindows &after);

} // namespace x11

class X11Session final : public QObject, public Workspace, public InputMonitor {
    Q_OBJECT
public:
    // Nothing when DISPLAY is unset or the display cannot be opened.
    static std::shared_ptr<X11Session> connect();
    ~X11Session() override;

    using Workspace::addObserver;
    ObserverToken addObserver(Notification notification, Handler handler) override;
    void removeObserver(ObserverToken token) override;
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override;
    [[nodiscard]] bool isUserSessionActive() const override { return true; }
    // logind knows the lock screen (LinuxWorkspace); X11 alone does not.
    [[nodiscard]] bool isScreenLocked() const override { return false; }
    [[nodiscard]] bool isOwnApplicationActive() const override;
    bool activateApplication(qint64 processID) override;

    // The active window of process `pid` moved or changed its size; main thread. Until the
    // session ends.
    using GeometryHandler = std::function<void(std::int32_t pid, bool moved, bool resized)>;
    void addActiveWindowGeometryHandler(GeometryHandler handler);

    std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()> handler) override;
    std::optional<MonitorToken> addGlobalMouseMovedMonitor(std::function<void()> handler) override;
    std::optional<MonitorToken> addGlobalMonitor(std::uint64_t mask, GlobalHandler handler) override;
    std::optional<MonitorToken> addLocalMonitor(std::uint64_t mask, LocalHandler handler) override;
    // Through an alarm on the server's IDLETIME counter (the SYNC extension): no input event is
    // selected, and the server wakes this process once, at the first input after the pause.
    std::optional<MonitorToken> addUserActivityMonitor(std::function<void()> handler) override;
    void removeMonitor(MonitorToken token) override;
    // The raw events the server holds selected for this session's connection on the root, as
    // the server answers (for the master devices): what the monitors ask for now.
    [[nodiscard]] std::uint32_t selectedRawEvents() const;
    [[nodiscard]] std::optional<QPointF> pointerLocation() const override;
    // How many QueryPointer requests were sent (a measure of the coalescing).
    [[nodiscard]] std::uint64_t pointerQueryCount() const { return m_pointerQueries; }
    // How many times the active window's geometry was asked of the server.
    [[nodiscard]] std::uint64_t geometryQueryCount() const { return m_geometryQueries; }
    [[nodiscard]] double secondsSinceLastInputEvent() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    X11Session(xcb_connection_t *events, xcb_connection_t *requests, std::uint32_t root);

    void readEvents();
    void handlePropertyChange(std::uint32_t atom);
    void notifyWorkspace(Notification notification, const UserInfo &info = {});
    void rememberActiveApplication(std::optional<std::int32_t> pid);
    [[nodiscard]] QString windowClass(std::uint32_t window) const;
    void updateRawSelection();
    void deliverGlobal(const MonitoredEvent &event);
    // Whether the pointer is over a visible window of this application.
    [[nodiscard]] bool pointerOnOwnWindow() const;
    void deliverMotion();
    [[nodiscard]] std::optional<QPointF> queryPointer() const;
    void readScrollValuators();
    void armActivityAlarm();
    void disarmActivityAlarm();
    void deliverActivity();
    [[nodiscard]] std::uint32_t atom(const char *name) const;
    [[nodiscard]] std::optional<std::int32_t> activeWindowProcess() const;
    [[nodiscard]] std::optional<std::uint32_t> currentDesktop() const;
    // The topmost managed window of the process, if the window manager lists one.
    [[nodiscard]] std::optional<std::uint32_t> topLevelWindowOf(std::int32_t pid) const;
    void followActiveWindow();
    void handleConfigure(const xcb_configure_notify_event_t &event);
    // The managed windows read again after _NET_CLIENT_LIST changed (only new ones are asked);
    // `announce` false takes the first reading as it is, without events.
    void followClientList(bool announce);
    void followWindowState(std::uint32_t window);
    [[nodiscard]] bool isHiddenState(std::uint32_t window) const;
    void announce(const std::vector<x11::ApplicationEvent> &events);
    // Asks a window for the events this session follows on it: its properties while it is a
    // managed window, its geometry while it is the active one.
    void selectWindowEvents(std::uint32_t window, bool managed);
    struct WindowGeometry {
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        bool operator==(const WindowGeometry &) const = default;
    };
    [[nodiscard]] std::optional<WindowGeometry> geometryOf(std::uint32_t window) const;

    xcb_connection_t *m_events;
    xcb_connection_t *m_requests;
    const std::uint32_t m_root;
    QSocketNotifier *m_notifier = nullptr;
    std::uint32_t m_activeWindowAtom = 0;
    std::uint32_t m_currentDesktopAtom = 0;
    std::uint32_t m_processAtom = 0;
    std::uint32_t m_clientListAtom = 0;
    std::uint32_t m_windowStateAtom = 0;
    std::uint32_t m_hiddenStateAtom = 0;
    std::optional<std::uint8_t> m_xinputOpcode;
    bool m_hasScreensaver = false;
    std::optional<std::uint32_t> m_idleCounter;
    std::uint8_t m_syncEventBase = 0;
    std::optional<std::uint32_t> m_activityAlarm;

    x11::ActiveProcess m_activeProcess;
    x11::ClientWindows m_clients;
    // Managed windows without a process: asked once, never an application's.
    QSet<std::uint32_t> m_unownedClients;
    std::optional<std::uint32_t> m_desktop;
    // The server time of the last event read with one (property changes, raw input), 0 before.
    std::uint32_t m_lastEventTime = 0;
    QHash<std::uint16_t, QSet<std::uint16_t>> m_scrollValuators;

    std::uint64_t m_lastToken = 0;
    std::map<ObserverToken, std::pair<Notification, Handler>> m_observers;
    std::optional<RunningApplication> m_frontmost;
    std::map<MonitorToken, std::function<void()>> m_monitors;
    std::map<MonitorToken, std::function<void()>> m_motionMonitors;
    std::map<MonitorToken, std::pair<std::uint64_t, GlobalHandler>> m_globalMonitors;
    std::map<MonitorToken, LocalHandler> m_localMonitors;
    std::map<MonitorToken, std::function<void()>> m_activityMonitors;
    bool m_filterInstalled = false;
    x11::RawSelection m_selection;
    bool m_selectedAll = false;
    std::optional<QPointF> m_pointerThisTurn;
    bool m_pointerFresh = false;
    mutable std::uint64_t m_pointerQueries = 0;
    std::vector<GeometryHandler> m_geometryHandlers;
    std::uint32_t m_activeWindow = 0;
    std::optional<std::int32_t> m_activeWindowProcess;
    std::optional<WindowGeometry> m_activeGeometry;
    mutable std::uint64_t m_geometryQueries = 0;
};

} // namespace dz
