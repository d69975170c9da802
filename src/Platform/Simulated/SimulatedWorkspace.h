// The simulated desktop's workspace: tests and the demo announce that an application came to the
// front, that the active virtual desktop changed, that the user's session was switched away or
// back, that the screen was locked, and every registered handler hears of it on the main thread,
// queued as the real notifications are. It also holds the switches the readings answer from:
// the frontmost application, the user session and whether this application is active.
//
//   SimulatedWorkspace workspace(desktop);  // activations describe the desktop's applications
//   workspace.activateApplication(502);      // frontmost at once; handlers at the next turn
//   workspace.setUserSessionActive(false);   // posts sessionDidResignActive
//   QCoreApplication::processEvents();
//
// With a desktop, activating a process also makes it the desktop's frontmost application (what
// "AXFocusedApplication" answers) and names it from the desktop's application (bundle identifier,
// its title as the name); a process the desktop does not know, or no desktop, is named by its
// number alone. The desktop must outlive the workspace.
//
// A request to activate a process (the system's, through the Workspace interface) brings a
// running application of the desktop to the front as an activation by the user would; a process
// the desktop does not run (or no desktop) answers false. For tests the desktop may refuse the
// request (false) or take it and do nothing, as a window manager that ignores it:
//
//   workspace.setActivationAnswer(SimulatedWorkspace::ActivationAnswer::ignores);
//   workspace.activateApplication(qint64(501));  // true, nothing comes to the front
//
// Any thread may announce and switch; add, remove and the readings are for the main thread.
#pragma once

#include "Platform/Workspace.h"

#include <QList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace dz {

class SimulatedDesktop;

class SimulatedWorkspace final : public Workspace {
public:
    SimulatedWorkspace();
    explicit SimulatedWorkspace(std::shared_ptr<SimulatedDesktop> desktop);
    ~SimulatedWorkspace() override;

    using Workspace::addObserver;
    ObserverToken addObserver(Notification notification, Handler handler) override;
    void removeObserver(ObserverToken token) override;
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override;
    [[nodiscard]] bool isUserSessionActive() const override;
    [[nodiscard]] bool isOwnApplicationActive() const override;
    [[nodiscard]] bool isScreenLocked() const override;
    bool activateApplication(qint64 processID) override;

    // How a request to activate a running application of the desktop is answered.
    enum class ActivationAnswer {
        bringsToFront, // true, and the application comes to the front
        refuses,       // false, nothing moves
        ignores,       // true, nothing moves (the request went out, the desktop did not act on it)
    };
    void setActivationAnswer(ActivationAnswer answer);
    // The processes whose activation was requested through activateApplication(qint64), in order,
    // whatever the answer.
    [[nodiscard]] QList<qint64> activationRequests() const;

    // The application comes to the front: frontmost at once, then applicationActivated with it.
    void activateApplication(std::int32_t processID);
    void activateApplication(const RunningApplication &application);
    void changeActiveSpace();
    // Any notification with what it carries, exactly as given (an activation without an
    // application, a launch, a termination, power-off...); changes no reading.
    void postNotification(Notification notification, UserInfo info = {});
    // The frontmost application without an announcement (the desktop as it was at launch).
    void setFrontmostApplication(std::optional<RunningApplication> application);
    // A change posts sessionDidResignActive or sessionDidBecomeActive; the same value posts nothing.
    void setUserSessionActive(bool active);
    void setOwnApplicationActive(bool active);
    // The lock screen's reading alone; posts nothing (post screenLocked for the announcement).
    void setScreenLocked(bool locked);
    // The application as an activation of `processID` names it.
    [[nodiscard]] RunningApplication describe(std::int32_t processID) const;

    [[nodiscard]] int observerCount() const;
    // The processes announced by activateApplication, in order.
    [[nodiscard]] QList<std::int32_t> activations() const;

    struct State;

private:
    void post(Notification notification, UserInfo info);

    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<State> m_state;
};

} // namespace dz
