// The simulated desktop's time: a virtual clock that any thread may read and advance. Calls
// into the simulated desktop advance it by their latency (or by their time-out when they time
// out), so the read budget and the call tally, which read it on the accessibility executor,
// see exactly the time the script gave them and no test waits.
//
//   SimulatedUptime uptime;
//   desktop.addFault(field, u"AXValue"_s, SimulatedFault::latency(120ms));
//   ... a read of "AXValue" moves uptime.monotonic() on by 120 ms ...
//
// ManualClock stays the main-thread clock of tests; this one is for the executor side. Sleepers
// resume on the thread that started the sleep once advance() passes their deadline.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace dz {

class SimulatedUptime final : public Clock {
public:
    explicit SimulatedUptime(WallTime start = ManualClock::defaultStart());
    ~SimulatedUptime() override;
    SimulatedUptime(const SimulatedUptime &) = delete;
    SimulatedUptime &operator=(const SimulatedUptime &) = delete;

    [[nodiscard]] WallTime wallTime() const override;
    [[nodiscard]] Duration monotonic() const override;
    [[nodiscard]] Duration continuous() const override;

    // Moves all three readings on; negative durations are ignored.
    void advance(Duration duration);

protected:
    void schedule(Duration duration, const std::shared_ptr<detail::SleepState> &state) override;

private:
    struct Sleeper;
    const WallTime m_start;
    std::atomic<std::int64_t> m_elapsed{0};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

} // namespace dz
