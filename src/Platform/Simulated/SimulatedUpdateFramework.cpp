/*
 * Plays an update framework for tests: the controller keeps settings and counters, and its
 * test-side calls drive the delegate directly. The framework makes controllers from its public
 * start error and last check, and remembers the latest one only weakly. Observations, install
 * actions and the framework hold weak references to a shared cell containing the controller's
 * address. The controller owns that cell and clears it on destruction, so each of them can outlive
 * it and then does nothing.
 */
#include "Platform/Simulated/SimulatedUpdateFramework.h"

namespace dz {

class SimulatedUpdateController::Observation final : public UpdateObservation {
public:
    Observation(std::weak_ptr<SimulatedUpdateController *> controller, int id)
        : m_controller(std::move(controller)), m_id(id) {}
    ~Observation() override {
        if (const auto held = m_controller.lock(); held && *held) {
            (*held)->m_observers.erase(m_id);
        }
    }

private:
    std::weak_ptr<SimulatedUpdateController *> m_controller;
    int m_id;
};

SimulatedUpdateController::SimulatedUpdateController(UpdateFrameworkDelegate &delegate,
                                                     std::optional<UpdateFrameworkError> startError,
                                                     std::optional<WallTime> lastCheck)
    : m_delegate(delegate), m_startError(std::move(startError)), m_lastCheck(lastCheck),
      m_guard(std::make_shared<SimulatedUpdateController *>(this)) {}

// Clearing the cell covers a holder that has already locked it; a later lock fails because the
// controller held the only lasting reference.
SimulatedUpdateController::~SimulatedUpdateController() { *m_guard = nullptr; }

tl::expected<void, UpdateFrameworkError> SimulatedUpdateController::startUpdater() {
    ++m_startAttempts;
    // The error is copied and stays set, so each further attempt on this controller fails too and
    // is still counted.
    if (m_startError) {
        return tl::unexpected(*m_startError);
    }
    m_started = true;
    return {};
}

std::unique_ptr<UpdateObservation> SimulatedUpdateController::observeCanCheckForUpdates(
    std::function<void(bool)> handler) {
    const int id = m_nextObserver++;
    // The handler hears the current value before it is stored. This call has to precede the move
    // below, which empties `handler`.
    handler(m_canCheck);
    m_observers.emplace(id, std::move(handler));
    return std::make_unique<Observation>(m_guard, id);
}

void SimulatedUpdateController::setCanCheckForUpdates(bool canCheck) {
    m_canCheck = canCheck;
    // A copy: a handler may end its own observation.
    const auto observers = m_observers;
    // An observer removed during the round is still in the copy and hears this value; one added
    // during it hears the value through its own registration.
    for (const auto &[id, handler] : observers) {
        handler(canCheck);
    }
}

bool SimulatedUpdateController::download(const UpdateItem &item) {
    const std::weak_ptr<SimulatedUpdateController *> guard = m_guard;
    // The build string is copied into the action because the delegate may run it long after `item`
    // is gone.
    return m_delegate.updaterWillInstallUpdateOnQuit(item, [guard, build = item.versionString] {
        if (const auto held = guard.lock(); held && *held) {
            (*held)->m_installs.append(build);
        }
    });
}

bool SimulatedUpdateController::findScheduled(const UpdateItem &item, bool immediateFocus,
                                              UpdateUserState::Stage stage) {
    // Without gentle reminders the delegate isn't asked and `handles` is true; otherwise its
    // answer decides.
    const bool handles =
        !m_delegate.supportsGentleScheduledUpdateReminders() || m_delegate.shouldHandleShowingScheduledUpdate(item, immediateFocus);
    m_delegate.willHandleShowingUpdate(handles, item, UpdateUserState{stage, false});
    return handles;
}

std::unique_ptr<UpdateController> SimulatedUpdateFramework::makeStandardController(UpdateFrameworkDelegate &delegate) {
    ++m_made;
    auto controller = std::make_unique<SimulatedUpdateController>(delegate, startError, lastCheck);
    m_latest = controller->m_guard;
    return controller;
}

SimulatedUpdateController *SimulatedUpdateFramework::controller() const {
    const auto held = m_latest.lock();
    return held ? *held : nullptr;
}

} // namespace dz
