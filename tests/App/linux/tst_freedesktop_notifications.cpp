// test-needs: desktop
// The real desktop's notification center against dunst on the headless desktop's display, on a
// bus of the test's own (the fixture's bus can start dunst by itself, so "no server" could not be
// shown there): the notification center contract, the reminders' hand-over and tap routing over
// it, no server, the file of pending requests across two centers, a broken or linked file, the
// overdue rule at launch, the timer after a sleep and a wall-clock jump, and a stand-in server
// that answers wrongly or a client that fakes a tap.
#include "DazEvizaServices/Reminders/ZezizNotificationRouter.h"
#include "DazEvizaServices/Reminders/ZezizNotifications.h"
#include "DazEvizaCore/Files/FileIO.h"
#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "Platform/Simulated/SimulatedSleepMonitor.h"
#include "support/TestMain.h"
#include "support/contracts/UserNotificationCenterContract.h"
#include "support/desktop/PrivateBusDunst.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

// A stand-in server that answers Notify with a text instead of an id.
class WrongServer final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Each call is answered by hand: a capability list naming only body, a text for Notify, and
    // UnknownMethod for everything else, so no caller is left waiting for its timeout.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.member() == u"GetCapabilities"_s) {
            connection.send(message.createReply(QVariant(QStringList{u"body"_s})));
        } else if (message.member() == u"Notify"_s) {
            // Counted before the reply goes out, so a test can tell that the call arrived even
            // when the center makes nothing of the answer.
            ++notifies;
            // This is a well-formed method return whose argument has the wrong type, not a D-Bus
            // error, so it exercises the center's check of the reply's contents.
            connection.send(message.createReply(QVariant(u"not an id"_s)));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, {}));
        }
        // True tells Qt the message is dealt with; false would make Qt send an error reply of its
        // own.
        return true;
    }
    int notifies = 0;
};

// Only the store path is set and the other options keep their defaults. Two centers given the same
// path see the same requests, so a test that wants a clean start must pass a path of its own.
FreedesktopNotificationCenter::Options optionsAt(const QString &storePath) {
    FreedesktopNotificationCenter::Options options;
    options.storePath = storePath;
    return options;
}

// The delay counts from the center's clock at the moment of add: hours(4) at wall time T is
// pending with the due date T + 4 h. The route in the user info is setup for each request built
// here.
NotificationRequest request(const QString &id, const QString &thread, Duration after) {
    return NotificationRequest{id, u"Title"_s, u"Body"_s, thread, {{u"route"_s, u"setup"_s}}, after};
}

// Keeps the order in which the center lists its requests, so comparing the result with a list
// checks order as well as membership.
QStringList pendingIDs(FreedesktopNotificationCenter &center) {
    QStringList ids;
    for (const auto &pending : test::run(center.pendingRequests())) {
        ids.append(pending.request.identifier);
    }
    return ids;
}

using test::Dunst;
using test::PrivateBus;

// Every test of this file shares one bus and one dunst.
PrivateBus *sharedBus = nullptr;
// Points to an object local to main, like sharedBus. Both are set before the tests run and stay
// valid until qExec returns.
Dunst *sharedDunst = nullptr;

} // namespace

