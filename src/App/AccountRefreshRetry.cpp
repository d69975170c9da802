#include "App/AccountRefreshRetry.h"

#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {

// Resumes the caller in a later turn of its event loop, as a new main-thread task would start.
QCoro::Task<> nextTurn() {
    OneShot<bool> turn;
    QMetaObject::invokeMethod(
        threadContext(), [turn]() mutable { turn.complete(true); }, Qt::QueuedConnection);
    co_await turn;
}

} // namespace

AccountRefreshRetry::AccountRefreshRetry(Refresh refresh, IsFailing isFailing, Clock &clock, Sleep sleep,
                                         QObject *parent)
    : QObject(parent), m_refresh(std::move(refresh)), m_isFailing(std::move(isFailing)), m_sleep(std::move(sleep)) {
    if (!m_sleep) {
        Clock *const target = &clock;
        m_sleep = [target](Duration duration, CancellationToken token) {
            return continuousSleep(*target, duration, std::move(token));
        };
    }
}

AccountRefreshRetry::~AccountRefreshRetry() {
    m_lifetime.cancel();
    cancelPendingRetry();
}

double AccountRefreshRetry::delaySeconds(int attempts) {
    return std::min(firstDelaySeconds * std::pow(2.0, std::min(std::max(attempts, 0), doublingLimit)),
                    longestDelaySeconds);
}

QCoro::Task<SleepResult> AccountRefreshRetry::continuousSleep(Clock &clock, Duration duration,
                                                              CancellationToken token) {
    const Duration deadline = clock.continuous() + duration;
    // The monotonic reading stops while the machine sleeps; the continuous one does not. Short
    // slices bound how long a wait outlasts its deadline after a sleep of the machine.
    for (Duration left = deadline - clock.continuous(); left > Duration::zero();
         left = deadline - clock.continuous()) {
        const SleepResult slept = co_await clock.sleep(std::min(left, continuousSleepSlice), token);
        if (slept == SleepResult::cancelled) {
            co_return SleepResult::cancelled;
        }
    }
    co_return token.isCancelled() ? SleepResult::cancelled : SleepResult::elapsed;
}

void AccountRefreshRetry::cancelPendingRetry() {
    if (m_retryTask) {
        // Reset first: cancelling resumes the waiter at once, and it must find no task of its own.
        CancellationSource pending = *m_retryTask;
        m_retryTask.reset();
        pending.cancel();
    }
}

void AccountRefreshRetry::accountChanged() {
    if (!m_isFailing || !m_isFailing()) {
        m_attempts = 0;
        cancelPendingRetry();
        return;
    }
    if (m_retryTask) {
        return; // the wait is neither restarted nor shortened
    }
    const double delay = delaySeconds(m_attempts);
    ++m_attempts;
    if (retryScheduled) {
        retryScheduled(delay, QStringLiteral("backoff"));
    }
    m_retryTask.emplace();
    [[maybe_unused]] auto task =
        retryAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)), m_retryTask->token());
}

void AccountRefreshRetry::retryNow(const QString &trigger) {
    if (!m_isFailing || !m_isFailing()) {
        return;
    }
    cancelPendingRetry();
    if (retryScheduled) {
        retryScheduled(0, trigger);
    }
    m_retryTask.emplace();
    [[maybe_unused]] auto task = retryAfter(std::nullopt, m_retryTask->token());
}

QCoro::Task<> AccountRefreshRetry::retryAfter(std::optional<Duration> delay, CancellationToken task) {
    const CancellationToken alive = m_lifetime.token();
    if (delay) {
        const Sleep sleep = m_sleep;
        const SleepResult slept = co_await sleep(*delay, task);
        if (alive.isCancelled() || slept == SleepResult::cancelled) {
            co_return;
        }
    } else {
        co_await nextTurn();
    }
    if (alive.isCancelled() || task.isCancelled()) {
        co_return;
    }
    // From here on this retry is past cancelling: a later accountChanged() schedules anew.
    m_retryTask.reset();
    const Refresh refresh = m_refresh;
    if (refresh) {
        co_await refresh();
        if (alive.isCancelled()) {
            co_return;
        }
    }
    accountChanged();
}

void AccountRefreshRetry::startMonitoringNetwork(NetworkPathMonitor &monitor) {
    if (m_pathMonitor) {
        return;
    }
    m_pathMonitor = &monitor;
    // Each update reaches the retry in a later turn of the main loop, as the handler of a
    // monitor's own queue would hand it over.
    m_pathConnection = connect(
        &monitor, &NetworkPathMonitor::pathUpdated, this,
        [this](const NetworkPath &path) { pathUpdated(path.status == NetworkPath::Status::satisfied); },
        Qt::QueuedConnection);
    // A monitor delivers its current path when it starts; the first one only records.
    if (const auto path = monitor.currentPath()) {
        QMetaObject::invokeMethod(
            this, [this, satisfied = path->status == NetworkPath::Status::satisfied] { pathUpdated(satisfied); },
            Qt::QueuedConnection);
    }
}

void AccountRefreshRetry::pathUpdated(bool satisfied) {
    if (!m_pathMonitor) {
        return; // stopped meanwhile
    }
    if (satisfied && m_networkSatisfied == false) {
        retryNow(QStringLiteral("network_restored"));
    }
    m_networkSatisfied = satisfied;
}

void AccountRefreshRetry::stop() {
    cancelPendingRetry();
    if (m_pathConnection) {
        disconnect(m_pathConnection);
        m_pathConnection = {};
    }
    m_pathMonitor.clear();
}

} // namespace dz
