// The reminder scheduler with a recording hand-over and a manual clock: the setup ladder's keys
// and restarts, the skip rule (an unchanged plan costs nothing), what is logged before and after
// a failed hand-over, the weekly and streak groups, and two hand-overs of one group that would
// interleave at the notification center.
#include "DazEvizaServices/Reminders/ZezizReminders.h"
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

// Calls the scheduler's setup, weekly and streak methods at chosen moments and checks three
// things: what it hands over, what it stores in the user defaults and what it logs. In most tests
// a recording function stands in for the notification center and can be told to fail. Others use a
// simulated center, to see what is pending after real removals and additions. The scheduler
// remembers the last list that was accepted for a group, so the tests call it repeatedly and count
// the hand-overs: an equal list adds none, while a changed or refused one is handed over again.
struct HandOver {
    QString group;
    QList<ZezizReminder> reminders;
    bool clearsDelivered = false;
};

// Records every hand-over and answers with the next queued result (success when none is queued).
struct RecordingDeliver {
    QList<HandOver> calls;
    QList<tl::expected<void, ZezizNotificationError>> results;

    // The returned function keeps a pointer to this object, so the recorder must stay in place for
    // as long as the scheduler may call it. The coroutine never suspends, so a hand-over is
    // recorded and answered within the call.
    ZezizReminders::Deliver deliver() {
        return [this](QString group, QList<ZezizReminder> reminders,
                      bool clearsDelivered) -> QCoro::Task<tl::expected<void, ZezizNotificationError>> {
            calls.append(HandOver{group, reminders, clearsDelivered});
            if (results.isEmpty()) {
                co_return tl::expected<void, ZezizNotificationError>{};
            }
            // Results are used up in order, so one queued error makes the first hand-over fail and
            // lets the retry succeed.
            co_return results.takeFirst();
        };
    }
};

QStringList ids(const QList<ZezizReminder> &plan) {
    QStringList result;
    for (const auto &reminder : plan) {
        result.append(reminder.id);
    }
    return result;
}

Calendar utc() { return *Calendar::make(u"en_GB"_s, u"UTC"_s); }

} // namespace

class ReminderSchedulerTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // The order of these members matters. The log needs the clock, and the scheduler needs all
        // the others, so it comes last; it is then destroyed first, while the clock and recorder
        // its callbacks point to still exist. Those callbacks hold addresses within the fixture,
        // so it must not be copied or moved.
        ManualClock clock;
        test::LogRecorder log{clock};
        std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
        RecordingDeliver recording;
        ZezizReminders reminders{defaults, log.log, [this] { return clock.wallTime(); }, utc(), recording.deliver()};

        // Runs the task to its end, so a test can look at the calls, the defaults and the log
        // right after it.
        void setup(std::optional<ZezizSetupGap> gap, bool restart = false) {
            test::run(reminders.setup(gap, restart));
        }
    };

