// The real desktop's workspace: X11 says which application is in front and when the virtual
// desktop changes (X11Session), logind says whether the user's session is the active one, when
// its screen is to be locked or unlocked and when the machine powers off (LogindUserSession), and
// the running applications name the frontmost process (its bundle identifier). Every reading is
// a value kept current from those notifications, never a call to the desktop.
//
//   auto workspace = std::make_shared<LinuxWorkspace>(X11Session::connect(), runningApps,
//                                                     std::make_shared<LogindUserSession>());
//   workspace->addObserver(Workspace::Notification::sessionDidResignActive, [] { ... });
//
// The launch, termination, deactivation, hiding and unhiding of applications are X11's as
// well, read from the managed windows (see X11Session). Activating a process is X11's request to the window
// manager (see X11Session). Without X11 (nullptr) no application is ever frontmost
// and this application counts as active only when Qt says so, and no process can be activated.
//
// Create, add, remove and read on the main thread; handlers run there.
#pragma once

#include "Platform/Workspace.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

namespace dz {

class LogindUserSession;
class X11Session;

class LinuxWorkspace final : public QObject, public Workspace {
    Q_OBJECT
public:
    // Any may be empty.
    LinuxWorkspace(std::shared_ptr<X11Session> x11, std::shared_ptr<RunningApplications> runningApplications,
                   std::shared_ptr<LogindUserSession> userSession, QObject *parent = nullptr);
    ~LinuxWorkspace() override;

    using Workspace::addObserver;
    ObserverToken addObserver(Notification notification, Handler handler) override;
    void removeObserver(ObserverToken token) override;
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override;
    [[nodiscard]] bool isUserSessionActive() const override;
    [[nodiscard]] bool isScreenLocked() const override;
    [[nodiscard]] bool isOwnApplicationActive() const override;
    bool activateApplication(qint64 processID) override;

private:
    [[nodiscard]] RunningApplication describe(const RunningApplication &application) const;
    void notify(Notification notification, const UserInfo &info);

    std::shared_ptr<X11Session> m_x11;
    std::shared_ptr<RunningApplications> m_runningApplications;
    std::shared_ptr<LogindUserSession> m_userSession;
    std::vector<ObserverToken> m_x11Tokens;
    std::optional<RunningApplication> m_frontmost;
    ObserverToken m_lastToken = 0;
    std::map<ObserverToken, std::pair<Notification, Handler>> m_observers;
};

} // namespace dz
