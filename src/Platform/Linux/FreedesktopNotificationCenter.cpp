/*
 * Keeps scheduled notifications in a file and hands each to the desktop's notification server over
 * the session bus when its time comes. add() and removePendingRequests() change m_store, save it
 * and wake the timer through rearm(); the runTimer() loop then shows what is due and sleeps
 * towards the earliest request left. A request that was shown moves to m_delivered under the
 * server's id, where taps, closes and removals look it up. A coroutine that uses members after a
 * co_await first takes a token of m_lifetime and leaves once the destructor has cancelled it.
 */
#include "Platform/Linux/FreedesktopNotificationCenter.h"

#include "DazEvizaCore/Files/FileIO.h"

#include <QCoro/QCoroDBusPendingCall>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>

Q_LOGGING_CATEGORY(lcNotifications, "dz.platform.notifications")

namespace dz {

namespace {

// 4 * 2^20 = 4,194,304 bytes, the limit load() gives to readWholeFile().
constexpr qint64 maximumStoreBytes = qint64(4) << 20;
constexpr qint64 nanosecondsPerMillisecond = 1'000'000;
// With nothing pending the timer has nothing to watch; it wakes rarely and is re-armed on change.
constexpr Duration idleWait = std::chrono::hours(24);

// Both conversions rely on WallTime counting nanoseconds. The division drops the part below a
// millisecond: 1,999,999 ns becomes 1 ms. Due times and "now" are cut the same way before
// showDue() compares them.
qint64 toMilliseconds(WallTime date) { return date.time_since_epoch().count() / nanosecondsPerMillisecond; }
WallTime fromMilliseconds(qint64 ms) { return WallTime(Duration(ms * nanosecondsPerMillisecond)); }

// The caller supplies the interval, because a stored request holds only its absolute due time.
// Without a stored route the map has no "route" key at all, rather than an empty one.
NotificationRequest requestOf(const StoredNotificationRequest &stored, Duration interval) {
    QVariantMap userInfo;
    if (stored.route) {
        userInfo.insert(QStringLiteral("route"), *stored.route);
    }
    return NotificationRequest{stored.id, stored.title, stored.body, stored.thread, userInfo, interval};
}

// Callers read arguments().constFirst() only after this returns true: an error, a time-out or an
// answer of another type fails here instead of being converted into a default value.
bool isReply(const QDBusMessage &reply, QLatin1StringView signature) {
    return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == signature &&
           reply.arguments().size() == 1;
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, Clock &clock,
                                                             std::shared_ptr<WorkspaceSleepMonitor> sleepMonitor,
                                                             Options options, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_clock(clock), m_sleepMonitor(std::move(sleepMonitor)),
      m_options(std::move(options)) {
    m_storePath = m_options.storePath.value_or(standardStorePath());
    // Must come before runTimer() below: a QCoro task starts running at once, so its first
    // showDue() already reads m_store and picks up what came due while the program was not
    // running.
    load();
    if (m_bus.isConnected()) {
        // Naming the service makes the bus library accept these signals only from the name's
        // current owner: another client cannot fake a tap.
        m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
        m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &FreedesktopNotificationCenter::serviceOwnerChanged);
    } else {
        qCInfo(lcNotifications, "no session bus: notifications cannot be shown");
    }
    // Wall time can pass a due moment while the machine sleeps and the timer's wait is still open.
    // Waking cuts that wait short, so the list is checked at once.
    if (m_sleepMonitor) {
        connect(m_sleepMonitor.get(), &WorkspaceSleepMonitor::didWake, this, &FreedesktopNotificationCenter::rearm);
    }
    // The task object may go: the timer's coroutine runs on and ends with the lifetime.
    [[maybe_unused]] const auto timer = runTimer();
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
    // The lifetime goes first: if cancelling m_arm resumes runTimer(), its loop finds the token
    // cancelled and ends without reading another member.
    m_lifetime.cancel();
    if (m_arm) {
        m_arm->cancel();
    }
}

QString FreedesktopNotificationCenter::standardStorePath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty base would put the file directly under the root folder, so the temporary folder
    // takes its place.
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return base + QStringLiteral("/DazEviza/notifications.json");
}

// Works in one pass over the input, so an ampersand it has just written is not escaped again: "a <
// b & c" becomes "a &lt; b &amp; c". Text that already holds an entity is escaped too and shows
// literally.
QString FreedesktopNotificationCenter::escapedMarkup(const QString &text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Picks the newest request of each thread that is not older than the window, ordered by due time.
// With now = 1,000,000 ms and a window of 60,000 ms, oldest is 940,000: of thread A due at
// 930,000, 950,000 and 990,000 and thread B due at 960,000, the result is B 960,000, then A
// 990,000.
QList<StoredNotificationRequest> FreedesktopNotificationCenter::shownOfDue(QList<StoredNotificationRequest> due,
                                                                           WallTime now, Duration overdueWindow) {
    const qint64 oldest = toMilliseconds(now - overdueWindow);
    QHash<QString, qsizetype> newestOfThread;
    for (qsizetype index = 0; index < due.size(); ++index) {
        const auto &request = due[index];
        if (request.due < oldest) {
            continue;
        }
        const auto found = newestOfThread.constFind(request.thread);
        // With equal due times the later one in the list wins. Indexes are kept instead of copies,
        // which holds because the list does not change in between.
        if (found == newestOfThread.constEnd() || due[*found].due <= request.due) {
            newestOfThread.insert(request.thread, index);
        }
    }
    QList<StoredNotificationRequest> shown;
    for (qsizetype index = 0; index < due.size(); ++index) {
        // A thread whose requests are all too old has no entry; the default of -1 matches no
        // index, so none of them is shown.
        if (newestOfThread.value(due[index].thread, -1) == index) {
            shown.append(due[index]);
        }
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto &a, const auto &b) { return a.due < b.due; });
    return shown;
}

void FreedesktopNotificationCenter::load() {
    const auto bytes = readWholeFile(m_storePath, maximumStoreBytes, FollowLinks::no);
    if (!bytes) {
        // No file yet is the normal state of a first start and gets no warning.
        if (bytes.error().code != ENOENT) {
            qCWarning(lcNotifications, "the pending notifications could not be read (%s): starting empty",
                      qPrintable(bytes.error().description()));
        }
        return;
    }
    auto contents = NotificationStoreContents::read(*bytes);
    if (contents) {
        m_store = *std::move(contents);
        return;
    }
    qCWarning(lcNotifications, "the pending notifications file is broken (%s): kept aside, starting empty",
              qPrintable(contents.error().message()));
    const QString aside = m_storePath + QStringLiteral(".unreadable");
    // The original is removed only once its copy has been written, so a failed copy leaves the
    // broken bytes where they were.
    if (auto kept = writeFileAtomically(aside, *bytes, Durability::unsynchronized); !kept) {
        qCWarning(lcNotifications, "the broken file could not be kept aside: %s", qPrintable(kept.error().description()));
        return;
    }
    if (auto removed = removeFileIfPresent(m_storePath); !removed) {
        qCWarning(lcNotifications, "the broken file could not be removed: %s", qPrintable(removed.error().description()));
    }
}

// A failed write does not undo the change in m_store, so the request is still shown while the
// program runs. add() returns the error to its caller; the other callers ignore it.
tl::expected<void, UserNotificationError> FreedesktopNotificationCenter::save() {
    const auto failed = [](const SystemError &error) {
        return tl::unexpected(UserNotificationError{UserNotificationError::Kind::platform, storeErrorDomain, error.code,
                                                    {}, error.description()});
    };
    const auto bytes = m_store.encode();
    if (!bytes) {
        return failed(SystemError{});
    }
    if (auto made = createFolder(QFileInfo(m_storePath).absolutePath()); !made) {
        qCWarning(lcNotifications, "the notifications folder could not be made: %s", qPrintable(made.error().description()));
        return failed(made.error());
    }
    // A lost write costs nothing lasting: the reminders hand every group over again at launch.
    if (auto written = writeFileAtomically(m_storePath, *bytes, Durability::unsynchronized); !written) {
        qCWarning(lcNotifications, "the pending notifications could not be written: %s",
                  qPrintable(written.error().description()));
        return failed(written.error());
    }
    return {};
}

// Cancelling the current sleep makes runTimer() go round again: show what is due, then work out a
// new wait. The queued call is bound to this object, so Qt drops it if the object is destroyed
// first.
void FreedesktopNotificationCenter::rearm() {
    // Later, not inside the caller: the timer's pass must not run in the middle of a change.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // While showDue() waits for the bus, m_arm is null or belongs to a sleep already over.
            // No change is lost then, because runTimer() computes the next wait from the list as
            // it stands after showDue().
            if (m_arm) {
                m_arm->cancel();
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<> FreedesktopNotificationCenter::runTimer() {
    // Held in the coroutine's own frame: the object may be gone after any co_await, so this local
    // is checked before a member is touched.
    const CancellationToken alive = m_lifetime.token();
    while (!alive.isCancelled()) {
        co_await showDue();
        if (alive.isCancelled()) {
            co_return;
        }
        Duration wait = idleWait;
        if (!m_store.pending.isEmpty()) {
            // The list is in order of adding, not of due time, so the earliest has to be searched
            // for.
            qint64 earliest = m_store.pending.first().due;
            for (const auto &request : std::as_const(m_store.pending)) {
                earliest = std::min(earliest, request.due);
            }
            const Duration left = fromMilliseconds(earliest) - m_clock.wallTime();
            // With a recheckInterval of 30 s, a request due in 90 s gives a 30 s wait and another
            // look, so a wall clock set meanwhile is noticed; one 5 ms overdue gives 1 ms. The
            // interval must be at least 1 ms, as std::clamp needs its lower bound not above the
            // upper.
            wait = std::clamp<Duration>(left, Duration(std::chrono::milliseconds(1)), m_options.recheckInterval);
        }
        m_arm = std::make_unique<CancellationSource>();
        co_await m_clock.sleep(wait, m_arm->token());
    }
}

QCoro::Task<> FreedesktopNotificationCenter::showDue() {
    const CancellationToken alive = m_lifetime.token();
    const WallTime now = m_clock.wallTime();
    const qint64 nowMilliseconds = toMilliseconds(now);
    QList<StoredNotificationRequest> due;
    // Due requests leave the list, and the file, before the first co_await. An add() with the same
    // id during the bus calls therefore makes a fresh entry, and a program that ends midway does
    // not show them again at the next start.
    m_store.pending.removeIf([&](const StoredNotificationRequest &request) {
        if (request.due > nowMilliseconds) {
            return false;
        }
        due.append(request);
        return true;
    });
    if (due.isEmpty()) {
        co_return;
    }
    (void)save();
    // One after another, so the server receives them in due order. Requests that shownOfDue() left
    // out are already off the list and end here without a signal.
    for (StoredNotificationRequest &request : shownOfDue(std::move(due), now, m_options.overdueWindow)) {
        co_await show(std::move(request));
        if (alive.isCancelled()) {
            co_return;
        }
    }
}

QCoro::Task<> FreedesktopNotificationCenter::show(StoredNotificationRequest request) {
    const CancellationToken alive = m_lifetime.token();
    const bool markup = co_await supportsBodyMarkup();
    if (alive.isCancelled()) {
        co_return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The argument types must match what Notify expects, hence uint and qint32. The 0 replaces no
    // earlier notification and -1 leaves the display time to the server. Actions are pairs of key
    // and label; "default" is the key sent back when the notification itself is clicked, the one
    // actionInvoked() accepts. Only the body may carry markup, so the title goes unescaped.
    notify << m_options.applicationName << uint(0) << m_options.icon << request.title
           << (markup ? escapedMarkup(request.body) : request.body)
           << QStringList{QStringLiteral("default"), QString()}
           << QVariantMap{{QStringLiteral("desktop-entry"), m_options.desktopEntry}} << qint32(-1);
    const QDBusMessage reply = co_await call(std::move(notify));
    if (alive.isCancelled()) {
        co_return;
    }
    if (!isReply(reply, QLatin1StringView("u"))) {
        qCWarning(lcNotifications, "a notification was not shown: %s",
                  qPrintable(reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                          : QStringLiteral("unexpected reply")));
        // The id 0 tells listeners that the request was handled but not shown; it is not tried
        // again.
        Q_EMIT requestShown(request.id, 0);
        co_return;
    }
    const uint serverID = reply.arguments().constFirst().toUInt();
    if (serverID != 0) {
        // The body is kept as it was given, unescaped, because respond() hands it back to the
        // delegate.
        m_delivered.insert(serverID, Delivered{request.id, request.title, request.body, request.thread, request.route});
    }
    Q_EMIT requestShown(request.id, serverID);
}

// Failures and time-outs come back as an error message, not as an exception, and isReply() sorts
// them out. No member is used after the wait, so no lifetime check is needed here.
QCoro::Task<QDBusMessage> FreedesktopNotificationCenter::call(QDBusMessage message) {
    ++m_busCalls;
    const QDBusPendingCall pending = m_bus.asyncCall(message, m_options.callTimeoutMilliseconds);
    co_return co_await qCoro(pending).waitForFinished();
}

// Asks the server once and keeps the answer until the service's owner changes. A failed call is
// not remembered, so the next notification asks again.
QCoro::Task<bool> FreedesktopNotificationCenter::supportsBodyMarkup() {
    if (m_bodyMarkup) {
        co_return *m_bodyMarkup;
    }
    const CancellationToken alive = m_lifetime.token();
    // Messages are named: g++ 12 destroys some temporaries of a co_await expression twice.
    QDBusMessage capabilities = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await call(std::move(capabilities));
    if (alive.isCancelled()) {
        co_return true;
    }
    if (!isReply(reply, QLatin1StringView("as"))) {
        // Unknown: escaped text shows a stray entity at worst, unescaped text can break the body.
        co_return true;
    }
    m_bodyMarkup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    co_return *m_bodyMarkup;
}

// Both questions go to the bus itself, because a call to the notification service could start it.
// The second is asked only when nobody owns the name.
QCoro::Task<bool> FreedesktopNotificationCenter::serverAvailable() {
    const CancellationToken alive = m_lifetime.token();
    const QString busService = QStringLiteral("org.freedesktop.DBus");
    const QString busPath = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("NameHasOwner"));
    hasOwner << service;
    const QDBusMessage owned = co_await call(std::move(hasOwner));
    if (alive.isCancelled()) {
        co_return false;
    }
    if (isReply(owned, QLatin1StringView("b")) && owned.arguments().constFirst().toBool()) {
        co_return true;
    }
    // A server the bus starts on the first notification (many desktops' way) counts as there.
    QDBusMessage listActivatable =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("ListActivatableNames"));
    const QDBusMessage activatable = co_await call(std::move(listActivatable));
    if (alive.isCancelled()) {
        co_return false;
    }
    co_return isReply(activatable, QLatin1StringView("as")) &&
        activatable.arguments().constFirst().toStringList().contains(service);
}

QCoro::Task<NotificationAuthorizationStatus> FreedesktopNotificationCenter::authorizationStatus() {
    if (!m_store.authorizationRequested) {
        co_return NotificationAuthorizationStatus::notDetermined;
    }
    // co_await binds tighter than the conditional, so the awaited bool picks the status. It is
    // asked anew each time: "denied" turns into "authorized" once a server is there.
    co_return co_await serverAvailable() ? NotificationAuthorizationStatus::authorized
                                         : NotificationAuthorizationStatus::denied;
}

// The options are not used and nobody is prompted. The request is recorded even when no server is
// found, so authorizationStatus() then says denied instead of notDetermined.
QCoro::Task<tl::expected<bool, UserNotificationError>> FreedesktopNotificationCenter::requestAuthorization(
    NotificationAuthorizationOptions) {
    if (!m_bus.isConnected()) {
        co_return tl::unexpected(noSessionBus());
    }
    if (!m_store.authorizationRequested) {
        m_store.authorizationRequested = true;
        // Not remembered on disk: asked again next launch, nothing worse.
        (void)save();
    }
    co_return co_await serverAvailable();
}

QCoro::Task<QList<PendingNotificationRequest>> FreedesktopNotificationCenter::pendingRequests() {
    const WallTime now = m_clock.wallTime();
    QList<PendingNotificationRequest> pending;
    for (const auto &stored : std::as_const(m_store.pending)) {
        const WallTime due = fromMilliseconds(stored.due);
        // The interval is the time left, at least one second: a request due in 0.2 s, or already
        // overdue, reports 1 s, while the due time beside it stays exact.
        pending.append(PendingNotificationRequest{
            requestOf(stored, std::max<Duration>(due - now, std::chrono::seconds(1))), due});
    }
    co_return pending;
}

void FreedesktopNotificationCenter::removePendingRequests(const QStringList &identifiers) {
    const auto removed = m_store.pending.removeIf(
        [&](const StoredNotificationRequest &request) { return identifiers.contains(request.id); });
    // If no identifier matched, the file and the timer are left alone.
    if (removed > 0) {
        (void)save();
        rearm();
    }
}

// An identifier appears twice if its request was shown twice under different server ids.
QCoro::Task<QStringList> FreedesktopNotificationCenter::deliveredIdentifiers() {
    QStringList identifiers;
    for (const Delivered &delivered : std::as_const(m_delivered)) {
        identifiers.append(delivered.identifier);
    }
    co_return identifiers;
}

// Closes every shown notification with a matching identifier. The entry goes at once, so the
// server's later NotificationClosed finds nothing to remove.
void FreedesktopNotificationCenter::removeDeliveredNotifications(const QStringList &identifiers) {
    for (auto it = m_delivered.begin(); it != m_delivered.end();) {
        if (!identifiers.contains(it->identifier)) {
            ++it;
            continue;
        }
        QDBusMessage close = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
        close << it.key();
        ++m_busCalls;
        // Its answer changes nothing: the notification is forgotten either way.
        m_bus.asyncCall(close, m_options.callTimeoutMilliseconds);
        it = m_delivered.erase(it);
    }
}

UserNotificationError FreedesktopNotificationCenter::noSessionBus() {
    return UserNotificationError{UserNotificationError::Kind::noServer, QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                 0, {}, QStringLiteral("There is no session bus to show notifications on.")};
}

// Stores an absolute due time, which stays meaningful after a restart. An interval below one
// second is raised: 0 at 10,000 ms gives a due time of 11,000 ms.
QCoro::Task<tl::expected<void, UserNotificationError>> FreedesktopNotificationCenter::add(NotificationRequest request) {
    if (!m_bus.isConnected()) {
        co_return tl::unexpected(noSessionBus());
    }
    const Duration interval = std::max<Duration>(request.triggerInterval, std::chrono::seconds(1));
    StoredNotificationRequest stored{request.identifier,
                                     request.title,
                                     request.body,
                                     request.threadIdentifier,
                                     std::nullopt,
                                     toMilliseconds(m_clock.wallTime() + interval)};
    // Only text travels back with a tap from this desktop.
    if (const auto route = request.userInfo.constFind(QStringLiteral("route"));
        route != request.userInfo.constEnd() && route->metaType().id() == QMetaType::QString) {
        stored.route = route->toString();
    }
    // By index: the list may share its data with a copy, see SimulatedUserNotificationCenter::add.
    qsizetype index = 0;
    // Identifiers stay unique in the list: a known one is overwritten in place, and index equals
    // size() when there is none.
    while (index < m_store.pending.size() && m_store.pending[index].id != stored.id) {
        ++index;
    }
    if (index < m_store.pending.size()) {
        m_store.pending[index] = std::move(stored);
    } else {
        m_store.pending.append(std::move(stored));
    }
    // Only queues the wake-up, so the save below is finished before the timer looks at the list.
    rearm();
    co_return save();
}

// Sends nothing and reports success for any count, so callers need no special case.
QCoro::Task<tl::expected<void, UserNotificationError>> FreedesktopNotificationCenter::setBadgeCount(int) {
    co_return tl::expected<void, UserNotificationError>{};
}

void FreedesktopNotificationCenter::actionInvoked(uint serverID, const QString &action) {
    const auto found = m_delivered.constFind(serverID);
    // The server's signals may concern notifications not shown here, or other actions.
    // responseCompleted is still emitted, so a listener waiting for the end of a tap is not left
    // hanging.
    if (action != QLatin1StringView("default") || found == m_delivered.constEnd()) {
        Q_EMIT responseCompleted();
        return;
    }
    [[maybe_unused]] const auto responding = respond(*found, action);
}

// Takes the entry by value: the server may report the notification closed while the delegate is
// still working, which removes it from m_delivered.
QCoro::Task<> FreedesktopNotificationCenter::respond(Delivered delivered, QString action) {
    const CancellationToken alive = m_lifetime.token();
    if (m_delegate) {
        // requestOf() does not read the due time, so 0 will do. The original interval is not kept
        // after showing; the delegate gets the one-second minimum.
        NotificationRequest request = requestOf(
            StoredNotificationRequest{delivered.identifier, delivered.title, delivered.body, delivered.thread,
                                      delivered.route, 0},
            std::chrono::seconds(1));
        NotificationResponse response{std::move(action), std::move(request)};
        co_await m_delegate->didReceive(std::move(response));
        if (alive.isCancelled()) {
            co_return;
        }
    }
    Q_EMIT responseCompleted();
}

// The reason is ignored, and an id that is not in the map changes nothing. After this, an action
// for the same id no longer reaches the delegate.
void FreedesktopNotificationCenter::notificationClosed(uint serverID, uint) { m_delivered.remove(serverID); }

void FreedesktopNotificationCenter::serviceOwnerChanged(const QString &, const QString &, const QString &) {
    // Another server (or none): the old one's ids and capabilities mean nothing now.
    m_bodyMarkup.reset();
    // A new server may hand out a number the old one used; a kept entry would then answer a tap
    // with the wrong request.
    m_delivered.clear();
}

} // namespace dz
