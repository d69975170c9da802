// The real desktop's notification center over org.freedesktop.Notifications on the session bus.
//
// The service only shows a notification now, so this center keeps the pending requests itself:
// in "notifications.json" in the data folder (NotificationStore.h), timed by one sleep on the
// injected clock until the next due date. The sleep is capped at `recheckInterval`, because
// nothing tells a process that the wall clock was set, and re-armed when the machine wakes.
//
//   auto center = std::make_shared<dz::FreedesktopNotificationCenter>(
//       QDBusConnection::sessionBus(), clock, sleepMonitor, dz::FreedesktopNotificationCenter::Options{});
//
// - Showing: a request that comes due is shown with Notify (application name, icon, the
//   "default" action, the desktop-entry hint; the body escaped when the server announces
//   "body-markup"). Of the requests due at once, each group shows only its newest, and only when
//   it came due within `overdueWindow`: after a sleep or a launch the user sees one current
//   nudge per group, not a backlog. The rest are dropped.
// - Delivered: the server's id is kept with the request's identifier and route until the server
//   says the notification closed or it is removed with CloseNotification.
// - Taps: ActionInvoked(id, "default") comes to the connection that sent Notify; the delegate
//   hears it with the route in the payload. A notification shown by an earlier process cannot
//   route its tap (its bus name is gone).
// - Authorisation: there is none on the desktop. "Not determined" until the first request
//   (remembered in the file), then "authorized" while a server owns the name or the bus can
//   start one, "denied" otherwise. No request ever shows anything. Without a session bus at all,
//   asking and adding fail with the typed "no server" error.
// - No badge: the service has none; setBadgeCount does nothing. No list-only presentation
//   either: the delegate's willPresent is never asked.
//
// Main thread only. Every reply of the bus is checked for its exact signature; a reply that does
// not fit is logged and counts as the server's failure.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "Platform/Linux/NotificationStore.h"
#include "Platform/UserNotificationCenter.h"
#include "Platform/WorkspaceSleepMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace dz {

class FreedesktopNotificationCenter final : public QObject, public UserNotificationCenter {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // The error domain of the center's own failures (the file could not be written).
    static inline const QString storeErrorDomain = QStringLiteral("dz.notifications.store");

    struct Options {
        // Absent: standardStorePath().
        std::optional<QString> storePath;
        QString applicationName = QStringLiteral("DazEviza");
        QString icon = QStringLiteral("dazeviza");
        QString desktopEntry = QStringLiteral("dazeviza");
        Duration recheckInterval = std::chrono::seconds(60);
        Duration overdueWindow = std::chrono::hours(24);
        int callTimeoutMilliseconds = 5000;
    };

    // Reads the file (a broken one is moved aside and logged; the center then starts empty) and
    // arms the timer; requests that came due while no process ran are shown by the rule above.
    FreedesktopNotificationCenter(QDBusConnection bus, Clock &clock, std::shared_ptr<WorkspaceSleepMonitor> sleepMonitor,
                                  Options options, QObject *parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    // "$XDG_DATA_HOME/DazEviza/notifications.json".
    static QString standardStorePath();

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<tl::expected<bool, UserNotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) override;
    QCoro::Task<QList<PendingNotificationRequest>> pendingRequests() override;
    void removePendingRequests(const QStringList &identifiers) override;
    QCoro::Task<QStringList> deliveredIdentifiers() override;
    void removeDeliveredNotifications(const QStringList &identifiers) override;
    QCoro::Task<tl::expected<void, UserNotificationError>> add(NotificationRequest request) override;
    QCoro::Task<tl::expected<void, UserNotificationError>> setBadgeCount(int count) override;
    void setDelegate(UserNotificationCenterDelegate *delegate) override { m_delegate = delegate; }

    // ---- pure parts, for tests
    // &, < and > as entities: the markup subset's escapes.
    static QString escapedMarkup(const QString &text);
    // Which of the requests due at `now` are shown, oldest first.
    static QList<StoredNotificationRequest> shownOfDue(QList<StoredNotificationRequest> due, WallTime now,
                                                       Duration overdueWindow);

    // Calls made on the bus so far.
    [[nodiscard]] int busCallCount() const { return m_busCalls; }
    // Server ids of the notifications on screen.
    [[nodiscard]] QList<uint> deliveredServerIDs() const { return m_delivered.keys(); }

Q_SIGNALS:
    // A due request was shown (or the server refused it: `serverID` 0).
    void requestShown(const QString &identifier, uint serverID);
    // A tap was handled (the delegate finished, or nothing knew it).
    void responseCompleted();

private Q_SLOTS:
    void actionInvoked(uint serverID, const QString &action);
    void notificationClosed(uint serverID, uint reason);
    void serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Delivered {
        QString identifier;
        QString title;
        QString body;
        QString thread;
        std::optional<QString> route;
    };

    // Nothing can be shown without a session bus: the typed "no server" error.
    static UserNotificationError noSessionBus();
    void load();
    tl::expected<void, UserNotificationError> save();
    void rearm();
    QCoro::Task<> runTimer();
    QCoro::Task<> showDue();
    QCoro::Task<> show(StoredNotificationRequest request);
    QCoro::Task<bool> serverAvailable();
    QCoro::Task<bool> supportsBodyMarkup();
    QCoro::Task<> respond(Delivered delivered, QString action);
    QCoro::Task<QDBusMessage> call(QDBusMessage message);

    QDBusConnection m_bus;
    Clock &m_clock;
    std::shared_ptr<WorkspaceSleepMonitor> m_sleepMonitor;
    Options m_options;
    QString m_storePath;
    NotificationStoreContents m_store;
    QHash<uint, Delivered> m_delivered;
    std::optional<bool> m_bodyMarkup; // known for the current server
    UserNotificationCenterDelegate *m_delegate = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    int m_busCalls = 0;
    std::unique_ptr<CancellationSource> m_arm;
    CancellationSource m_lifetime;
};

} // namespace dz
