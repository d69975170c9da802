// The in-memory desktop that every simulated backend of one run shares. A backend is a view of
// this one desktop, so what one backend changes the others see: the session's login item
// today; the applications, their element trees, the pasteboard and the keyboard as those
// backends arrive (a paste through the keyboard posts a notification an observer sees).
//
//   auto desktop = std::make_shared<dz::SimulatedDesktop>(clock);
//   dz::SimulatedLoginItemService loginItems(desktop);
//   desktop->setLoginItemStatus(dz::LoginItemStatus::requiresApproval);
//   loginItems.status(); // requiresApproval
//
// Safe to use from any thread. Virtual time (latency, hangs) comes from the injected clock,
// which must outlive the desktop.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/LoginItemService.h"

#include <QMutex>

namespace dz {

class SimulatedDesktop {
public:
    explicit SimulatedDesktop(Clock &clock);
    SimulatedDesktop(const SimulatedDesktop &) = delete;
    SimulatedDesktop &operator=(const SimulatedDesktop &) = delete;

    [[nodiscard]] Clock &clock() const { return m_clock; }

    // The session's record of the application's login item.
    [[nodiscard]] LoginItemStatus loginItemStatus() const;
    void setLoginItemStatus(LoginItemStatus status);

private:
    Clock &m_clock;
    mutable QMutex m_mutex;
    LoginItemStatus m_loginItemStatus = LoginItemStatus::notRegistered;
};

} // namespace dz
