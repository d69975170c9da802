/*
 * Runs the passes in one coroutine that shares its state with the loop object. The object only
 * starts, cancels and reads that state, so destroying it during a wait leaves the coroutine with
 * valid memory and a cancelled token to find.
 */
#include "App/HousekeepingLoop.h"

namespace dz {

struct HousekeepingLoop::State {
    explicit State(Dependencies dependencies) : dependencies(std::move(dependencies)) {}
    Dependencies dependencies;
    CancellationSource cancellation;
    bool started = false;
    bool running = false;
    int passes = 0;
    // The continuous reading at the loop's last refresh.
    std::optional<Duration> lastRefresh;
};

HousekeepingLoop::HousekeepingLoop(Dependencies dependencies)
    : m_state(std::make_shared<State>(std::move(dependencies))) {}

HousekeepingLoop::~HousekeepingLoop() { cancel(); }

void HousekeepingLoop::start() {
    // The mark is set even when the loop was cancelled before its start, so no later call can
    // begin it.
    if (std::exchange(m_state->started, true) || m_state->cancellation.isCancelled()) {
        return;
    }
    m_state->running = true;
    [[maybe_unused]] const auto loop = run(m_state);
}

void HousekeepingLoop::cancel() { m_state->cancellation.cancel(); }

bool HousekeepingLoop::isRunning() const { return m_state->running; }

int HousekeepingLoop::passes() const { return m_state->passes; }

QCoro::Task<> HousekeepingLoop::run(std::shared_ptr<State> state) {
    const CancellationToken token = state->cancellation.token();
    while (!token.isCancelled()) {
        ++state->passes;
        Clock &clock = state->dependencies.clock;
        const bool screenLocked = state->dependencies.isScreenLocked && state->dependencies.isScreenLocked();
        // Measured on the continuous reading: the wall date may jump back or ahead.
        const Duration now = clock.continuous();
        // With passes that take 1 s, they begin at 0, 61, 122 and so on: the one at 854 s is not
        // yet due, and the one at 915 s refreshes.
        const bool due = !state->lastRefresh || now - *state->lastRefresh >= refreshInterval;
        if (!screenLocked && due && state->dependencies.refreshAccount) {
            // Noted before the wait, so the interval runs from the refresh's beginning. A locked
            // screen leaves the old reading, and the first unlocked pass then refreshes if due.
            state->lastRefresh = now;
            co_await state->dependencies.refreshAccount();
            // Skips finishPass, which must not be called after cancel().
            if (token.isCancelled()) {
                break;
            }
        }
        if (state->dependencies.finishPass) {
            co_await state->dependencies.finishPass(screenLocked);
        }
        // A cancellation during the pass lets it end, then ends the loop without a sleep.
        if (token.isCancelled()) {
            break;
        }
        if (co_await clock.sleep(period, token) == SleepResult::cancelled) {
            break;
        }
    }
    state->running = false;
}

} // namespace dz
