// The one way the application ends on purpose: a termination signal and the user's Quit both
// log, await the runtime's orderly stop (the log flushed, the fix journal's pending write on
// disk) and only then leave the event loop. Leaving the loop first would lose both.
//
//   OrderlyQuit quit(runtime);                   // leaves with QCoreApplication::exit(0)
//   connect(&signals, &UnixSignals::terminationRequested, [&] { quit.request(); });
//
// Main thread only; the runtime must outlive the quit; only the first request acts.
#pragma once

#include <functional>
#include <memory>

namespace dz {

class AppRuntime;

class OrderlyQuit {
public:
    explicit OrderlyQuit(AppRuntime &runtime, std::function<void()> leaveEventLoop = {});
    ~OrderlyQuit();
    OrderlyQuit(const OrderlyQuit &) = delete;
    OrderlyQuit &operator=(const OrderlyQuit &) = delete;

    // Logs "lifecycle.will_terminate" (subsystem "app"), awaits AppRuntime::stop(), then leaves
    // the event loop. Later calls do nothing.
    void request();
    [[nodiscard]] bool requested() const { return m_requested; }

private:
    AppRuntime &m_runtime;
    std::function<void()> m_leave;
    bool m_requested = false;
    // What the running stop holds: it leaves nothing once this quit is gone.
    std::shared_ptr<std::function<void()>> m_alive;
};

} // namespace dz
