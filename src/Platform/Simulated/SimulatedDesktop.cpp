#include "Platform/Simulated/SimulatedDesktop.h"

#include <QMutexLocker>

namespace dz {

SimulatedDesktop::SimulatedDesktop(Clock &clock) : m_clock(clock) {}

LoginItemStatus SimulatedDesktop::loginItemStatus() const {
    QMutexLocker lock(&m_mutex);
    return m_loginItemStatus;
}

void SimulatedDesktop::setLoginItemStatus(LoginItemStatus status) {
    QMutexLocker lock(&m_mutex);
    m_loginItemStatus = status;
}

} // namespace dz
