// The runtime's housekeeping: one pass at once, then a pass 60 s (monotonic) after each pass
// ends. A pass refreshes the account when the user's screen is not locked and the loop itself has
// not refreshed in the last 900 s, awaiting the refresh; then it hands the rest of the pass (the
// health record, the log upload, the permissions, the reminders) to `finishPass`.
//
//   HousekeepingLoop loop({.clock = clock, .isScreenLocked = ..., .refreshAccount = ...,
//                          .finishPass = [](bool screenLocked) -> QCoro::Task<> { ... }});
//   loop.start();      // the first pass runs now, up to its first wait
//   loop.cancel();     // a sleeping loop ends at once; a pass under way ends after its last step
//
// The time of the last refresh is the clock's continuous reading and lives in memory only: a
// wall clock set back (by the user or NTP) never holds the refresh back, and time the machine
// slept counts. Refreshes made for other reasons (activation, the retry) do not count.
//
// Main thread only. The callbacks must do nothing once what they reach is gone; the loop never
// touches them after cancel() or its own destruction, and the clock must outlive the loop.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class HousekeepingLoop {
public:
    static constexpr Duration period = std::chrono::seconds(60);
    static constexpr Duration refreshInterval = std::chrono::seconds(900);

    struct Dependencies {
        Clock &clock;
        std::function<bool()> isScreenLocked;
        std::function<QCoro::Task<>()> refreshAccount;
        std::function<QCoro::Task<>(bool screenLocked)> finishPass;
    };

    explicit HousekeepingLoop(Dependencies dependencies);
    // Cancels the loop.
    ~HousekeepingLoop();
    HousekeepingLoop(const HousekeepingLoop &) = delete;
    HousekeepingLoop &operator=(const HousekeepingLoop &) = delete;

    // Once; later calls do nothing. Never restarts after cancel().
    void start();
    void cancel();
    [[nodiscard]] bool isRunning() const;
    // Passes begun so far (a pass counts from its first step).
    [[nodiscard]] int passes() const;

private:
    struct State;
    static QCoro::Task<> run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace dz
