// The machine's sleep announcements from systemd-logind: PrepareForSleep(true) on the system bus
// becomes willSleep(), PrepareForSleep(false) didWake(). No inhibitor lock is taken: the socket
// client closes its connection on a best-effort basis, and after wake its keep-alive finds
// whatever died.
//
//   auto monitor = std::make_shared<dz::LogindSleepMonitor>();   // main thread
#pragma once

#include "Platform/WorkspaceSleepMonitor.h"

namespace dz {

class LogindSleepMonitor final : public WorkspaceSleepMonitor {
    Q_OBJECT
public:
    // Subscribes at once; without a system bus it logs that once and stays silent.
    explicit LogindSleepMonitor(QObject *parent = nullptr);

private Q_SLOTS:
    void prepareForSleep(bool starting);
};

} // namespace dz