// The inherited contract gets its centers from the factory passed to the base class; the slots
// below add what is particular to D-Bus, the store file and the timer.
class FreedesktopNotificationsTest : public test::UserNotificationCenterContract {
    Q_OBJECT
public:
    // The factory reads m_dir and m_centers, which are initialised after the base class, so the
    // base may keep the lambda but must not call it from its own constructor.
    FreedesktopNotificationsTest()
        : UserNotificationCenterContract([this] {
              // Taps address a notification by its position in dunst, so one left on display by an
              // earlier test could take the tap meant for this one.
              sharedDunst->control({u"close-all"_s});
              test::UserNotificationCenterUnderTest under;
              // The center is handed the clock by dereference and follows later advances of it, so
              // the returned struct keeps the clock alive beside the center.
              under.clock = std::make_shared<ManualClock>();
              // The counter gives each center a file of its own, contract-1.json, then
              // contract-2.json, so no pending request or authorization carries over from one
              // contract test to the next.
              auto center = std::make_shared<FreedesktopNotificationCenter>(
                  sharedBus->bus(), *under.clock, nullptr, optionsAt(m_dir.path() + u"/contract-%1.json"_s.arg(++m_centers)));
              under.center = center;
              under.waitUntilShown = [center](const QString &identifier) {
                  return test::settleUntil([&] { return test::run(center->deliveredIdentifiers()).contains(identifier); });
              };
              // The identifier is ignored, because dunst is told to invoke the notification at
              // position 0. The tap is therefore right only while the wanted notification is the
              // first one on display. The spy exists before the action is sent, so a quick
              // response is counted too.
              under.tap = [center](const QString &) {
                  QSignalSpy completed(center.get(), &FreedesktopNotificationCenter::responseCompleted);
                  return sharedDunst->control({u"action"_s, u"0"_s}) &&
                         test::settleUntil([&] { return completed.size() == 1; });
              };
              return under;
          }) {}

private:
    // Shared by the tests of this class, so each one needs a distinct file name in it. The folder
    // is removed with the test object.
    QTemporaryDir m_dir;
    int m_centers = 0;

private Q_SLOTS:
    // When this fails, Qt Test skips the remaining test functions, so an unreachable dunst shows
    // up as one failure here and not as a timeout in each test.
    void initTestCase() { QVERIFY(sharedDunst->control({u"close-all"_s})); }

