// The thin layer between the reminders and the desktop's notification center: replace one
// group's pending (and on request delivered) notifications with a new list, ask for permission,
// set the badge; and recognise "notifications are not allowed" however it arrives.
//
//   auto replaced = co_await dz::ZezizNotifications::replace(center, clock, group, reminders, false);
//   if (!replaced && !dz::ZezizNotificationsNotAllowed::matches(replaced.error())) log(replaced.error());
//
// Every operation runs on the main thread and awaits each call of the center. The center is
// held for the length of the call.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Reminders/ZezizReminder.h"
#include "Platform/UserNotificationCenter.h"

#include <memory>
#include <variant>

namespace dz {

// Thrown (returned) by replace when the user has not allowed notifications.
struct ZezizNotificationsNotAllowed {
    bool operator==(const ZezizNotificationsNotAllowed &) const = default;

    // True for this error, for the real desktop's "no server" error, and for a user-notification
    // error whose code is 1 or whose "UNAuthorizationStatus" says denied (the number 1, or
    // "denied" in any letter case).
    [[nodiscard]] static bool matches(const std::variant<ZezizNotificationsNotAllowed, UserNotificationError> &error);
};

// What a replace can fail with: not allowed, or the center's own error of a failed add.
using ZezizNotificationError = std::variant<ZezizNotificationsNotAllowed, UserNotificationError>;

// The text the log writes for the error.
[[nodiscard]] QString describe(const ZezizNotificationError &error);

struct ZezizNotifications {
    // The request made from one reminder: its id, texts and thread, "route" in the payload, a
    // one-shot trigger after the time left until its date (at least 1 second).
    [[nodiscard]] static NotificationRequest request(const ZezizReminder &reminder, const QString &group, WallTime now);

    // Removes the group's pending requests that the list does not name (the call is made even
    // when there are none), and with `clearsDelivered` every delivered notification of the group;
    // then, for a non-empty list, adds its requests in order when notifications are allowed, or
    // fails with ZezizNotificationsNotAllowed. The first failing add ends it with its error.
    static QCoro::Task<tl::expected<void, ZezizNotificationError>> replace(
        std::shared_ptr<UserNotificationCenter> center, const Clock &clock, QString group,
        QList<ZezizReminder> reminders, bool clearsDelivered);

    // Asks for permission when it is not determined (provisional or full as asked), or for full
    // permission over a provisional one; logs "authorization.requested" when it asked. Whether
    // notifications may be shown afterwards. Never fails. Once `quiet` is cancelled (the
    // application stops while the desktop answers) nothing is logged.
    static QCoro::Task<bool> requestAuthorization(std::shared_ptr<UserNotificationCenter> center, bool provisional,
                                                  std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                                                  CancellationToken quiet = {});

    // A failure is ignored.
    static QCoro::Task<> setBadge(std::shared_ptr<UserNotificationCenter> center, int count);
};

} // namespace dz
