/*
 * Connects the handler to the monitor's `willSleep` signal and disconnects it on destruction,
 * since the monitor may outlive the observer.
 */
#include "DazEvizaServices/Socket/SuspensionObserver.h"

namespace dz {

SuspensionObserver::SuspensionObserver(WorkspaceSleepMonitor &monitor, std::function<void()> handler)
    : m_registration(QObject::connect(&monitor, &WorkspaceSleepMonitor::willSleep, &monitor,
                                      [handler = std::move(handler)] { handler(); })) {}

SuspensionObserver::~SuspensionObserver() { QObject::disconnect(m_registration); }

} // namespace dz
