/*
 * Stores each path before emitting it, so a slot that reads currentPath() sees the new one.
 */
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"

namespace dz {

SimulatedNetworkPathMonitor::SimulatedNetworkPathMonitor(QObject *parent) : NetworkPathMonitor(parent) {}

void SimulatedNetworkPathMonitor::setPath(const NetworkPath &path) {
    m_path = path;
    Q_EMIT pathUpdated(path);
}

} // namespace dz
