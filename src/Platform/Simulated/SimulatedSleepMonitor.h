// The simulated desktop's sleep announcements: a test (or the headless demo) posts one and every
// listener hears it, as they would hear the real workspace's.
#pragma once

#include "Platform/WorkspaceSleepMonitor.h"

namespace dz {

class SimulatedSleepMonitor final : public WorkspaceSleepMonitor {
    Q_OBJECT
public:
    using WorkspaceSleepMonitor::WorkspaceSleepMonitor;

    // Announces that the machine is about to sleep (main thread).
    void postWillSleep() { Q_EMIT willSleep(); }
    // Announces that the machine woke (main thread).
    void postDidWake() { Q_EMIT didWake(); }
};

} // namespace dz
