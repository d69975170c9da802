#include "Platform/Simulated/SimulatedLoginItemService.h"

#include <QMutexLocker>

namespace dz {

SimulatedLoginItemService::SimulatedLoginItemService(LoginItemStatus initial) : m_status(initial) {}

LoginItemStatus SimulatedLoginItemService::status() const {
    QMutexLocker lock(&m_mutex);
    ++m_statusCalls;
    return m_status;
}

tl::expected<void, LoginItemError> SimulatedLoginItemService::registerItem() {
    QMutexLocker lock(&m_mutex);
    ++m_registerCalls;
    if (m_registerFailure) {
        return tl::unexpected(*m_registerFailure);
    }
    m_status = m_statusAfterRegister;
    return {};
}

tl::expected<void, LoginItemError> SimulatedLoginItemService::unregisterItem() {
    QMutexLocker lock(&m_mutex);
    ++m_unregisterCalls;
    if (m_unregisterFailure) {
        return tl::unexpected(*m_unregisterFailure);
    }
    m_status = LoginItemStatus::notRegistered;
    return {};
}

void SimulatedLoginItemService::setStatus(LoginItemStatus status) {
    QMutexLocker lock(&m_mutex);
    m_status = status;
}

void SimulatedLoginItemService::setStatusAfterRegister(LoginItemStatus status) {
    QMutexLocker lock(&m_mutex);
    m_statusAfterRegister = status;
}

void SimulatedLoginItemService::setRegisterFailure(std::optional<LoginItemError> error) {
    QMutexLocker lock(&m_mutex);
    m_registerFailure = std::move(error);
}

void SimulatedLoginItemService::setUnregisterFailure(std::optional<LoginItemError> error) {
    QMutexLocker lock(&m_mutex);
    m_unregisterFailure = std::move(error);
}

int SimulatedLoginItemService::registerCalls() const {
    QMutexLocker lock(&m_mutex);
    return m_registerCalls;
}

int SimulatedLoginItemService::unregisterCalls() const {
    QMutexLocker lock(&m_mutex);
    return m_unregisterCalls;
}

int SimulatedLoginItemService::statusCalls() const {
    QMutexLocker lock(&m_mutex);
    return m_statusCalls;
}

} // namespace dz
