// Keeps retrying the account refresh while the account cannot be verified (no account shown
// and the last load failed): 15 s after the first failure, twice as long after each further
// one, at most 900 s, timed on the clock's continuous reading so a machine asleep still counts;
// at once when the network path comes back or the system-event handler asks (wake, the user
// session back). It knows neither the store nor the clock's owner: the composition root hands
// it the refresh, the failing predicate and the clock, and calls accountChanged() from the
// account store's `changed` callback.
//
//   dz::AccountRefreshRetry retry(refresh, isFailing, clock);
//   retry.retryScheduled = [&](double seconds, const QString &trigger) { log(seconds, trigger); };
//   retry.accountChanged();                       // schedules the next wait, or resets
//   retry.startMonitoringNetwork(*platform.networkPathMonitor);
//   retry.retryNow(u"system.did_wake"_s);
//   retry.stop();                                 // no retry runs until asked again
//
// A QObject of the main thread. At most one retry exists at a time: accountChanged() never
// starts a second one, retryNow() cancels the pending one first. A retry whose refresh has
// begun is past cancelling. Destroying the retry ends its wait; nothing of it runs afterwards.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/NetworkPathMonitor.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace dz {

class AccountRefreshRetry final : public QObject {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<>()>;
    using IsFailing = std::function<bool()>;
    // Waits the duration; answers cancelled when the token is cancelled.
    using Sleep = std::function<QCoro::Task<SleepResult>(Duration, CancellationToken)>;

    static constexpr double firstDelaySeconds = 15;
    static constexpr double longestDelaySeconds = 900;
    static constexpr int doublingLimit = 10;
    // A wait on the continuous reading looks at the clock at least this often, so a machine
    // that slept through the deadline retries soon after it wakes.
    static constexpr Duration continuousSleepSlice = std::chrono::seconds(30);

    // `sleep` absent: the clock's continuous reading (see above). `clock` must outlive the retry.
    AccountRefreshRetry(Refresh refresh, IsFailing isFailing, Clock &clock, Sleep sleep = {},
                        QObject *parent = nullptr);
    ~AccountRefreshRetry() override;
    AccountRefreshRetry(const AccountRefreshRetry &) = delete;
    AccountRefreshRetry &operator=(const AccountRefreshRetry &) = delete;

    // Told each scheduled retry: the delay in seconds (0 for an immediate one) and the
    // trigger ("backoff", "network_restored", or the name retryNow() was given).
    std::function<void(double delaySeconds, const QString &trigger)> retryScheduled;

    // After every change the account store reports: the next wait while failing, else a reset.
    void accountChanged();
    // At once, if the account is failing; the doubling goes on where it stood.
    void retryNow(const QString &trigger);
    // Follows the network path (once); a satisfied path after one that was not retries at once.
    void startMonitoringNetwork(NetworkPathMonitor &monitor);
    // Cancels the pending retry and stops following the network path.
    void stop();

    [[nodiscard]] int attempts() const { return m_attempts; }
    [[nodiscard]] bool hasPendingRetry() const { return m_retryTask.has_value(); }
    [[nodiscard]] std::optional<bool> networkSatisfied() const { return m_networkSatisfied; }

    // min(15 × 2^min(attempts, 10), 900) seconds.
    [[nodiscard]] static double delaySeconds(int attempts);
    // Waits `duration` of the clock's continuous reading.
    static QCoro::Task<SleepResult> continuousSleep(Clock &clock, Duration duration, CancellationToken token);

private:
    void cancelPendingRetry();
    QCoro::Task<> retryAfter(std::optional<Duration> delay, CancellationToken task);
    void pathUpdated(bool satisfied);

    Refresh m_refresh;
    IsFailing m_isFailing;
    Sleep m_sleep;
    int m_attempts = 0;
    // The pending retry: cancelling its source ends its wait.
    std::optional<CancellationSource> m_retryTask;
    QPointer<NetworkPathMonitor> m_pathMonitor;
    QMetaObject::Connection m_pathConnection;
    std::optional<bool> m_networkSatisfied;
    CancellationSource m_lifetime;
};

} // namespace dz
