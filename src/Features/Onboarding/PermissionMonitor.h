// Whether this process holds the Accessibility permission, for the views that ask for it. The
// desktop announces no change to us, so while the permission is missing the monitor checks
// again every 0.5 s on the injected clock, and stops for good once it is there.
//
//   auto monitor = dz::makePermissionMonitor(clock, platform.accessibility);
//   monitor->start();                    // checks now; polls while missing
//   connect(monitor.get(), &PermissionMonitor::isGrantedChanged, ...);
//   monitor->stop();                     // the view left the screen
//
// Contract:
// - `isGranted` starts false and is not checked at creation; it changes (and announces the
//   change) only when a check finds a different value;
// - at most one polling task at a time; start() replaces it, stop() ends it;
// - the task holds the monitor weakly and takes the monitor's cancellation: a monitor destroyed
//   while the task sleeps ends it at that wake, without a check;
// - a permission revoked after the grant is seen only by the next start();
// - main thread only; the check must not wait (the platform's trust check is a cached read).
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class AccessibilityAPI;

class PermissionMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGranted READ isGranted NOTIFY isGrantedChanged)
public:
    using PermissionCheck = std::function<bool()>;
    static constexpr Duration defaultPollingInterval = std::chrono::milliseconds(500);

    PermissionMonitor(Clock &clock, PermissionCheck permissionCheck, Duration pollingInterval = defaultPollingInterval,
                      QObject *parent = nullptr);
    ~PermissionMonitor() override;

    [[nodiscard]] bool isGranted() const { return m_isGranted; }
    [[nodiscard]] Duration pollingInterval() const { return m_pollingInterval; }
    // Whether a polling task is held (it may have ended by itself after the grant).
    [[nodiscard]] bool hasPollingTask() const { return m_pollingTask.has_value(); }

    // Checks now and, while the permission is missing, polls; returns what it found.
    bool start();
    // Ends the polling task, if any.
    void stop();

Q_SIGNALS:
    void isGrantedChanged();

private:
    bool refresh();
    void publish(bool granted);
    static QCoro::Task<> poll(QPointer<PermissionMonitor> monitor, Clock &clock, Duration interval,
                              CancellationToken token);

    Clock &m_clock;
    bool m_isGranted = false;
    Duration m_pollingInterval;
    PermissionCheck m_permissionCheck;
    std::optional<CancellationSource> m_pollingTask;
};

// The one factory of every owner (the gates, the onboarding window): 0.5 s, and the platform's
// trust check without a prompt; a platform that is gone answers false.
[[nodiscard]] std::unique_ptr<PermissionMonitor> makePermissionMonitor(Clock &clock,
                                                                       std::weak_ptr<const AccessibilityAPI> accessibility);

} // namespace dz
