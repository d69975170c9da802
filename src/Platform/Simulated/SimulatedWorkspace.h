// The simulated desktop's workspace: tests and the demo announce that an application came to the
// front or that the active virtual desktop changed, and every registered handler hears of it on
// the main thread, queued as the real notifications are.
//
//   SimulatedWorkspace workspace;
//   workspace.activateApplication(502);   // handlers run at the main thread's next turn
//   QCoreApplication::processEvents();
//
// Any thread may announce; add and remove are for the main thread.
#pragma once

#include "Platform/Workspace.h"

#include <QList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace dz {

class SimulatedWorkspace final : public Workspace {
public:
    SimulatedWorkspace();
    ~SimulatedWorkspace() override;

    ObserverToken addObserver(Notification notification, std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

    void activateApplication(std::int32_t processID);
    void changeActiveSpace();

    [[nodiscard]] int observerCount() const;
    // The processes announced by activateApplication, in order.
    [[nodiscard]] QList<std::int32_t> activations() const;

    struct State;

private:
    void post(Notification notification);

    std::shared_ptr<State> m_state;
};

} // namespace dz
