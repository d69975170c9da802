// Injected time. Every clock read goes through a Clock and every wait through
// `co_await clock.sleep(duration, token)`, so tests can drive time with ManualClock instead of
// waiting real seconds.
//
//   auto result = co_await clock.sleep(std::chrono::milliseconds(500), token);
//   if (result == SleepResult::cancelled) co_return;
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

enum class SleepResult { elapsed, cancelled };

class Clock;

namespace detail {
// Shared between a suspended sleeper, its clock and any pending hand-over, so whichever of
// "deadline reached" and "cancelled" comes first resumes the coroutine exactly once.
struct SleepState {
    std::coroutine_handle<> handle;
    SleepResult result = SleepResult::elapsed;
    bool finished = false;
    CancellationRegistration registration;
    std::function<void()> onFinish; // clock-specific clean-up (stop a timer, leave a queue)
    void finish(SleepResult r);
};
} // namespace detail

class SleepAwaiter {
public:
    SleepAwaiter(Clock &clock, Duration duration, CancellationToken token)
        : m_clock(clock), m_duration(duration), m_token(std::move(token)) {}

    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    SleepResult await_resume() const;

private:
    Clock &m_clock;
    Duration m_duration;
    CancellationToken m_token;
    SleepResult m_immediate = SleepResult::elapsed;
    std::shared_ptr<detail::SleepState> m_state;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Wall date, UTC. Can jump (the user or NTP sets it).
    [[nodiscard]] virtual WallTime wallTime() const = 0;
    [[nodiscard]] QDateTime wallDate() const;
    // Never goes back; stops while the machine sleeps.
    [[nodiscard]] virtual Duration monotonic() const = 0;
    // Never goes back; keeps counting while the machine sleeps.
    [[nodiscard]] virtual Duration continuous() const = 0;

    // Waits `duration` of monotonic time, or until `token` is cancelled. Resumes on the thread
    // that started the wait (which must run an event loop); a cancellation on that same thread
    // resumes the sleeper before cancel() returns.
    [[nodiscard]] SleepAwaiter sleep(Duration duration, CancellationToken token = {}) {
        return SleepAwaiter(*this, duration, std::move(token));
    }

protected:
    friend class SleepAwaiter;
    // Arranges for state->finish(elapsed) after `duration`; cancellation is already wired.
    virtual void schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) = 0;
};

// The real clocks of the machine: system_clock, CLOCK_MONOTONIC and CLOCK_BOOTTIME.
class SystemClock final : public Clock {
public:
    [[nodiscard]] WallTime wallTime() const override;
    [[nodiscard]] Duration monotonic() const override;
    [[nodiscard]] Duration continuous() const override;

    // The process-wide real clock, for the composition root to hand out.
    static SystemClock &shared();

protected:
    void schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) override;
};

// Virtual time for tests. advance() moves all three readings and resumes every sleeper whose
// deadline has come, in deadline order (ties in the order they slept), each running until it
// suspends again before the next is resumed.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = defaultStart());
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    [[nodiscard]] WallTime wallTime() const override { return m_wall; }
    [[nodiscard]] Duration monotonic() const override { return m_monotonic; }
    [[nodiscard]] Duration continuous() const override { return m_continuous; }

    void advance(Duration duration);
    // Jumps the wall date alone, as a user setting the clock would.
    void setWallTime(WallTime wall) { m_wall = wall; }
    void setWallDate(const QDateTime &date);
    // The machine sleeps: wall and continuous time move on, monotonic time and sleepers do not.
    void suspend(Duration duration);

    [[nodiscard]] std::size_t pendingSleepers() const;
    // Deadline (monotonic) of the earliest pending sleeper, if any.
    [[nodiscard]] std::optional<Duration> nextDeadline() const;

    // 2026-01-01T00:00:00Z: a fixed, ordinary day for tests.
    static WallTime defaultStart();

protected:
    void schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) override;

private:
    struct Sleeper {
        Duration deadline;
        std::uint64_t sequence;
        std::shared_ptr<detail::SleepState> state;
    };
    void moveTo(Duration monotonic);

    WallTime m_wall;
    Duration m_monotonic{std::chrono::hours(1)};
    Duration m_continuous{std::chrono::hours(1)};
    std::uint64_t m_nextSequence = 0;
    std::vector<Sleeper> m_sleepers;
};

} // namespace dz
