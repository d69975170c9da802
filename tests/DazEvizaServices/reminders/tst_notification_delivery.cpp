// Delivery and routing over the simulated notification center: replacing a group (stale ids
// removed, wanted ids replaced in place, delivered ones cleared on request, nothing added while
// notifications are not allowed), the trigger floor, the permission requests, the matcher of
// "not allowed", foreground presentation and the router's held tap.
#include "DazEvizaServices/Reminders/ZezizNotificationRouter.h"
#include "DazEvizaServices/Reminders/ZezizNotifications.h"
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

// Exercises reminder scheduling and tap routing against a simulated notification center whose
// time, permission state and failures are set by the test. Reminders pass through replace and
// become pending requests; advancing the clock and calling deliverDueRequests turns the due ones
// into delivered ones. A router installed on the center decides how they are presented and
// receives the taps. The permission state has to be set before replace, since it decides whether
// anything is added. The declarations here let the error and the status serve as test table
// columns.
Q_DECLARE_METATYPE(dz::ZezizNotificationError)
Q_DECLARE_METATYPE(dz::NotificationAuthorizationStatus)

namespace {

// The body is the same for every reminder, and the route defaults to setup, so only tests that
// care about routing name another one.
ZezizReminder reminder(const QString &id, const QString &title, WallTime date,
                       ZezizReminder::Route route = ZezizReminder::Route::setup) {
    return ZezizReminder{id, title, u"body"_s, date, route};
}

// Keeps the center's own order, so comparisons against this list also check the position of each
// request.
QStringList pendingIDs(const SimulatedUserNotificationCenter &center) {
    QStringList ids;
    for (const auto &pending : center.pending()) {
        ids.append(pending.request.identifier);
    }
    return ids;
}

// Runs the coroutine to its end and returns its result. The arguments passed by reference
// therefore stay valid for as long as the task uses them.
tl::expected<void, ZezizNotificationError> replace(const std::shared_ptr<SimulatedUserNotificationCenter> &center,
                                                   const Clock &clock, const QString &group,
                                                   const QList<ZezizReminder> &reminders, bool clearsDelivered = false) {
    return test::run(ZezizNotifications::replace(center, clock, group, reminders, clearsDelivered));
}

} // namespace

class NotificationDeliveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The third call names only setup.1. setup.0 belongs to the same group and is missing from the
    // new list, so it goes; weekly.1 belongs to another group and stays; setup.1 takes the new
    // title and date.
    void replaceKeepsWantedRemovesStaleAndLeavesOtherGroups() {
        ManualClock clock;
        const WallTime now = clock.wallTime();
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        // Provisional permission is already enough for adding requests.
        center->setAuthorizationStatus(NotificationAuthorizationStatus::provisional);
        QVERIFY(replace(center, clock, u"zeziz.setup."_s,
                        {reminder(u"zeziz.setup.0"_s, u"old"_s, now + hours(1)),
                         reminder(u"zeziz.setup.1"_s, u"old"_s, now + hours(2))}));
        QVERIFY(replace(center, clock, u"zeziz.weekly."_s, {reminder(u"zeziz.weekly.1"_s, u"w"_s, now + hours(3))}));
        QVERIFY(replace(center, clock, u"zeziz.setup."_s, {reminder(u"zeziz.setup.1"_s, u"new"_s, now + hours(5))}));
        QCOMPARE(pendingIDs(*center), (QStringList{u"zeziz.setup.1"_s, u"zeziz.weekly.1"_s}));
        // Index 0 is the point of this check: setup.1 keeps its place ahead of weekly.1. Had it
        // been removed and added again, it would come last.
        const auto &replaced = center->pending()[0];
        QCOMPARE(replaced.request.title, u"new"_s);
        // The clock has not moved since now was read, so an interval of five hours leads back to
        // exactly the reminder's date.
        QCOMPARE(replaced.dueDate, now + hours(5));
        QCOMPARE(replaced.request.threadIdentifier, u"zeziz.setup."_s);
        // The route travels as text in the user info, which is where the router reads it again
        // when the notification is tapped.
        QCOMPARE(replaced.request.userInfo, (QVariantMap{{u"route"_s, u"setup"_s}}));
    }

    void anEmptyListRemovesEvenWhenDenied_data() {
        QTest::addColumn<bool>("clearsDelivered");
        QTest::addRow("pending only") << false;
        QTest::addRow("delivered too") << true;
    }
    void anEmptyListRemovesEvenWhenDenied() {
        QFETCH(bool, clearsDelivered);
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        // One reminder is due in 10 seconds and the other in 10 hours. Advancing by a minute
        // therefore leaves one delivered and one pending, so both kinds are there to be cleared.
        QVERIFY(replace(center, clock, u"zeziz.setup."_s,
                        {reminder(u"zeziz.setup.0"_s, u"a"_s, clock.wallTime() + seconds(10)),
                         reminder(u"zeziz.setup.1"_s, u"b"_s, clock.wallTime() + hours(10))}));
        clock.advance(minutes(1));
        test::run(center->deliverDueRequests());
        QCOMPARE(center->delivered().size(), 1);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::denied);
        // Succeeds although notifications are denied, because an empty list has nothing to add.
        // With a reminder in the list the same state gives an error, as the next test shows.
        QVERIFY(replace(center, clock, u"zeziz.setup."_s, {}, clearsDelivered));
        QVERIFY(center->pending().isEmpty());
        // Pending requests go in both rows, while the delivered one goes only when the flag asks
        // for it.
        QCOMPARE(center->delivered().isEmpty(), clearsDelivered);
    }

    // Three of the five states allow adding. Not determined counts as not allowed here, just like
    // denied.
    void notAllowedStillRemovesStaleAndAddsNothing_data() {
        QTest::addColumn<NotificationAuthorizationStatus>("status");
        QTest::addColumn<bool>("adds");
        QTest::addRow("not determined") << NotificationAuthorizationStatus::notDetermined << false;
        QTest::addRow("denied") << NotificationAuthorizationStatus::denied << false;
        QTest::addRow("authorized") << NotificationAuthorizationStatus::authorized << true;
        QTest::addRow("provisional") << NotificationAuthorizationStatus::provisional << true;
        QTest::addRow("ephemeral") << NotificationAuthorizationStatus::ephemeral << true;
    }
    void notAllowedStillRemovesStaleAndAddsNothing() {
        QFETCH(NotificationAuthorizationStatus, status);
        QFETCH(bool, adds);
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        // Authorized first, whatever the row says, so that setup.0 gets in and there is something
        // stale to remove.
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        QVERIFY(replace(center, clock, u"zeziz.setup."_s, {reminder(u"zeziz.setup.0"_s, u"a"_s, clock.wallTime() + hours(1))}));
        center->setAuthorizationStatus(status);
        const auto replaced =
            replace(center, clock, u"zeziz.setup."_s, {reminder(u"zeziz.setup.2"_s, u"c"_s, clock.wallTime() + hours(1))});
        QCOMPARE(replaced.has_value(), adds);
        if (!adds) {
            QVERIFY(std::holds_alternative<ZezizNotificationsNotAllowed>(replaced.error()));
        }
        // The removal comes before the permission check takes effect: setup.0 is gone even in the
        // rows where the call returns an error. So an error does not mean that nothing has
        // changed.
        QCOMPARE(pendingIDs(*center), adds ? QStringList{u"zeziz.setup.2"_s} : QStringList{});
    }

    void theFirstFailingAddEndsTheList() {
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        const UserNotificationError failure{UserNotificationError::Kind::platform, u"UNErrorDomain"_s, 9, {}, u"full"_s};
        // The index counts from 0, so the second add fails. setup.0 is already in and stays there,
        // and setup.2 is never tried: nothing is rolled back and nothing after the failure is
        // added.
        center->failAdd(1, failure);
        const WallTime later = clock.wallTime() + hours(1);
        const auto replaced = replace(center, clock, u"zeziz.setup."_s,
                                      {reminder(u"zeziz.setup.0"_s, u"a"_s, later), reminder(u"zeziz.setup.1"_s, u"b"_s, later),
                                       reminder(u"zeziz.setup.2"_s, u"c"_s, later)});
        QVERIFY(!replaced);
        // The center's own error comes through unchanged as one alternative of the variant, next
        // to the "not allowed" type.
        QCOMPARE(std::get<UserNotificationError>(replaced.error()), failure);
        QCOMPARE(pendingIDs(*center), QStringList{u"zeziz.setup.0"_s});
    }

    // The interval is the time from now to the reminder's date, raised to 1000 ms when it is
    // shorter. A date 5 seconds in the past gives 1000, and 1500 stays 1500, so there is no
    // rounding to whole seconds.
    void triggerIntervalIsAtLeastOneSecond_data() {
        QTest::addColumn<qint64>("millisecondsAhead");
        QTest::addColumn<qint64>("expectedMilliseconds");
        QTest::addRow("in the past") << qint64(-5000) << qint64(1000);
        QTest::addRow("now") << qint64(0) << qint64(1000);
        QTest::addRow("one second ahead") << qint64(1000) << qint64(1000);
        QTest::addRow("a second and a half ahead") << qint64(1500) << qint64(1500);
    }
    void triggerIntervalIsAtLeastOneSecond() {
        QFETCH(qint64, millisecondsAhead);
        QFETCH(qint64, expectedMilliseconds);
        // Building a request needs neither a center nor a running clock; the current time is
        // passed in as a value.
        const WallTime now = ManualClock::defaultStart();
        const auto request =
            ZezizNotifications::request(reminder(u"zeziz.weekly.1"_s, u"t"_s, now + milliseconds(millisecondsAhead),
                                                 ZezizReminder::Route::wrapped),
                                        u"zeziz.weekly."_s, now);
        QCOMPARE(request.triggerInterval, Duration(milliseconds(expectedMilliseconds)));
        QCOMPARE(request.userInfo.value(u"route"_s), QVariant(u"wrapped"_s));
    }

    // The asks column says whether the center is asked at all, and answer is what the call
    // returns. Provisional permission satisfies a provisional request without asking, but a full
    // request asks again. Denied and ephemeral are never asked and return false, although replace
    // does add requests in the ephemeral state.
    void permissionRequests_data() {
        QTest::addColumn<NotificationAuthorizationStatus>("before");
        QTest::addColumn<bool>("provisional");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("answer");
        QTest::addRow("not determined, provisional") << NotificationAuthorizationStatus::notDetermined << true << true << true;
        QTest::addRow("not determined, full") << NotificationAuthorizationStatus::notDetermined << false << true << true;
        QTest::addRow("provisional asked again") << NotificationAuthorizationStatus::provisional << true << false << true;
        QTest::addRow("provisional upgraded") << NotificationAuthorizationStatus::provisional << false << true << true;
        QTest::addRow("denied") << NotificationAuthorizationStatus::denied << false << false << false;
        QTest::addRow("ephemeral") << NotificationAuthorizationStatus::ephemeral << true << false << false;
        QTest::addRow("authorized") << NotificationAuthorizationStatus::authorized << false << false << true;
    }
    void permissionRequests() {
        QFETCH(NotificationAuthorizationStatus, before);
        QFETCH(bool, provisional);
        QFETCH(bool, asks);
        QFETCH(bool, answer);
        ManualClock clock;
        test::LogRecorder log(clock);
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(before);
        QCOMPARE(test::run(ZezizNotifications::requestAuthorization(center, provisional, log.log)), answer);
        // No request and no log entry may appear when the current status already settles the
        // answer.
        QCOMPARE(center->authorizationRequests().size(), asks ? 1 : 0);
        const auto events = log.named(u"authorization.requested"_s);
        QCOMPARE(events.size(), asks ? 1 : 0);
        if (asks) {
            QCOMPARE(center->authorizationRequests()[0].provisional, provisional);
            // previousStatus is the enum's number as it was before asking, since a grant can
            // change the status. granted is fixed to true because each row that asks is also
            // granted.
            QCOMPARE(events[0].metadata, (DiagnosticFields{{u"provisional"_s, provisional ? u"true"_s : u"false"_s},
                                                           {u"previousStatus"_s, QString::number(int(before))},
                                                           {u"granted"_s, u"true"_s}}));
        }
    }

    void aFailedPermissionRequestIsNotGranted() {
        ManualClock clock;
        test::LogRecorder log(clock);
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        // The center now answers the request with an error instead of a yes or no. The caller gets
        // false, and the attempt is still logged, with granted set to false.
        center->setAuthorizationFailure(UserNotificationError{});
        QVERIFY(!test::run(ZezizNotifications::requestAuthorization(center, true, log.log)));
        // value(0) gives an empty event when nothing was logged, so a missing entry fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(log.named(u"authorization.requested"_s).value(0).metadata.value(u"granted"_s), u"false"_s);
    }

    // An error matches when it is our own type, when the desktop has no notification server, or
    // when it lies in UNErrorDomain and either has code 1 or names the denied status in its user
    // info.
    void notAllowedMatcher_data() {
        QTest::addColumn<ZezizNotificationError>("error");
        QTest::addColumn<bool>("matches");
        const auto platform = [](QString domain, qint64 code, QVariantMap info = {}) {
            return ZezizNotificationError(
                UserNotificationError{UserNotificationError::Kind::platform, std::move(domain), code, std::move(info), {}});
        };
        QTest::addRow("our own error") << ZezizNotificationError(ZezizNotificationsNotAllowed{}) << true;
        // Matched by its kind alone: the code is 0 and the domain is another one.
        QTest::addRow("the desktop has no server")
            << ZezizNotificationError(UserNotificationError{UserNotificationError::Kind::noServer, u"org.freedesktop.DBus.Error.ServiceUnknown"_s, 0, {}, {}})
            << true;
        QTest::addRow("code 1") << platform(u"UNErrorDomain"_s, 1) << true;
        // The rows with code 7 leave the decision to the status entry, since 7 does not match by
        // itself, as the "no status" row shows.
        QTest::addRow("status number 1") << platform(u"UNErrorDomain"_s, 7, {{u"UNAuthorizationStatus"_s, 1}}) << true;
        // The textual status is compared without regard to case.
        QTest::addRow("status DeNiEd") << platform(u"UNErrorDomain"_s, 7, {{u"UNAuthorizationStatus"_s, u"DeNiEd"_s}}) << true;
        QTest::addRow("status number 2") << platform(u"UNErrorDomain"_s, 7, {{u"UNAuthorizationStatus"_s, 2}}) << false;
        // QVariant would convert true to 1, the number of the denied status, so the matcher has to
        // look at the stored type before it reads a number.
        QTest::addRow("status of another type") << platform(u"UNErrorDomain"_s, 7, {{u"UNAuthorizationStatus"_s, true}}) << false;
        QTest::addRow("no status") << platform(u"UNErrorDomain"_s, 7) << false;
        // Code 1 means "not allowed" only within UNErrorDomain; in another domain the same number
        // is a different error.
        QTest::addRow("code 1 of another domain") << platform(u"NSCocoaErrorDomain"_s, 1) << false;
    }
    void notAllowedMatcher() {
        QFETCH(ZezizNotificationError, error);
        QFETCH(bool, matches);
        QCOMPARE(ZezizNotificationsNotAllowed::matches(error), matches);
    }

    void foregroundPresentation() {
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        // With the application active, the center asks the installed router how to present each
        // delivery.
        center->setApplicationActive(true);
        ZezizNotificationRouter router;
        router.install(center);
        // The date is now, and the trigger floor turns that into one second, so the clock must
        // advance by a full second before the request is due.
        QVERIFY(replace(center, clock, u"zeziz.weekly."_s, {reminder(u"zeziz.weekly.1"_s, u"a"_s, clock.wallTime())}));
        clock.advance(seconds(1));
        test::run(center->deliverDueRequests());
        router.setPresentsInForeground(false);
        QVERIFY(replace(center, clock, u"zeziz.weekly."_s, {reminder(u"zeziz.weekly.2"_s, u"b"_s, clock.wallTime())}));
        clock.advance(seconds(1));
        test::run(center->deliverDueRequests());
        // One entry per delivery, in order. By default a foreground notification shows a banner,
        // goes to the list and plays a sound; after setPresentsInForeground(false) it only goes to
        // the list.
        QCOMPARE(center->presentations(),
                 (QList<NotificationPresentation>{NotificationPresentation::banner | NotificationPresentation::list |
                                                      NotificationPresentation::sound,
                                                  NotificationPresentation::list}));
    }

    void tapsBeforeOpenAreHeldOnce() {
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        ZezizNotificationRouter router;
        router.install(center);
        QVERIFY(replace(center, clock, u"zeziz.setup."_s, {reminder(u"zeziz.setup.0"_s, u"a"_s, clock.wallTime() + hours(1))}));
        QVERIFY(replace(center, clock, u"zeziz.weekly."_s,
                        {reminder(u"zeziz.weekly.1"_s, u"w"_s, clock.wallTime() + hours(1), ZezizReminder::Route::wrapped)}));
        // The simulated center accepts a tap on a request that is still pending, so there is no
        // need to deliver it first.
        QVERIFY(test::run(center->tap(u"zeziz.setup.0"_s)));
        // The router holds a single tap. This second one takes the place of the first, so setup is
        // never opened for it.
        QVERIFY(test::run(center->tap(u"zeziz.weekly.1"_s)));
        QList<ZezizReminder::Route> opened;
        router.setOpen([&](ZezizReminder::Route route) { opened.append(route); });
        // Setting the handler passes on the held tap at once, within setOpen itself.
        QCOMPARE(opened, QList<ZezizReminder::Route>{ZezizReminder::Route::wrapped});
        // The held tap was used up by the first handler, so setting another one opens nothing and
        // the count stays at 1.
        router.setOpen([&](ZezizReminder::Route route) { opened.append(route); });
        QCOMPARE(opened.size(), 1);
        // With a handler set, a tap goes straight to it.
        QVERIFY(test::run(center->tap(u"zeziz.setup.0"_s)));
        QCOMPARE(opened, (QList<ZezizReminder::Route>{ZezizReminder::Route::wrapped, ZezizReminder::Route::setup}));
        // Three taps, three completed responses. The tap that was replaced while held is completed
        // too, so completion does not wait for a handler.
        QCOMPARE(center->completedResponses(), 3);
    }

    // Each row fails at a different step: no entry, an entry that is no string, a string that
    // names no route, and one in upper case.
    void unusablePayloadsDoNothing_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addRow("no route") << QVariantMap{};
        QTest::addRow("a number") << QVariantMap{{u"route"_s, 1}};
        QTest::addRow("not a route") << QVariantMap{{u"route"_s, u"settings"_s}};
        QTest::addRow("another case") << QVariantMap{{u"route"_s, u"HOME"_s}};
    }
    void unusablePayloadsDoNothing() {
        QFETCH(QVariantMap, userInfo);
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        ZezizNotificationRouter router;
        router.install(center);
        // Named: g++ 12 destroys a braced argument of a coroutine twice.
        const NotificationRequest tapped{u"x"_s, {}, {}, {}, userInfo, seconds(1)};
        // Tapped once before a handler exists and once after. If the first tap were held, setOpen
        // would deliver it and the count would not be 0.
        test::run(center->tapRequest(tapped));
        int opened = 0;
        router.setOpen([&](ZezizReminder::Route) { ++opened; });
        test::run(center->tapRequest(tapped));
        QCOMPARE(opened, 0);
        // Both responses are completed although neither opened anything; a payload that cannot be
        // used must not leave the center waiting.
        QCOMPARE(center->completedResponses(), 2);
    }

    void theBadgeIsSet() {
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        test::run(ZezizNotifications::setBadge(center, 3));
        QCOMPARE(center->badgeCount(), 3);
    }
};

DZ_TEST_MAIN(NotificationDeliveryTest)
#include "tst_notification_delivery.moc"