private Q_SLOTS:
    void firstSetupStoresTheLadderAndLogsFourSteps() {
        Fixture f;
        const WallTime start = f.clock.wallTime();
        QVERIFY(!f.reminders.hasSetupNudges());
        f.setup(ZezizSetupGap::accessibility);
        QCOMPARE(f.defaults->string(u"reminders.setup.gap"_s), std::optional(u"accessibility"_s));
        QCOMPARE(f.defaults->date(u"reminders.setup.since"_s), std::optional(start));
        // Reads the stored object rather than just its boolean value, so a key that was never
        // written fails the test instead of passing for false.
        const auto restarted = f.defaults->object(u"reminders.setup.restarted"_s);
        QVERIFY(restarted && restarted->type() == DefaultsValue::Type::boolean && !restarted->toBool());
        QVERIFY(f.reminders.hasSetupNudges());
        QCOMPARE(f.recording.calls.size(), 1);
        QCOMPARE(f.recording.calls[0].group, u"zeziz.setup."_s);
        QCOMPARE(f.recording.calls[0].reminders.size(), 4);
        QVERIFY(!f.recording.calls[0].clearsDelivered);
        const auto events = f.log.named(u"reminders.scheduled"_s);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].subsystem, u"reminders"_s);
        QCOMPARE(events[0].level, DiagnosticLogLevel::info);
        // The clock starts at 2026-01-01T00:00:00Z, and the dates are that moment plus 1200,
        // 86400, 259200 and 604800 seconds. Ids and dates are joined with commas in the same
        // order.
        QCOMPARE(events[0].metadata, (DiagnosticFields{
                                         {u"group"_s, u"zeziz.setup."_s},
                                         {u"count"_s, u"4"_s},
                                         {u"ids"_s, u"zeziz.setup.0,zeziz.setup.1,zeziz.setup.2,zeziz.setup.3"_s},
                                         {u"dates"_s, u"2026-01-01T00:20:00Z,2026-01-02T00:00:00Z,"
                                                      u"2026-01-04T00:00:00Z,2026-01-08T00:00:00Z"_s},
                                         {u"clearsDelivered"_s, u"false"_s},
                                     }));
    }

    // Whether a call is skipped depends on the resulting plan, not on the time that has passed.
    // After 5 minutes the four steps are still ahead with unchanged dates, so nothing is handed
    // over or logged.
    void theSkipRuleAndTheLadderMovingOn() {
        Fixture f;
        f.setup(ZezizSetupGap::accessibility);
        f.clock.advance(minutes(5));
        f.setup(ZezizSetupGap::accessibility);
        QCOMPARE(f.recording.calls.size(), 1);
        QCOMPARE(f.log.named(u"reminders.scheduled"_s).size(), 1);

        // Now 21 minutes after the start, so the step at 20 minutes has passed. The plan shrinks
        // to three reminders, differs from the accepted one and is handed over.
        f.clock.advance(minutes(16));
        f.setup(ZezizSetupGap::accessibility);
        QCOMPARE(f.recording.calls.size(), 2);
        QCOMPARE(ids(f.recording.calls[1].reminders),
                 (QStringList{u"zeziz.setup.1"_s, u"zeziz.setup.2"_s, u"zeziz.setup.3"_s}));
        QCOMPARE(f.log.named(u"reminders.scheduled"_s).size(), 2);
    }

    void aGapThatGoesAwayClearsOnce() {
        Fixture f;
        f.setup(ZezizSetupGap::accessibility);
        // Without a gap the stored keys are removed and an empty list is handed over with
        // clearsDelivered set, so reminders already shown go away too. Repeating the call below
        // does nothing, as there is no ladder left to clear.
        f.setup(std::nullopt);
        QVERIFY(f.defaults->keys().isEmpty());
        QVERIFY(!f.reminders.hasSetupNudges());
        QCOMPARE(f.recording.calls.size(), 2);
        QVERIFY(f.recording.calls[1].reminders.isEmpty());
        QVERIFY(f.recording.calls[1].clearsDelivered);
        const auto cleared = f.log.named(u"reminders.scheduled"_s).last().metadata;
        QCOMPARE(cleared.value(u"count"_s), u"0"_s);
        QCOMPARE(cleared.value(u"ids"_s), QString());
        QCOMPARE(cleared.value(u"clearsDelivered"_s), u"true"_s);
        f.setup(std::nullopt);
        QCOMPARE(f.recording.calls.size(), 2);
    }

    void anotherGapStartsANewLadder() {
        Fixture f;
        f.setup(ZezizSetupGap::accessibility);
        // After 30 hours the steps at 20 minutes and one day would have passed under the old
        // start, leaving two. Four reminders below show that the new gap got a start of its own.
        f.clock.advance(hours(30));
        f.setup(ZezizSetupGap::keyboard);
        QCOMPARE(f.defaults->string(u"reminders.setup.gap"_s), std::optional(u"keyboard"_s));
        QCOMPARE(f.defaults->date(u"reminders.setup.since"_s), std::optional(f.clock.wallTime()));
        QCOMPARE(f.recording.calls.last().reminders.size(), 4);
    }

    void aRestartHappensOncePerGap() {
        Fixture f;
        f.setup(ZezizSetupGap::accessibility);
        f.clock.advance(hours(2));
        const WallTime restartedAt = f.clock.wallTime();
        // Two hours in, step 0 has passed. The restart moves the start to now, which brings that
        // step back, and sets the restarted key.
        f.setup(ZezizSetupGap::accessibility, true);
        QCOMPARE(f.defaults->date(u"reminders.setup.since"_s), std::optional(restartedAt));
        QVERIFY(f.defaults->boolValue(u"reminders.setup.restarted"_s));
        QCOMPARE(f.recording.calls.last().reminders.size(), 4);
        f.clock.advance(hours(2));
        // The restarted key is set by now, so this request is ignored and the start stays at the
        // two-hour mark. Otherwise repeated requests could push the ladder back for ever.
        f.setup(ZezizSetupGap::accessibility, true);
        QCOMPARE(f.defaults->date(u"reminders.setup.since"_s), std::optional(restartedAt));
        // A ladder started with restart counts as restarted already.
        Fixture g;
        g.setup(ZezizSetupGap::accessibility, true);
        QVERIFY(g.defaults->boolValue(u"reminders.setup.restarted"_s));
    }

    void notAllowedIsSilentAndRetried() {
        Fixture f;
        f.recording.results.append(tl::unexpected(ZezizNotificationError(ZezizNotificationsNotAllowed{})));
        f.setup(ZezizSetupGap::accessibility);
        // The plan is logged before the hand-over, so this event is there even though the delivery
        // was refused.
        QCOMPARE(f.log.named(u"reminders.scheduled"_s).size(), 1);
        QVERIFY(f.log.named(u"reminders.delivery_failed"_s).isEmpty());
        // A refused list is not remembered as scheduled. If it were, the next call would find an
        // unchanged plan and skip it, and the reminders would never arrive.
        QVERIFY(!f.reminders.scheduled().contains(u"zeziz.setup."_s));
        // Emptied so that the check below sees the retry alone. The retry hands over the same
        // plan, which has been logged once already, and adds no event.
        f.log.clear();
        f.setup(ZezizSetupGap::accessibility);
        QCOMPARE(f.recording.calls.size(), 2);
        QVERIFY(f.log.events().isEmpty());
    }

    void anotherErrorIsLoggedOnceAndRetried() {
        Fixture f;
        // Any error other than the missing permission produces a warning, with the error's own
        // text in the error field. Only one is queued, so the second call succeeds and the group
        // then counts as scheduled.
        f.recording.results.append(tl::unexpected(ZezizNotificationError(UserNotificationError{
            UserNotificationError::Kind::platform, u"UNErrorDomain"_s, 3, {}, u"The disk is full."_s})));
        f.setup(ZezizSetupGap::accessibility);
        const auto failed = f.log.named(u"reminders.delivery_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].level, DiagnosticLogLevel::warning);
        QCOMPARE(failed[0].metadata,
                 (DiagnosticFields{{u"group"_s, u"zeziz.setup."_s},
                                   {u"ids"_s, u"zeziz.setup.0,zeziz.setup.1,zeziz.setup.2,zeziz.setup.3"_s},
                                   {u"error"_s, u"The disk is full."_s}}));
        f.log.clear();
        f.setup(ZezizSetupGap::accessibility);
        QCOMPARE(f.recording.calls.size(), 2);
        QVERIFY(f.log.events().isEmpty());
        QVERIFY(f.reminders.scheduled().contains(u"zeziz.setup."_s));
    }

    // The second call has the same counts and is skipped. The third yields the same id but a
    // different title, so the comparison with the accepted list has to cover the text and not just
    // the ids.
    void aChangedWeekTotalIsHandedOverAgain() {
        Fixture f;
        test::run(f.reminders.weekly(ZezizFixStats(0, 2, 2, 1), false));
        test::run(f.reminders.weekly(ZezizFixStats(0, 2, 2, 1), false));
        test::run(f.reminders.weekly(ZezizFixStats(0, 3, 3, 1), false));
        QCOMPARE(f.recording.calls.size(), 2);
        QCOMPARE(f.recording.calls[0].reminders[0].id, f.recording.calls[1].reminders[0].id);
        QCOMPARE(f.recording.calls[1].reminders[0].title, u"Zeziz ate 3 typos this week"_s);
    }

    void noStreakWarningRemovesAPendingOne() {
        ManualClock clock; // 2026-01-01T00:00:00Z
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        // A hand-over checks the permission before it adds anything, so the status has to be set
        // before the first call.
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        ZezizReminders reminders(std::make_shared<InMemoryUserDefaults>(), nullptr, [&] { return clock.wallTime(); },
                                 utc(), ZezizReminders::defaultDeliver(center, clock));
        test::run(reminders.streak(ZezizFixStats(0, 4, 4, 3)));
        QCOMPARE(center->pending().size(), 1);
        QCOMPARE(center->pending()[0].request.identifier, u"zeziz.streak.atRisk"_s);
        // One fix today ends the risk, so the plan is empty. Handing over the empty list is what
        // takes the pending warning out of the center.
        test::run(reminders.streak(ZezizFixStats(1, 5, 5, 3)));
        QVERIFY(center->pending().isEmpty());
    }

    void twoHandOversOfOneGroupDoNotInterleave() {
        // Each call of the center takes `delay` of virtual time. The first hand-over's calls are
        // slow, so without one hand-over per group at a time its add would land after the
        // second's, and the center would keep the older text while the scheduler holds the newer.
        ManualClock clock;
        auto center = std::make_shared<SimulatedUserNotificationCenter>(clock);
        center->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
        Duration delay = seconds(10);
        // The delay is captured by reference and read when a call of the center starts. Lowering
        // it later leaves a sleep that has already begun at 10 seconds and shortens the ones after
        // it.
        center->setBeforeEachCall([&clock, &delay]() -> QCoro::Task<> { co_await clock.sleep(delay); });
        ZezizReminders reminders(std::make_shared<InMemoryUserDefaults>(), nullptr, [&] { return clock.wallTime(); },
                                 utc(), ZezizReminders::defaultDeliver(center, clock));

        // The tasks are started without waiting for them, since running each to its end would
        // never let two overlap. The first is already inside the center when the other two are
        // made.
        auto first = reminders.weekly(ZezizFixStats(0, 2, 2, 0), false);
        delay = seconds(1);
        auto second = reminders.weekly(ZezizFixStats(0, 3, 3, 0), false);
        auto third = reminders.weekly(ZezizFixStats(0, 4, 4, 0), false);
        // Each round moves the clock one second and lets the resumed coroutines run. The two
        // hand-overs need about 10 + 3 + 4 = 17 seconds, so 60 rounds are ample, and the limit
        // keeps a stuck hand-over from hanging the test.
        for (int step = 0; step < 60 && !(first.isReady() && second.isReady() && third.isReady()); ++step) {
            clock.advance(seconds(1));
            QCoreApplication::processEvents();
        }
        QVERIFY(first.isReady() && second.isReady() && third.isReady());
        QCOMPARE(center->pending().size(), 1);
        QCOMPARE(center->pending()[0].request.title, u"Zeziz ate 4 typos this week"_s);
        QCOMPARE(reminders.scheduled().value(u"zeziz.weekly."_s).value(0).title, u"Zeziz ate 4 typos this week"_s);
        // The second list was overtaken while it waited: it never reached the center. Each
        // hand-over reads, removes, checks the permission and adds (4 calls; removing counts too).
        QCOMPARE(center->callCount(), 2 * 4);
    }

    void isoDates() {
        // The fraction is cut off, not rounded: 999 ms past midnight still prints 00:00:00. For
        // moments before 1970 the cut goes to the earlier second, so -1 ms gives 23:59:59 of the
        // day before and not 1970-01-01T00:00:00Z.
        QCOMPARE(ZezizReminders::isoDate(WallTime(milliseconds(1767571200999))), u"2026-01-05T00:00:00Z"_s);
        QCOMPARE(ZezizReminders::isoDate(WallTime(milliseconds(-1))), u"1969-12-31T23:59:59Z"_s);
    }
};

DZ_TEST_MAIN(ReminderSchedulerTest)
#include "tst_reminder_scheduler.moc"
