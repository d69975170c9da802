// The workspace's announcement that the machine is about to sleep. The correction socket drops
// its connection on it, so requests fail at once instead of waiting on a socket that the sleep
// will have killed.
//
//   connect(&monitor, &dz::WorkspaceSleepMonitor::willSleep, this, [this] { dropSocket(); });
//
// The Linux backend listens for logind's PrepareForSleep(true) on the system bus; it takes no
// inhibitor lock, so whoever reacts does so on a best-effort basis before the machine stops.
// Without a system bus (a container) it says so once in the log and never announces anything.
// The simulated backend announces what a test posts.
#pragma once

#include <QObject>

namespace dz {

// Lives on the main thread; willSleep is emitted there.
class WorkspaceSleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WorkspaceSleepMonitor() override = default;

Q_SIGNALS:
    void willSleep();
};

} // namespace dz
