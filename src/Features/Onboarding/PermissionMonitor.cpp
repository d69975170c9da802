#include "Features/Onboarding/PermissionMonitor.h"

#include "Platform/AccessibilityAPI.h"

namespace dz {

PermissionMonitor::PermissionMonitor(Clock &clock, PermissionCheck permissionCheck, Duration pollingInterval,
                                     QObject *parent)
    : QObject(parent), m_clock(clock), m_pollingInterval(pollingInterval), m_permissionCheck(std::move(permissionCheck)) {}

PermissionMonitor::~PermissionMonitor() {
    // The sleeping task resumes inside this call, sees the cancellation and touches nothing.
    stop();
}

bool PermissionMonitor::start() {
    stop();
    if (refresh()) {
        return true;
    }
    // The check's announcement may have run a view that stopped and started this monitor
    // already; its task would poll on unseen, beyond the reach of stop().
    stop();
    m_pollingTask.emplace();
    poll(QPointer<PermissionMonitor>(this), m_clock, m_pollingInterval, m_pollingTask->token());
    return false;
}

void PermissionMonitor::stop() {
    if (m_pollingTask) {
        // Moved out first: the wait resumes inside cancel() and must find the field cleared.
        CancellationSource source = std::move(*m_pollingTask);
        m_pollingTask.reset();
        source.cancel();
    }
}

bool PermissionMonitor::refresh() {
    const bool granted = m_permissionCheck ? m_permissionCheck() : false;
    publish(granted);
    return granted;
}

void PermissionMonitor::publish(bool granted) {
    if (granted != m_isGranted) {
        m_isGranted = granted;
        Q_EMIT isGrantedChanged();
    }
}

QCoro::Task<> PermissionMonitor::poll(QPointer<PermissionMonitor> monitor, Clock &clock, Duration interval,
                                      CancellationToken token) {
    while (!token.isCancelled() && monitor) {
        const SleepResult slept = co_await clock.sleep(interval, token);
        if (slept == SleepResult::cancelled || token.isCancelled() || !monitor) {
            co_return;
        }
        const bool granted = monitor->m_permissionCheck ? monitor->m_permissionCheck() : false;
        // The check may have run code that stopped or destroyed the monitor.
        if (token.isCancelled() || !monitor) {
            co_return;
        }
        monitor->publish(granted);
        if (granted) {
            co_return;
        }
    }
}

std::unique_ptr<PermissionMonitor> makePermissionMonitor(Clock &clock, std::weak_ptr<const AccessibilityAPI> accessibility) {
    return std::make_unique<PermissionMonitor>(clock, [accessibility = std::move(accessibility)] {
        const auto shared = accessibility.lock();
        return shared && shared->isProcessTrusted();
    });
}

} // namespace dz