    // Follows one reminder all the way: replace stores it, the clock brings it due, dunst shows
    // it, the action comes back over the bus to the center, and the router turns the stored route
    // into a call of the open handler.
    void aTapThroughDunstReachesOpenWithTheRoute() {
        sharedDunst->control({u"close-all"_s});
        ManualClock clock;
        auto center = std::make_shared<FreedesktopNotificationCenter>(sharedBus->bus(), clock, nullptr,
                                                                      optionsAt(m_dir.path() + u"/tap.json"_s));
        ZezizNotificationRouter router;
        router.install(center);
        QList<ZezizReminder::Route> opened;
        router.setOpen([&](ZezizReminder::Route route) { opened.append(route); });
        QVERIFY(test::run(ZezizNotifications::requestAuthorization(center, true, nullptr)));
        // The identifier starts with the prefix given to replace below, which is what ties the
        // reminder to its group. It is due in 10 s, and the later advance of 11 s takes the clock
        // past that.
        const ZezizReminder recap{u"zeziz.weekly.1767571200"_s, u"Zeziz ate 4 typos this week"_s,
                                  u"Tap to see the typo you made the most."_s, clock.wallTime() + seconds(10),
                                  ZezizReminder::Route::wrapped};
        QVERIFY(test::run(ZezizNotifications::replace(center, clock, u"zeziz.weekly."_s, {recap}, false)));
        QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::requestShown);
        clock.advance(seconds(11));
        QVERIFY(test::settleUntil([&] { return shown.size() == 1; }));
        // The signal's second argument is the id the server gave. A server never hands out 0, and
        // the center reports 0 when it got no usable id.
        QVERIFY(shown[0][1].toUInt() != 0);
        QVERIFY(sharedDunst->control({u"action"_s, u"0"_s}));
        QVERIFY(test::settleUntil([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened, QList<ZezizReminder::Route>{ZezizReminder::Route::wrapped});
        // A notification the server closes is forgotten.
        QVERIFY(!center->deliveredServerIDs().isEmpty());
        QVERIFY(sharedDunst->control({u"close-all"_s}));
        // The closing is reported by a signal from dunst that arrives through the event loop,
        // after the control command has returned, so the list has to be polled.
        QVERIFY(test::settleUntil([&] { return center->deliveredServerIDs().isEmpty(); }));
    }

    // The bus runs but nobody owns the notification service on it. Adding a request still
    // succeeds, while asking for permission gives a plain false and not an error. Replace then
    // removes the old zeziz.setup.0, fails with the not-allowed error and leaves zeziz.setup.1
    // unplanned, so the pending list ends up empty.
    void withoutAServerNothingIsAllowedButStaleRequestsGo() {
        PrivateBus empty(u"dz-notifications-empty"_s);
        QVERIFY(empty.start());
        ManualClock clock;
        auto center = std::make_shared<FreedesktopNotificationCenter>(empty.bus(), clock, nullptr,
                                                                      optionsAt(m_dir.path() + u"/empty.json"_s));
        QVERIFY(test::run(center->add(request(u"zeziz.setup.0"_s, u"zeziz.setup."_s, hours(1)))));
        const auto answer = test::run(center->requestAuthorization({true}));
        QVERIFY(answer.has_value());
        QVERIFY(!*answer);
        QCOMPARE(test::run(center->authorizationStatus()), NotificationAuthorizationStatus::denied);
        const ZezizReminder nudge{u"zeziz.setup.1"_s, u"t"_s, u"b"_s, clock.wallTime() + hours(2), ZezizReminder::Route::setup};
        const auto replaced = test::run(ZezizNotifications::replace(center, clock, u"zeziz.setup."_s, {nudge}, false));
        QVERIFY(!replaced);
        QVERIFY(ZezizNotificationsNotAllowed::matches(replaced.error()));
        QVERIFY(pendingIDs(*center).isEmpty());
    }

    void theFileOutlivesTheCenter() {
        // The kept folder does not exist yet, so the center also has to create the parent folder
        // of its store.
        const QString path = m_dir.path() + u"/kept/notifications.json"_s;
        ManualClock clock;
        {
            // The inner block destroys this center before the second one opens the path, so what
            // the second one knows can come only from the file.
            FreedesktopNotificationCenter first(sharedBus->bus(), clock, nullptr, optionsAt(path));
            QVERIFY(test::run(first.requestAuthorization({true})).value_or(false));
            QVERIFY(test::run(first.add(request(u"zeziz.setup.2"_s, u"zeziz.setup."_s, hours(3)))));
            QVERIFY(test::run(first.add(request(u"zeziz.weekly.9"_s, u"zeziz.weekly."_s, hours(4)))));
        }
        // 0600: the user's bits only (the owner's bits repeat them).
        QCOMPARE(QFileInfo(path).permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
        FreedesktopNotificationCenter second(sharedBus->bus(), clock, nullptr, optionsAt(path));
        // The second center was never asked for authorization; it learns from the file that the
        // question was already put.
        QCOMPARE(test::run(second.authorizationStatus()), NotificationAuthorizationStatus::authorized);
        const auto pending = test::run(second.pendingRequests());
        QCOMPARE(pending.size(), 2);
        // The stored form holds a due time and no delay. The manual clock stands still between the
        // two centers, so the delay comes back as the full three hours.
        QCOMPARE(pending[0].request, request(u"zeziz.setup.2"_s, u"zeziz.setup."_s, hours(3)));
        QCOMPARE(pending[1].dueDate, clock.wallTime() + hours(4));
    }

    void aBrokenOrLinkedFileStartsEmpty_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addRow("not JSON") << QByteArray("{\"version\":1,");
        // Apart from its version this file is well formed and says authorization was requested, so
        // a center that ignored the version would not report notDetermined.
        QTest::addRow("another version") << QByteArray(R"({"version":2,"authorizationRequested":true,"pending":[]})");
        QTest::addRow("a due date with a fraction")
            << QByteArray(R"({"version":1,"authorizationRequested":true,"pending":[{"id":"a","title":"","body":"","thread":"","due":1.5}]})");
        // Both entries are valid alone; the repeated id makes the whole file unusable, and neither
        // entry is kept.
        QTest::addRow("one id twice")
            << QByteArray(R"({"version":1,"authorizationRequested":true,"pending":[{"id":"a","title":"","body":"","thread":"","due":1},)"
                          R"({"id":"a","title":"","body":"","thread":"","due":2}]})");
    }
    void aBrokenOrLinkedFileStartsEmpty() {
        QFETCH(QByteArray, contents);
        // A fresh folder for each row, since every row leaves an .unreadable file behind that
        // would collide with the next one.
        QTemporaryDir dir;
        const QString path = dir.path() + u"/notifications.json"_s;
        QVERIFY(writeFileAtomically(path, contents));
        ManualClock clock;
        FreedesktopNotificationCenter center(sharedBus->bus(), clock, nullptr, optionsAt(path));
        QCOMPARE(test::run(center.authorizationStatus()), NotificationAuthorizationStatus::notDetermined);
        QVERIFY(pendingIDs(center).isEmpty());
        // The rejected file is moved aside byte for byte, so its contents are not lost and the
        // original path is free for a new store.
        QCOMPARE(readWholeFile(path + u".unreadable"_s).value_or(QByteArray()), contents);
        QVERIFY(!QFileInfo::exists(path));
    }

    void aLinkIsNeitherReadNorWrittenThrough() {
        QTemporaryDir dir;
        const QString target = dir.path() + u"/elsewhere.json"_s;
        // The due time, in milliseconds since 1970, lies thousands of years ahead. If the link
        // were followed, the request would show up as pending and could not vanish from the list
        // as overdue.
        const QByteArray valid =
            R"({"version":1,"authorizationRequested":true,"pending":[{"id":"x","title":"","body":"","thread":"","due":99999999999999}]})";
        QVERIFY(writeFileAtomically(target, valid));
        const QString path = dir.path() + u"/notifications.json"_s;
        QVERIFY(QFile::link(target, path));
        ManualClock clock;
        FreedesktopNotificationCenter center(sharedBus->bus(), clock, nullptr, optionsAt(path));
        QVERIFY(pendingIDs(center).isEmpty());
        // Adding makes the center write its store, which has to put a regular file in place of the
        // link and leave the target's bytes as they were.
        QVERIFY(test::run(center.add(request(u"zeziz.setup.0"_s, u"zeziz.setup."_s, hours(1)))));
        QCOMPARE(readWholeFile(target).value_or(QByteArray()), valid);
        QVERIFY(!QFileInfo(path).isSymLink());
    }

    void overdueRequestsAtLaunch() {
        sharedDunst->control({u"close-all"_s});
        ManualClock clock;
        const qint64 now = duration_cast<milliseconds>(clock.wallTime().time_since_epoch()).count();
        const auto stored = [&](const char *id, const char *thread, qint64 dueFromNow) {
            return StoredNotificationRequest{QString::fromLatin1(id), u"Title"_s, u"Body"_s, QString::fromLatin1(thread),
                                             u"setup"_s, now + dueFromNow};
        };
        NotificationStoreContents contents;
        contents.authorizationRequested = true;
        // Of the setup group, due 2 h and 1 h ago, only setup.1 is shown. weekly.1 is exactly 24 h
        // late and still counts; the streak request is one second later than that and is dropped
        // unseen. setup.2 lies an hour ahead and stays pending.
        contents.pending = {stored("zeziz.setup.0", "zeziz.setup.", -7'200'000),
                            stored("zeziz.setup.1", "zeziz.setup.", -3'600'000),
                            stored("zeziz.weekly.1", "zeziz.weekly.", -24 * 3'600'000),
                            stored("zeziz.streak.atRisk", "zeziz.streak.", -24 * 3'600'000 - 1000),
                            stored("zeziz.setup.2", "zeziz.setup.", 3'600'000)};
        const QString path = m_dir.path() + u"/overdue.json"_s;
        QVERIFY(writeFileAtomically(path, *contents.encode()));
        FreedesktopNotificationCenter center(sharedBus->bus(), clock, nullptr, optionsAt(path));
        // The spy can be attached only after construction, so this relies on the center showing
        // overdue requests from the event loop and not inside its constructor.
        QSignalSpy shown(&center, &FreedesktopNotificationCenter::requestShown);
        // Per group the newest, if it came due at most a day ago; the oldest first.
        QVERIFY(test::settleUntil([&] { return shown.size() == 2; }));
        // The wait above ends at the second signal; this extra time lets a wrongly shown third one
        // arrive before the count is checked.
        test::settleDesktop(300);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0][0].toString(), u"zeziz.weekly.1"_s);
        QCOMPARE(shown[1][0].toString(), u"zeziz.setup.1"_s);
        QCOMPARE(pendingIDs(center), QStringList{u"zeziz.setup.2"_s});
        // What was due is gone from the file too.
        FreedesktopNotificationCenter again(sharedBus->bus(), clock, nullptr, optionsAt(path));
        QCOMPARE(pendingIDs(again), QStringList{u"zeziz.setup.2"_s});
    }

    void theTimerFollowsSleepAndWallClock() {
        sharedDunst->control({u"close-all"_s});
        ManualClock clock;
        auto monitor = std::make_shared<SimulatedSleepMonitor>();
        FreedesktopNotificationCenter center(sharedBus->bus(), clock, monitor, optionsAt(m_dir.path() + u"/timer.json"_s));
        QVERIFY(test::run(center.requestAuthorization({false})).value_or(false));
        QSignalSpy shown(&center, &FreedesktopNotificationCenter::requestShown);
        QVERIFY(test::run(center.add(request(u"zeziz.setup.0"_s, u"zeziz.setup."_s, hours(1)))));
        test::settleDesktop(50);
        // The machine sleeps past the due date: no monotonic time passes, the wake re-arms.
        clock.suspend(hours(2));
        test::settleDesktop(100);
        // The center's timer runs on monotonic time, which stood still during the sleep, so the
        // passed due date goes unnoticed until the wake is posted.
        QCOMPARE(shown.size(), 0);
        monitor->postDidWake();
        QVERIFY(test::settleUntil([&] { return shown.size() == 1; }));

        // The wall clock is set forward: seen within the re-check interval, not before.
        QVERIFY(test::run(center.add(request(u"zeziz.setup.1"_s, u"zeziz.setup."_s, hours(1)))));
        test::settleDesktop(50);
        // Moves the wall clock alone, so the timer already armed for an hour does not fire because
        // of it.
        clock.setWallTime(clock.wallTime() + hours(2));
        clock.advance(seconds(30));
        test::settleDesktop(100);
        QCOMPARE(shown.size(), 1);
        // The two steps bracket the re-check interval: nothing after 30 s of monotonic time, the
        // notification by 60 s.
        clock.advance(seconds(30));
        QVERIFY(test::settleUntil([&] { return shown.size() == 2; }));
    }

    void wrongAnswersAndFakedTaps() {
        PrivateBus bus(u"dz-notifications-wrong"_s);
        QVERIFY(bus.start());
        QDBusConnection serverSide = QDBusConnection::connectToBus(bus.address(), u"dz-wrong-server"_s);
        WrongServer server;
        // The object is registered before the service name is claimed, so a caller that finds the
        // name also finds something answering at the path.
        QVERIFY(serverSide.registerVirtualObject(FreedesktopNotificationCenter::path, &server));
        QVERIFY(serverSide.interface()->registerService(FreedesktopNotificationCenter::service).isValid());
        ManualClock clock;
        FreedesktopNotificationCenter center(bus.bus(), clock, nullptr, optionsAt(m_dir.path() + u"/wrong.json"_s));
        QVERIFY(test::run(center.requestAuthorization({false})).value_or(false));
        QSignalSpy shown(&center, &FreedesktopNotificationCenter::requestShown);
        QVERIFY(test::run(center.add(request(u"zeziz.setup.0"_s, u"zeziz.setup."_s, seconds(1)))));
        clock.advance(seconds(2));
        QVERIFY(test::settleUntil([&] { return shown.size() == 1; }));
        // A reply without a usable id still ends the request: it is signalled with id 0, is not
        // sent again, and is not listed as delivered.
        QCOMPARE(shown[0][1].toUInt(), 0u);
        QCOMPARE(server.notifies, 1);
        QVERIFY(test::run(center.deliveredIdentifiers()).isEmpty());

        // A tap for a notification id signalled by a client that is not the server is not heard.
        QSignalSpy completed(&center, &FreedesktopNotificationCenter::responseCompleted);
        // A connection of its own has a different unique bus name from the one that owns the
        // notification service, which is how the sender can be told apart.
        const QDBusConnection faker = QDBusConnection::connectToBus(bus.address(), u"dz-faker"_s);
        QDBusMessage fake = QDBusMessage::createSignal(FreedesktopNotificationCenter::path,
                                                       FreedesktopNotificationCenter::interface, u"ActionInvoked"_s);
        fake << 1u << u"default"_s;
        QVERIFY(faker.send(fake));
        // Nothing can be waited for when the expected result is silence, so the signal gets a
        // fixed time to arrive.
        test::settleDesktop(300);
        QCOMPARE(completed.size(), 0);
        QDBusConnection::disconnectFromBus(u"dz-faker"_s);
        QDBusConnection::disconnectFromBus(u"dz-wrong-server"_s);
    }

    void pureRules() {
        QCOMPARE(FreedesktopNotificationCenter::escapedMarkup(u"a < b & c > d 🐹"_s), u"a &lt; b &amp; c &gt; d 🐹"_s);
        const WallTime now = ManualClock::defaultStart();
        const qint64 ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
        const auto due = [&](const char *id, const char *thread, qint64 ago) {
            return StoredNotificationRequest{QString::fromLatin1(id), {}, {}, QString::fromLatin1(thread), {}, ms - ago};
        };
        // a0 loses to the newer a1 of its thread. b0 is exactly 24 h old (86,400,000 ms) and
        // stays; c0 is one millisecond older and goes. The result is ordered by due time, oldest
        // first, so b0 comes before a1.
        const auto shown = FreedesktopNotificationCenter::shownOfDue(
            {due("a0", "a", 5000), due("a1", "a", 1000), due("b0", "b", 86'400'000), due("c0", "c", 86'400'001)}, now,
            hours(24));
        QStringList ids;
        for (const auto &request : shown) {
            ids.append(request.id);
        }
        QCOMPARE(ids, (QStringList{u"b0"_s, u"a1"_s}));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    // Called before the application object is created, so that object starts with the desktop's
    // settings in place. The result is checked only later, once the application is ready.
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        // A missing desktop, tool or server ends in a non-zero exit, so it counts as a failure and
        // not as a quiet pass.
        return 1;
    }
    if (QStandardPaths::findExecutable(u"dunst"_s).isEmpty() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
        qWarning("dunst and dbus-daemon are needed (scripts/packages.txt)");
        return 1;
    }
    PrivateBus bus(u"dz-notifications"_s);
    if (!bus.start()) {
        qWarning("the test's own bus did not start");
        return 1;
    }
    // Declared after the bus it runs on, so it is destroyed first and stops while its bus still
    // exists.
    Dunst dunst(bus);
    if (!dunst.start()) {
        qWarning("dunst did not start");
        return 1;
    }
    sharedBus = &bus;
    sharedDunst = &dunst;
    FreedesktopNotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_freedesktop_notifications.moc"
