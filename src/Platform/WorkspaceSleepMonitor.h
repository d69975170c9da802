// The workspace's announcement that the machine is about to sleep, and that it woke. The
// correction socket drops its connection on the first, so requests fail at once instead of
// waiting on a socket that the sleep will have killed; the notification center looks at its due
// dates again on the second, since its timer did not run while the machine slept.
//
//   connect(&monitor, &dz::WorkspaceSleepMonitor::willSleep, this, [this] { dropSocket(); });
//
// The Linux backend listens for logind's PrepareForSleep(true/false) on the system bus; it takes no
// inhibitor lock, so whoever reacts does so on a best-effort basis before the machine stops.
// Without a system bus (a container) it says so once in the log and never announces anything.
// The simulated backend announces what a test posts.
#pragma once

#include <QObject>

namespace dz {

// Lives on the main thread; both signals are emitted there.
class WorkspaceSleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WorkspaceSleepMonitor() override = default;

Q_SIGNALS:
    void willSleep();
    void didWake();
};

} // namespace dz
