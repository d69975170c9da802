// The simulated displays: a test (or the headless demo) posts their sleep and wake.
#pragma once

#include "Platform/DisplaySleepMonitor.h"

namespace dz {

class SimulatedDisplaySleepMonitor final : public DisplaySleepMonitor {
    Q_OBJECT
public:
    using DisplaySleepMonitor::DisplaySleepMonitor;

    void postScreensDidSleep() { Q_EMIT screensDidSleep(); }
    void postScreensDidWake() { Q_EMIT screensDidWake(); }
};

} // namespace dz
