/*
 * Follows the displays' sleep for as long as the object lives. connect() finishes the checks that
 * can fail before it constructs the monitor, so the constructor only takes the connection over and
 * attaches a notifier to its descriptor. Each activation then runs readEvents(), which emits
 * screensDidSleep or screensDidWake and disables the notifier once the connection breaks.
 */
#include "Platform/Linux/X11ScreenSaverMonitor.h"

#include "Platform/Linux/X11Connection.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcScreenSaver, "dz.platform.screensaver")

namespace dz {

std::optional<x11screensaver::DisplayChange> x11screensaver::decodeState(std::uint8_t state) {
    switch (state) {
    case XCB_SCREENSAVER_STATE_ON:
        return DisplayChange::asleep;
    case XCB_SCREENSAVER_STATE_OFF:
        return DisplayChange::awake;
    default:
        qCDebug(lcScreenSaver) << "a screen saver notification of state" << state << "is ignored";
        return std::nullopt;
    }
}

std::shared_ptr<X11ScreenSaverMonitor> X11ScreenSaverMonitor::connect() {
    int screenNumber = 0;
    xcb_connection_t *connection = x11::openConnection(&screenNumber);
    if (!connection) {
        qCInfo(lcScreenSaver, "no X display: the displays' sleep is not followed");
        return nullptr;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    const std::uint32_t root = x11::rootWindow(connection, screenNumber);
    if (!extension || !extension->present || !root) {
        qCInfo(lcScreenSaver, "the X server lacks the screen saver extension: the displays' sleep is not followed");
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screensaver_select_input(connection, root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    // xcb buffers requests, and nothing else here would send this one to the server.
    xcb_flush(connection);
    return std::shared_ptr<X11ScreenSaverMonitor>(new X11ScreenSaverMonitor(connection, extension->first_event));
}

X11ScreenSaverMonitor::X11ScreenSaverMonitor(xcb_connection_t *connection, std::uint8_t firstEvent)
    : m_connection(connection), m_firstEvent(firstEvent) {
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11ScreenSaverMonitor::~X11ScreenSaverMonitor() {
    // Must go before the disconnect, which closes the descriptor the notifier watches.
    delete m_notifier;
    xcb_disconnect(m_connection);
}

void X11ScreenSaverMonitor::readEvents() {
    // A broken connection leaves its descriptor readable, so an enabled notifier would fire
    // without end.
    if (xcb_connection_has_error(m_connection)) {
        qCInfo(lcScreenSaver, "the X connection broke: the displays' sleep is no longer followed");
        m_notifier->setEnabled(false);
        return;
    }
    // One activation can stand for several events that xcb has already moved into its queue; those
    // left there would not activate the notifier again.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        const std::uint8_t type = event->response_type & 0x7f;
        // The server assigns extension event codes at run time, hence the sum with the base.
        if (type == m_firstEvent + XCB_SCREENSAVER_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_screensaver_notify_event_t *>(event);
            if (const auto change = x11screensaver::decodeState(notify->state)) {
                if (*change == x11screensaver::DisplayChange::asleep) {
                    Q_EMIT screensDidSleep();
                } else {
                    Q_EMIT screensDidWake();
                }
            }
        }
        std::free(event);
    }
}

} // namespace dz
