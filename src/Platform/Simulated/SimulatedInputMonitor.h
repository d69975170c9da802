// The simulated user's input devices: tests turn the wheel and set how long the user has been
// idle, in the virtual time of the run's clock; the global scroll monitor can be made to fail.
//
//   SimulatedInputMonitor input(clock);
//   input.setMonitorInstallFails(true);     // the next addGlobalScrollWheelMonitor answers nothing
//   input.scrollWheel();                    // monitors hear it at the main thread's next turn
//   input.setIdleSeconds(4.0);
//
// Any thread may scroll or set the idle time; add and remove are for the main thread. `clock`
// must outlive the monitor.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/InputMonitor.h"

#include <map>
#include <memory>
#include <mutex>

namespace dz {

class SimulatedInputMonitor final : public InputMonitor {
public:
    explicit SimulatedInputMonitor(const Clock &clock);
    ~SimulatedInputMonitor() override;

    std::optional<MonitorToken> addGlobalScrollWheelMonitor(std::function<void()> handler) override;
    void removeMonitor(MonitorToken token) override;
    double secondsSinceLastInputEvent() const override;

    void setMonitorInstallFails(bool fails);
    // One wheel event: counts as input, then reaches every installed monitor on the main thread.
    void scrollWheel();
    // Any other input: the user is active from now on.
    void userInput();
    void setIdleSeconds(double seconds);
    [[nodiscard]] int monitorCount() const;

    struct State;

private:
    const Clock &m_clock;
    std::shared_ptr<State> m_state;
};

} // namespace dz
