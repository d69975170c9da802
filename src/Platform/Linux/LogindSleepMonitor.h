// The machine's sleep announcements from systemd-logind: PrepareForSleep(true) on the system bus
// becomes willSleep(), PrepareForSleep(false) didWake(); a signal of another shape is ignored
// with one debug line. No inhibitor lock is taken: the socket client closes its connection on a
// best-effort basis, and after wake its keep-alive finds whatever died.
//
//   auto monitor = std::make_shared<dz::LogindSleepMonitor>();   // main thread
#pragma once

#include "Platform/WorkspaceSleepMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace dz {

class LogindSleepMonitor final : public WorkspaceSleepMonitor {
    Q_OBJECT
public:
    // Subscribes at once on the system bus; without one it logs that once and stays silent.
    explicit LogindSleepMonitor(QObject *parent = nullptr);
    // On `bus` (tests hand in a bus where a stand-in speaks logind's manager interface).
    explicit LogindSleepMonitor(const QDBusConnection &bus, QObject *parent = nullptr);

private Q_SLOTS:
    void prepareForSleep(const QDBusMessage &message);
};

} // namespace dz
