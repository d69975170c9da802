// The desktop's user notifications, in the vocabulary of a notification center that keeps
// scheduled requests: an application asks for authorisation, adds requests that fire after a
// time interval, reads and removes the pending ones, reads and removes the delivered ones and
// hands taps and foreground presentation to one delegate.
//
//   NotificationRequest request{u"zeziz.weekly.1767571200"_s, title, body, u"zeziz.weekly."_s,
//                               {{u"route"_s, u"wrapped"_s}}, std::chrono::hours(3)};
//   if (auto added = co_await center->add(request); !added) report(added.error());
//
// The real desktop's center (org.freedesktop.Notifications) cannot schedule: it keeps the
// pending requests itself and shows each when it comes due. The simulated center keeps them in
// memory on the injected clock, with faults a test can inject.
//
// Contract: main thread only. Adding a request whose identifier is pending replaces it. Removing
// identifiers that are not there does nothing. A request is pending until it comes due, then
// delivered (shown) until it is removed or the user closes it.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Models/ReportedError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

namespace dz {

// The raw values are the codes the log writes.
enum class NotificationAuthorizationStatus : int {
    notDetermined = 0,
    denied = 1,
    authorized = 2,
    provisional = 3,
    ephemeral = 4,
};

// What an authorisation request asks for: alert, sound and badge always; `provisional` asks for
// the quiet permission that needs no answer of the user.
struct NotificationAuthorizationOptions {
    bool provisional = false;
    bool operator==(const NotificationAuthorizationOptions &) const = default;
};

// How a notification shows while the application is in front; a set of flags.
enum class NotificationPresentation : int { none = 0, banner = 1, list = 2, sound = 4 };
inline NotificationPresentation operator|(NotificationPresentation a, NotificationPresentation b) {
    return static_cast<NotificationPresentation>(static_cast<int>(a) | static_cast<int>(b));
}

// One request: its content and a non-repeating time-interval trigger.
struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;
    // The group the desktop may gather the notification under.
    QString threadIdentifier;
    // Values travel back unchanged with a tap; the real desktop keeps text values only.
    QVariantMap userInfo;
    // From the moment of adding; at least one second.
    Duration triggerInterval{std::chrono::seconds(1)};
    bool operator==(const NotificationRequest &) const = default;
};

// A pending request as the center keeps it: the request and the moment it comes due.
struct PendingNotificationRequest {
    NotificationRequest request;
    WallTime dueDate;
    bool operator==(const PendingNotificationRequest &) const = default;
};

// What the user did with a delivered notification.
struct NotificationResponse {
    // "default" for a tap on the notification itself.
    QString actionIdentifier;
    NotificationRequest request;
};

// Why a center call failed, in the platform's terms: a domain, a code and user info such as
// "UNAuthorizationStatus". `noServer` is the real desktop's own kind: nothing on the session bus
// shows notifications, which means notifications are not allowed.
struct UserNotificationError {
    enum class Kind { platform, noServer };
    Kind kind = Kind::platform;
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;
    QString description;

    // The user-notification domain and its code for "notifications are not allowed".
    static inline const QString notificationDomain = QStringLiteral("UNErrorDomain");
    static constexpr qint64 notificationsNotAllowed = 1;

    bool operator==(const UserNotificationError &) const = default;
};

inline ReportedError reportedError(const UserNotificationError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::UserNotificationError");
    reported.domain = error.domain;
    reported.code = error.code;
    reported.message = error.description;
    return reported;
}

// Receives foreground presentations and taps. The center reports each call's completion when the
// returned task has finished.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual QCoro::Task<NotificationPresentation> willPresent(NotificationRequest request) = 0;
    virtual QCoro::Task<> didReceive(NotificationResponse response) = 0;
};

class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;
    // Whether notifications may be shown afterwards; an error when the request itself failed.
    virtual QCoro::Task<tl::expected<bool, UserNotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) = 0;
    // In the order they were added.
    virtual QCoro::Task<QList<PendingNotificationRequest>> pendingRequests() = 0;
    virtual void removePendingRequests(const QStringList &identifiers) = 0;
    // The request identifiers of the notifications on screen.
    virtual QCoro::Task<QStringList> deliveredIdentifiers() = 0;
    virtual void removeDeliveredNotifications(const QStringList &identifiers) = 0;
    virtual QCoro::Task<tl::expected<void, UserNotificationError>> add(NotificationRequest request) = 0;
    virtual QCoro::Task<tl::expected<void, UserNotificationError>> setBadgeCount(int count) = 0;
    // Not owned; the delegate outlives its installation or removes itself (nullptr).
    virtual void setDelegate(UserNotificationCenterDelegate *delegate) = 0;
};

} // namespace dz
