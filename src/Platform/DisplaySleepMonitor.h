// The displays going to sleep and waking (the screen saver or display power management taking
// the screens and giving them back), as announcements on the main thread.
//
//   connect(&monitor, &dz::DisplaySleepMonitor::screensDidSleep, this, [this] { record(...); });
//
// The Linux backend follows the X screen saver extension's notify events (on: asleep, off:
// awake); without X11 or the extension it says so once in the log and never announces anything.
// The simulated backend announces what a test posts.
#pragma once

#include <QObject>

namespace dz {

class DisplaySleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DisplaySleepMonitor() override = default;

Q_SIGNALS:
    void screensDidSleep();
    void screensDidWake();
};

// For a desktop that never says: nothing is ever announced.
class SilentDisplaySleepMonitor final : public DisplaySleepMonitor {
    Q_OBJECT
public:
    using DisplaySleepMonitor::DisplaySleepMonitor;
};

} // namespace dz
