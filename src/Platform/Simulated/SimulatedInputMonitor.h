// The simulated user's input devices: tests turn the wheel, move the pointer and set how long
// the user has been idle, in the virtual time of the run's clock; monitors can be made to fail.
//
//   SimulatedInputMonitor input(clock);
//   input.setMonitorInstallFails(true);     // the next addGlobalScrollWheelMonitor answers nothing
//   input.scrollWheel();                    // monitors hear it at the main thread's next turn
//   input.setIdleSeconds(4.0);
//   input.movePointer({120, 300});          // native space; motion monitors hear it next turn
//   input.postGlobalEvent({MonitoredEvent::Type::keyDown, 53});  // global monitors, next turn
//   bool swallowed = input.postLocalKeyDown(53);                 // local monitors, at once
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
    std::optional<MonitorToken> addGlobalMouseMovedMonitor(std::function<void()> handler) override;
    std::optional<MonitorToken> addGlobalMonitor(std::uint64_t mask, GlobalHandler handler) override;
    std::optional<MonitorToken> addLocalMonitor(std::uint64_t mask, LocalHandler handler) override;
    std::optional<MonitorToken> addUserActivityMonitor(std::function<void()> handler) override;
    void removeMonitor(MonitorToken token) override;
    std::optional<QPointF> pointerLocation() const override;
    double secondsSinceLastInputEvent() const override;

    void setMonitorInstallFails(bool fails);
    // One wheel event: counts as input, then reaches every installed monitor on the main thread.
    void scrollWheel();
    // Any other input: the user is active from now on.
    void userInput();
    // A shorter idle time than the current one counts as input.
    void setIdleSeconds(double seconds);
    // The pointer moves to `location` (counts as input); the motion monitors are called once at
    // the main thread's next turn however many moves came before it.
    void movePointer(QPointF location);
    // A mouse down or key down somewhere on the desktop (counts as input): the global monitors
    // whose mask holds it hear it at the main thread's next turn. Main thread.
    void postGlobalEvent(const MonitoredEvent &event);
    // A key down sent to one of this application's windows: the local monitors hear it now, in
    // the order they were added, until one swallows it. Whether one did. Main thread.
    bool postLocalKeyDown(std::uint16_t keyCode);
    [[nodiscard]] int globalEventMonitorCount() const;
    [[nodiscard]] int localEventMonitorCount() const;
    // Wheel and motion monitors together.
    [[nodiscard]] int monitorCount() const;
    [[nodiscard]] int mouseMovedMonitorCount() const;
    [[nodiscard]] int userActivityMonitorCount() const;

    struct State;

private:
    void notifyActivity();

    const Clock &m_clock;
    std::shared_ptr<State> m_state;
};

} // namespace dz
