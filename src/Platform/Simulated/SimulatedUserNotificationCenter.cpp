/*
 * Simulates a notification center whose requests move from a pending list to a delivered list as
 * the injected clock passes their due dates. The asynchronous interface calls first go through a
 * common entry step that counts the call, awaits the test's hook and delivers what has come due,
 * and only then do their own work. Taps bypass that step: they look a request up as the lists
 * stand and pass it to the delegate. Nothing here runs on a timer, so advancing the clock alone
 * delivers nothing.
 */
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"

#include <algorithm>

namespace dz {

QCoro::Task<> SimulatedUserNotificationCenter::enter() {
    ++m_calls;
    // The hook runs before the clock is read, so time a test advances while the call is suspended
    // here still counts. The call itself is already counted by then.
    if (m_beforeEachCall) {
        co_await m_beforeEachCall();
    }
    QList<NotificationRequest> due;
    promoteDue(due);
    co_await present(std::move(due));
}

void SimulatedUserNotificationCenter::promoteDue(QList<NotificationRequest> &due) {
    const WallTime now = m_clock.wallTime();
    // A due date equal to `now` counts as due. Requests are collected in pending-list order, not
    // by due date, and leave the pending list before the delegate is awaited.
    m_pending.removeIf([&](const PendingNotificationRequest &pending) {
        if (pending.dueDate > now) {
            return false;
        }
        due.append(pending.request);
        return true;
    });
}

// Takes the list by value so that it lives in the coroutine while the delegate is awaited.
QCoro::Task<> SimulatedUserNotificationCenter::present(QList<NotificationRequest> due) {
    for (const NotificationRequest &request : due) {
        if (m_applicationActive && m_delegate) {
            const NotificationPresentation shown = co_await m_delegate->willPresent(request);
            m_presentations.append(shown);
        }
        // A delivered notification with the same identifier is replaced, and the new one goes to
        // the end. This keeps identifiers unique among the delivered ones.
        m_delivered.removeIf([&](const NotificationRequest &r) { return r.identifier == request.identifier; });
        m_delivered.append(request);
    }
}

QCoro::Task<> SimulatedUserNotificationCenter::deliverDueRequests() {
    QList<NotificationRequest> due;
    promoteDue(due);
    co_await present(std::move(due));
}

QCoro::Task<NotificationAuthorizationStatus> SimulatedUserNotificationCenter::authorizationStatus() {
    co_await enter();
    co_return m_status;
}

QCoro::Task<tl::expected<bool, UserNotificationError>> SimulatedUserNotificationCenter::requestAuthorization(
    NotificationAuthorizationOptions options) {
    co_await enter();
    // Recorded before the failure check, so failed requests show up too. A failure stays in force
    // until cleared and leaves the status as it was.
    m_requests.append(options);
    if (m_authorizationFailure) {
        co_return tl::unexpected(*m_authorizationFailure);
    }
    using Status = NotificationAuthorizationStatus;
    switch (m_status) {
    case Status::notDetermined:
        // A refusal wins over the options: refusing a provisional request gives denied, allowing
        // it gives provisional, and allowing a full request gives authorized.
        m_status = !m_allows ? Status::denied : options.provisional ? Status::provisional : Status::authorized;
        break;
    case Status::provisional:
        // Only an allowed full request upgrades a provisional status. A refused one leaves it
        // provisional, so the call still answers true.
        if (!options.provisional && m_allows) {
            m_status = Status::authorized;
        }
        break;
    // These statuses are settled: the configured answer no longer changes them.
    case Status::denied:
    case Status::authorized:
    case Status::ephemeral:
        break;
    }
    co_return m_status == Status::authorized || m_status == Status::provisional || m_status == Status::ephemeral;
}

QCoro::Task<QList<PendingNotificationRequest>> SimulatedUserNotificationCenter::pendingRequests() {
    co_await enter();
    // As const: QCoro moves from a non-const lvalue handed to co_return, which would empty the list.
    co_return std::as_const(m_pending);
}

void SimulatedUserNotificationCenter::removePendingRequests(const QStringList &identifiers) {
    // A plain function can't await enter(), so it counts the call itself; the hook doesn't run and
    // due requests aren't delivered first.
    ++m_calls;
    m_pending.removeIf([&](const PendingNotificationRequest &p) { return identifiers.contains(p.request.identifier); });
}

QCoro::Task<QStringList> SimulatedUserNotificationCenter::deliveredIdentifiers() {
    co_await enter();
    QStringList identifiers;
    for (const NotificationRequest &request : std::as_const(m_delivered)) {
        identifiers.append(request.identifier);
    }
    co_return identifiers;
}

void SimulatedUserNotificationCenter::removeDeliveredNotifications(const QStringList &identifiers) {
    ++m_calls;
    m_delivered.removeIf([&](const NotificationRequest &r) { return identifiers.contains(r.identifier); });
}

void SimulatedUserNotificationCenter::failAdd(int successfulAdds, UserNotificationError error) {
    // A new failure replaces one still counting down.
    m_addFailure.emplace(successfulAdds, std::move(error));
}

QCoro::Task<tl::expected<void, UserNotificationError>> SimulatedUserNotificationCenter::add(NotificationRequest request) {
    co_await enter();
    if (m_addFailure) {
        // With failAdd(2, error), two adds lower the count from 2 to 1 to 0 and go on; the third
        // finds 0, fails and clears the failure, so the fourth succeeds.
        if (m_addFailure->first == 0) {
            // Moved out first, because reset() destroys the stored error.
            UserNotificationError error = std::move(m_addFailure->second);
            m_addFailure.reset();
            co_return tl::unexpected(std::move(error));
        }
        --m_addFailure->first;
    }
    // Intervals under one second are raised to one second, so a request with interval 0 falls due
    // a second from now. The interval must be read before `request` is moved below.
    const Duration interval = std::max<Duration>(request.triggerInterval, std::chrono::seconds(1));
    PendingNotificationRequest pending{std::move(request), m_clock.wallTime() + interval};
    // By index: the list may share its data with a copy handed out, and a detaching begin() would
    // leave an end() taken before it pointing into the old data.
    for (qsizetype index = 0; index < m_pending.size(); ++index) {
        if (m_pending[index].request.identifier == pending.request.identifier) {
            // Replacing keeps the position in the list but takes the new due date. A delivered
            // notification with this identifier stays until the new request is delivered.
            m_pending[index] = std::move(pending);
            co_return tl::expected<void, UserNotificationError>{};
        }
    }
    m_pending.append(std::move(pending));
    co_return tl::expected<void, UserNotificationError>{};
}

QCoro::Task<tl::expected<void, UserNotificationError>> SimulatedUserNotificationCenter::setBadgeCount(int count) {
    co_await enter();
    m_badge = count;
    co_return tl::expected<void, UserNotificationError>{};
}

QCoro::Task<bool> SimulatedUserNotificationCenter::tap(QString identifier, QString actionIdentifier) {
    // Holds a copy, since the lists may change while the delegate is awaited. The tapped request
    // stays in whichever list it came from.
    std::optional<NotificationRequest> found;
    for (const NotificationRequest &request : std::as_const(m_delivered)) {
        if (request.identifier == identifier) {
            found = request;
        }
    }
    for (const PendingNotificationRequest &pending : std::as_const(m_pending)) {
        if (!found && pending.request.identifier == identifier) {
            found = pending.request;
        }
    }
    if (!found) {
        co_return false;
    }
    if (m_delegate) {
        // Named: g++ 12 destroys some temporaries of a co_await expression twice.
        NotificationResponse response{std::move(actionIdentifier), *found};
        co_await m_delegate->didReceive(std::move(response));
    }
    // Counted only after the delegate's coroutine has completed, so a suspended delegate isn't
    // counted yet. Without a delegate the tap counts at once.
    ++m_completedResponses;
    co_return true;
}

QCoro::Task<> SimulatedUserNotificationCenter::tapRequest(NotificationRequest request) {
    if (m_delegate) {
        NotificationResponse response{QStringLiteral("default"), std::move(request)};
        co_await m_delegate->didReceive(std::move(response));
    }
    ++m_completedResponses;
}

} // namespace dz
