/*
 * Swaps one group's notifications in the center for a new list, asks for permission, and decides
 * which errors mean that permission is missing. replace() keeps a fixed order: stale pending
 * requests go first, then delivered ones if asked, then comes the permission check, then one
 * request() per reminder. Its failures travel as a ZezizNotificationError, which matches()
 * classifies and describe() turns into text. No state is kept between calls, so the caller has to
 * run replaces of the same group one after the other.
 */
#include "DazEvizaServices/Reminders/ZezizNotifications.h"

#include <QMetaType>

#include <algorithm>
#include <set>

namespace dz {

QString describe(const ZezizNotificationError &error) {
    if (std::holds_alternative<ZezizNotificationsNotAllowed>(error)) {
        return QStringLiteral("Notifications are not allowed.");
    }
    const auto &platform = std::get<UserNotificationError>(error);
    if (!platform.description.isEmpty()) {
        return platform.description;
    }
    // An error without a description still gives a readable line: domain "net" with code 5 becomes
    // "net error 5".
    return QStringLiteral("%1 error %2").arg(platform.domain).arg(platform.code);
}

bool ZezizNotificationsNotAllowed::matches(const ZezizNotificationError &error) {
    if (std::holds_alternative<ZezizNotificationsNotAllowed>(error)) {
        return true;
    }
    const auto &platform = std::get<UserNotificationError>(error);
    if (platform.kind == UserNotificationError::Kind::noServer) {
        return true;
    }
    // Codes are numbered per domain, so the code and the userInfo below count only for a
    // notification error. The noServer kind above is accepted whatever the domain.
    if (platform.domain != UserNotificationError::notificationDomain) {
        return false;
    }
    if (platform.code == UserNotificationError::notificationsNotAllowed) {
        return true;
    }
    const auto status = platform.userInfo.constFind(QStringLiteral("UNAuthorizationStatus"));
    if (status == platform.userInfo.constEnd()) {
        return false;
    }
    // The status can arrive as a number or as text, so the stored type picks the conversion. A
    // bool ends in default on purpose of the listed types: toLongLong() would turn true into 1,
    // which equals denied.
    switch (status->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return status->toLongLong() == static_cast<int>(NotificationAuthorizationStatus::denied);
    case QMetaType::Double:
    case QMetaType::Float:
        return status->toDouble() == static_cast<int>(NotificationAuthorizationStatus::denied);
    case QMetaType::QString:
        return status->toString().compare(QStringLiteral("denied"), Qt::CaseInsensitive) == 0;
    default:
        return false;
    }
}

// The trigger is an interval, not a date, so the result depends on now. A date 90 seconds ahead
// gives 90 seconds; one that passed 10 minutes ago gives -600 and is raised to 1 second, so a late
// reminder is still requested instead of dropped.
NotificationRequest ZezizNotifications::request(const ZezizReminder &reminder, const QString &group, WallTime now) {
    const Duration left = reminder.date - now;
    const Duration interval = left > std::chrono::seconds(1) ? left : Duration(std::chrono::seconds(1));
    return NotificationRequest{reminder.id,
                               reminder.title,
                               reminder.body,
                               group,
                               {{QStringLiteral("route"), ZezizReminder::rawValue(reminder.route)}},
                               interval};
}

// The center, group and reminders are taken by value so that they live in the coroutine's frame
// across each co_await. The clock is a reference and has to outlive the whole call.
QCoro::Task<tl::expected<void, ZezizNotificationError>> ZezizNotifications::replace(
    std::shared_ptr<UserNotificationCenter> center, const Clock &clock, QString group, QList<ZezizReminder> reminders,
    bool clearsDelivered) {
    QSet<QString> wanted;
    for (const ZezizReminder &reminder : std::as_const(reminders)) {
        wanted.insert(reminder.id);
    }
    QStringList stale;
    const QList<PendingNotificationRequest> pendingRequests = co_await center->pendingRequests();
    for (const PendingNotificationRequest &pending : pendingRequests) {
        const QString &identifier = pending.request.identifier;
        // An id that is still wanted is left pending and is passed to add again below. With a and
        // b wanted and a and c pending, just c is stale.
        if (identifier.startsWith(group) && !wanted.contains(identifier)) {
            stale.append(identifier);
        }
    }
    center->removePendingRequests(stale);

    if (clearsDelivered) {
        QStringList delivered;
        const QStringList deliveredIdentifiers = co_await center->deliveredIdentifiers();
        for (const QString &identifier : deliveredIdentifiers) {
            if (identifier.startsWith(group)) {
                delivered.append(identifier);
            }
        }
        center->removeDeliveredNotifications(delivered);
    }

    // Placed after the removals and before the permission check, so clearing a group succeeds even
    // when notifications are denied.
    if (reminders.isEmpty()) {
        co_return tl::expected<void, ZezizNotificationError>{};
    }
    const NotificationAuthorizationStatus status = co_await center->authorizationStatus();
    if (status == NotificationAuthorizationStatus::notDetermined || status == NotificationAuthorizationStatus::denied) {
        co_return tl::unexpected(ZezizNotificationError(ZezizNotificationsNotAllowed{}));
    }
    // The clock is read again for each request, so time spent in earlier adds is taken off the
    // next interval. When an add fails, the ones before it are not rolled back.
    for (const ZezizReminder &reminder : std::as_const(reminders)) {
        // Named: g++ 12 destroys some temporaries of a co_await expression twice.
        NotificationRequest next = request(reminder, group, clock.wallTime());
        auto added = co_await center->add(std::move(next));
        if (!added) {
            co_return tl::unexpected(ZezizNotificationError(std::move(added.error())));
        }
    }
    co_return tl::expected<void, ZezizNotificationError>{};
}

QCoro::Task<bool> ZezizNotifications::requestAuthorization(std::shared_ptr<UserNotificationCenter> center,
                                                           bool provisional,
                                                           std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                                                           CancellationToken quiet) {
    using Status = NotificationAuthorizationStatus;
    const Status previous = co_await center->authorizationStatus();
    // Stays empty when there is nothing to ask: already authorized, denied, or provisional when
    // provisional is enough. The result then follows from the previous status, so denied gives
    // false without asking again.
    std::optional<NotificationAuthorizationOptions> options;
    if (previous == Status::notDetermined) {
        options = NotificationAuthorizationOptions{provisional};
    } else if (previous == Status::provisional && !provisional) {
        options = NotificationAuthorizationOptions{false};
    }
    if (!options) {
        co_return previous == Status::authorized || previous == Status::provisional;
    }
    const auto answer = co_await center->requestAuthorization(*options);
    // An error from the center counts as not granted.
    const bool granted = answer.has_value() && *answer;
    if (diagnosticLog && !quiet.isCancelled()) {
        diagnosticLog->record(DiagnosticLogLevel::info, QStringLiteral("reminders"),
                              QStringLiteral("authorization.requested"), std::nullopt, std::nullopt, std::nullopt,
                              [provisional, previous, granted] {
                                  return DiagnosticFields{
                                      {QStringLiteral("provisional"), provisional ? QStringLiteral("true") : QStringLiteral("false")},
                                      {QStringLiteral("previousStatus"), QString::number(static_cast<int>(previous))},
                                      {QStringLiteral("granted"), granted ? QStringLiteral("true") : QStringLiteral("false")},
                                  };
                              });
    }
    co_return granted;
}

QCoro::Task<> ZezizNotifications::setBadge(std::shared_ptr<UserNotificationCenter> center, int count) {
    // The desktop's answer changes nothing for the caller.
    (void)co_await center->setBadgeCount(count);
}

} // namespace dz
