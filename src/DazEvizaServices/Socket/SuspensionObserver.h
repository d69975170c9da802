// Tells the socket client that the machine is about to sleep: calls its handler on every
// announcement of the workspace's sleep monitor until the observer goes away.
//
//   m_suspension = std::make_unique<SuspensionObserver>(monitor, [this] { dropForSleep(); });
//
// Main thread; the handler runs on it, inside the monitor's signal.
#pragma once

#include "Platform/WorkspaceSleepMonitor.h"

#include <QMetaObject>

#include <functional>

namespace dz {

class SuspensionObserver {
public:
    SuspensionObserver(WorkspaceSleepMonitor &monitor, std::function<void()> handler);
    ~SuspensionObserver();
    SuspensionObserver(const SuspensionObserver &) = delete;
    SuspensionObserver &operator=(const SuspensionObserver &) = delete;

private:
    QMetaObject::Connection m_registration;
};

} // namespace dz
