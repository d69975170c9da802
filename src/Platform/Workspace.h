// The desktop's workspace: which application is in front, whether the user's own session is the
// active one, whether this application itself is active, and the notifications of their changes
// (another application came to the front, the user switched to another virtual desktop, the
// original platform's "active Space", the session was switched away or back, the screen was
// locked, the machine is about to power off). Each registration gets a token that removes it:
//
//   const auto token = workspace.addObserver(Workspace::Notification::applicationActivated,
//                                            [guard = QPointer(this)] { if (guard) guard->poll(); });
//   workspace.addObserver(Workspace::Notification::applicationActivated,
//                         [](const Workspace::UserInfo &info) { if (info.application) ... });
//   workspace.removeObserver(token);
//
// Contract: add and remove on the main thread; handlers run on the main thread, one call per
// notification, and never after their registration was removed. A handler may remove
// registrations (its own included) while it runs. The three readings are values the backend
// keeps current from what the desktop announces: reading one never waits for the desktop, so
// they may be read at every poll. A desktop may never post some notifications (it has no such
// event); a handler for them is simply never called.
#pragma once

#include "Platform/RunningApplications.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace dz {

class Workspace {
public:
    enum class Notification {
        applicationActivated,
        activeSpaceChanged,
        applicationLaunched,
        applicationTerminated,
        applicationDeactivated,
        applicationHidden,
        applicationUnhidden,
        sessionDidResignActive,
        sessionDidBecomeActive,
        willPowerOff,
        screenLocked,
        screenUnlocked,
    };
    // What a notification carries: the application notifications name their application when
    // the desktop knows it; the others carry nothing.
    struct UserInfo {
        std::optional<RunningApplication> application;
    };
    using ObserverToken = std::uint64_t;
    using Handler = std::function<void(const UserInfo &)>;

    virtual ~Workspace() = default;

    virtual ObserverToken addObserver(Notification notification, Handler handler) = 0;
    // For a handler that needs nothing of what the notification carries.
    ObserverToken addObserver(Notification notification, std::function<void()> handler) {
        return addObserver(notification, Handler([handler = std::move(handler)](const UserInfo &) { handler(); }));
    }
    virtual void removeObserver(ObserverToken token) = 0;

    // The application most recently announced as frontmost; none before the desktop named one.
    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // False while the user's session is not the active one (another user's session is in front).
    [[nodiscard]] virtual bool isUserSessionActive() const = 0;
    // Whether this application is the active one (one of its own windows has the focus).
    [[nodiscard]] virtual bool isOwnApplicationActive() const = 0;
    // Whether the session's screen is locked (the lock screen is in front of the user's work).
    [[nodiscard]] virtual bool isScreenLocked() const = 0;
    // Asks the desktop to bring the application of `processID` to the front. False when the
    // desktop knows no window of that process; true only says the request went out (a window
    // manager may still refuse it: the caller checks the focus afterwards).
    virtual bool activateApplication(qint64 processID) = 0;
};

// For a desktop whose workspace notifications are not wired yet: registrations are accepted and
// nothing is ever delivered, so the observer's watchdog alone asks for polls. No application is
// frontmost, the session counts as active and this application as inactive.
class UnsupportedWorkspace final : public Workspace {
public:
    using Workspace::addObserver;
    ObserverToken addObserver(Notification, Handler) override { return ++m_lastToken; }
    void removeObserver(ObserverToken) override {}
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
    [[nodiscard]] bool isUserSessionActive() const override { return true; }
    [[nodiscard]] bool isOwnApplicationActive() const override { return false; }
    [[nodiscard]] bool isScreenLocked() const override { return false; }
    bool activateApplication(qint64) override { return false; }

private:
    ObserverToken m_lastToken = 0;
};

} // namespace dz
