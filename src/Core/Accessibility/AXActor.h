// The one serial executor of all Accessibility work: every read or write of another
// application's elements runs here, one at a time, never on the main thread. The composition
// root makes the one instance and passes it to the accessibility service and the field writer;
// code on the main thread reaches them by awaiting a job:
//
//   auto snapshot = co_await actor.run([&service] { return service.copyString(element, u"AXValue"_s); });
//   if (!snapshot) co_return;   // the actor went away before the job ran
//
// Contract: jobs run in the order they were posted, on one dedicated thread named
// "com.tessavornick.DazEviza.accessibility". Objects bound to the actor assert that they run on
// it (assertIsolated()).
#pragma once

#include "DazEvizaCore/Concurrency/SerialExecutor.h"

namespace dz {

class AXActor {
public:
    static constexpr const char *label = "com.tessavornick.DazEviza.accessibility";

    AXActor();
    AXActor(const AXActor &) = delete;
    AXActor &operator=(const AXActor &) = delete;

    [[nodiscard]] SerialExecutor &executor() { return m_executor; }
    [[nodiscard]] bool isCurrent() const { return m_executor.isCurrentThread(); }
    // Stops a debug build when called off the actor.
    void assertIsolated() const;

    template <typename F>
    auto run(F fn) {
        return m_executor.run(std::move(fn));
    }
    void post(std::function<void()> job) { m_executor.post(std::move(job)); }

private:
    SerialExecutor m_executor;
};

} // namespace dz
