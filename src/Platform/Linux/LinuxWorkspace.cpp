/*
 * Merges the events of the X11 session and the login session into one stream of workspace
 * notifications. The constructor subscribes to both, and what they report goes through notify to
 * the observers registered here. Applications reported by X11 pass through describe, which fills
 * in a missing identifier, and the last one activated is cached in m_frontmost for the queries.
 * Either source may be null: its events then do not arrive, and the queries that depend on it fall
 * back to fixed answers or to Qt's own state.
 */
#include "Platform/Linux/LinuxWorkspace.h"

#include "Platform/Linux/LogindUserSession.h"
#include "Platform/Linux/X11Session.h"

#include <QGuiApplication>

namespace dz {

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<X11Session> x11, std::shared_ptr<RunningApplications> runningApplications,
                               std::shared_ptr<LogindUserSession> userSession, QObject *parent)
    : QObject(parent), m_x11(std::move(x11)), m_runningApplications(std::move(runningApplications)),
      m_userSession(std::move(userSession)) {
    if (m_x11) {
        // Seeds the cache, so that frontmostApplication has an answer before the first activation
        // event.
        if (const auto front = m_x11->frontmostApplication()) {
            m_frontmost = describe(*front);
        }
        m_x11Tokens.push_back(m_x11->addObserver(Notification::applicationActivated, [this](const UserInfo &info) {
            std::optional<RunningApplication> application;
            // The cache is updated before notify runs, so a handler that calls
            // frontmostApplication sees the new application. An event that names none reaches the
            // observers empty, while the cache keeps the earlier application.
            if (info.application) {
                application = describe(*info.application);
                m_frontmost = application;
            }
            notify(Notification::applicationActivated, UserInfo{application});
        }));
        for (const Notification lifecycle :
             {Notification::applicationLaunched, Notification::applicationTerminated,
              Notification::applicationDeactivated, Notification::applicationHidden, Notification::applicationUnhidden}) {
            // The loop variable is captured by value because the handler outlives the loop.
            m_x11Tokens.push_back(m_x11->addObserver(lifecycle, [this, lifecycle](const UserInfo &info) {
                notify(lifecycle, UserInfo{info.application ? std::optional(describe(*info.application)) : std::nullopt});
            }));
        }
        m_x11Tokens.push_back(m_x11->addObserver(Notification::activeSpaceChanged,
                                                 [this] { notify(Notification::activeSpaceChanged, {}); }));
    }
    if (m_userSession) {
        const LogindUserSession *session = m_userSession.get();
        connect(session, &LogindUserSession::activeChanged, this, [this](bool active) {
            notify(active ? Notification::sessionDidBecomeActive : Notification::sessionDidResignActive, {});
        });
        connect(session, &LogindUserSession::lockRequested, this, [this] { notify(Notification::screenLocked, {}); });
        connect(session, &LogindUserSession::unlockRequested, this,
                [this] { notify(Notification::screenUnlocked, {}); });
        connect(session, &LogindUserSession::shutdownPreparing, this,
                [this] { notify(Notification::willPowerOff, {}); });
    }
}

// The X11 handlers capture this object, and the shared session may outlive it, so every token has
// to be given back. The login session's connections need no such step: Qt drops them together with
// their receiver.
LinuxWorkspace::~LinuxWorkspace() {
    if (m_x11) {
        for (const ObserverToken token : m_x11Tokens) {
            m_x11->removeObserver(token);
        }
    }
}

// Works on a copy and keeps an identifier that is already set; the lookup by process ID only fills
// a gap.
RunningApplication LinuxWorkspace::describe(const RunningApplication &application) const {
    RunningApplication described = application;
    if (m_runningApplications && !described.bundleIdentifier) {
        described.bundleIdentifier = m_runningApplications->bundleIdentifier(application.processIdentifier);
    }
    return described;
}

Workspace::ObserverToken LinuxWorkspace::addObserver(Notification notification, Handler handler) {
    // Tokens count upwards and are not reused after removal, so removing an old token twice cannot
    // hit a later registration.
    const ObserverToken token = ++m_lastToken;
    m_observers.emplace(token, std::pair{notification, std::move(handler)});
    return token;
}

void LinuxWorkspace::removeObserver(ObserverToken token) { m_observers.erase(token); }

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const { return m_frontmost; }

// Without a login session the user counts as active and, in isScreenLocked, the screen as
// unlocked.
bool LinuxWorkspace::isUserSessionActive() const { return !m_userSession || m_userSession->isActive(); }

bool LinuxWorkspace::isScreenLocked() const { return m_userSession && m_userSession->isLocked(); }

bool LinuxWorkspace::isOwnApplicationActive() const {
    // Qt may not know yet that one of our windows was activated: the active window's process
    // says so as well.
    if (m_frontmost && m_frontmost->processIdentifier == QCoreApplication::applicationPid()) {
        return true;
    }
    // applicationState is meaningful only with a QGuiApplication; under a plain QCoreApplication,
    // or with no instance, the answer is false.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void LinuxWorkspace::notify(Notification notification, const UserInfo &info) {
    // The tokens are collected first because a handler that changes m_observers could invalidate
    // an iterator of this loop. An observer added by a handler is not called until the next
    // notification.
    std::vector<ObserverToken> due;
    for (const auto &[token, entry] : m_observers) {
        if (entry.first == notification) {
            due.push_back(token);
        }
    }
    // A handler may remove registrations: each is looked up again before it is called.
    for (const ObserverToken token : due) {
        if (const auto found = m_observers.find(token); found != m_observers.end()) {
            // The handler is copied because it may remove its own registration, which would
            // destroy the stored function while it is still running.
            const auto handler = found->second.second;
            handler(info);
        }
    }
}

bool LinuxWorkspace::activateApplication(qint64 processID) {
    // Only X11 knows the windows; without it no application can be brought to the front.
    return m_x11 && m_x11->activateApplication(processID);
}

} // namespace dz
