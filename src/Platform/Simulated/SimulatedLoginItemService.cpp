/*
 * Answers login item calls from the status on the shared desktop, with failures and the follow-up
 * status scripted beforehand. Every call counts itself and reads its script under the service's
 * own mutex, then lets that lock go before it touches the desktop. A scripted failure returns
 * first, so the desktop's status stays as it was, but the call is still counted.
 */
#include "Platform/Simulated/SimulatedLoginItemService.h"

#include "Platform/Simulated/SimulatedDesktop.h"

#include <QMutexLocker>

namespace dz {

SimulatedLoginItemService::SimulatedLoginItemService(std::shared_ptr<SimulatedDesktop> desktop)
    : m_desktop(std::move(desktop)) {}

LoginItemStatus SimulatedLoginItemService::status() const {
    {
        QMutexLocker lock(&m_mutex);
        ++m_statusCalls;
    }
    return m_desktop->loginItemStatus();
}

tl::expected<void, LoginItemError> SimulatedLoginItemService::registerItem() {
    LoginItemStatus after;
    {
        QMutexLocker lock(&m_mutex);
        ++m_registerCalls;
        if (m_registerFailure) {
            return tl::unexpected(*m_registerFailure);
        }
        // Copied while locked, so that the desktop can be written after the release and the two
        // locks are not held together.
        after = m_statusAfterRegister;
    }
    m_desktop->setLoginItemStatus(after);
    return {};
}

tl::expected<void, LoginItemError> SimulatedLoginItemService::unregisterItem() {
    {
        QMutexLocker lock(&m_mutex);
        ++m_unregisterCalls;
        if (m_unregisterFailure) {
            return tl::unexpected(*m_unregisterFailure);
        }
    }
    // Success has one fixed outcome here, whatever the status was before; only registration has a
    // scripted one.
    m_desktop->setLoginItemStatus(LoginItemStatus::notRegistered);
    return {};
}

void SimulatedLoginItemService::setStatus(LoginItemStatus status) {
    m_desktop->setLoginItemStatus(status);
}

void SimulatedLoginItemService::setStatusAfterRegister(LoginItemStatus status) {
    QMutexLocker lock(&m_mutex);
    m_statusAfterRegister = status;
}

void SimulatedLoginItemService::setRegisterFailure(std::optional<LoginItemError> error) {
    // The error is read but not used up by registerItem(), so it repeats until this is called with
    // nullopt.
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
