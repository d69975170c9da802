// The scheduler's one-hand-over-per-group lane when its owner goes away in the middle: a
// hand-over suspended in the center, a newer call waiting behind it, then the scheduler is
// destroyed; the center answers afterwards. Nothing may be touched, nothing leaks, and a wall
// clock set back keeps the ladder's stored start.
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaServices/Reminders/ZezizReminders.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>

#include <memory>

using dz::ZezizReminder;
using dz::ZezizReminders;

namespace {

using Result = tl::expected<void, dz::ZezizNotificationError>;

struct SuspendingCenter {
    struct Call {
        QString group;
        QList<ZezizReminder> reminders;
        dz::OneShot<bool> answer;
    };
    QList<std::shared_ptr<Call>> calls;

    ZezizReminders::Deliver deliver() {
        return [this](QString group, QList<ZezizReminder> reminders, bool) -> QCoro::Task<Result> {
            auto call = std::make_shared<Call>(Call{group, reminders, {}});
            calls.append(call);
            const bool ok = co_await call->answer;
            if (ok) {
                co_return Result{};
            }
            co_return tl::unexpected(dz::ZezizNotificationError(dz::ZezizNotificationsNotAllowed{}));
        };
    }
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

class SchedulerLifetimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destroyedWhileAHandOverRunsAndAnotherWaits_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("center answers yes") << true;
        QTest::newRow("center refuses") << false;
    }
    void destroyedWhileAHandOverRunsAndAnotherWaits() {
        QFETCH(bool, answer);
        dz::ManualClock clock;
        SuspendingCenter center;
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        auto reminders = std::make_unique<ZezizReminders>(
            defaults, nullptr, [&clock] { return clock.wallTime(); }, *dz::Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")),
            center.deliver());
        auto first = reminders->setup(dz::ZezizSetupGap::accessibility, false);
        QCOMPARE(center.calls.size(), 1);
        clock.advance(std::chrono::minutes(21));
        auto second = reminders->setup(dz::ZezizSetupGap::accessibility, false);
        auto third = reminders->setup(std::nullopt, false);
        settle();
        QCOMPARE(center.calls.size(), 1); // one hand-over at a time
        reminders.reset();
        center.calls.first()->answer.complete(answer);
        settle();
        QCOMPARE(center.calls.size(), 1); // the waiting calls ended with their owner
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        QVERIFY(third.isReady());
    }

    // The user sets the wall clock back a day: the running ladder keeps its stored start, so
    // its steps keep their dates (now all in the future again) rather than starting afresh.
    void wallClockSetBackKeepsTheLadder() {
        dz::ManualClock clock;
        SuspendingCenter center;
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        ZezizReminders reminders(defaults, nullptr, [&clock] { return clock.wallTime(); },
                                 *dz::Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")), center.deliver());
        const dz::WallTime start = clock.wallTime();
        auto first = reminders.setup(dz::ZezizSetupGap::accessibility, false);
        center.calls.last()->answer.complete(true);
        settle();
        QVERIFY(first.isReady());
        clock.setWallTime(start - std::chrono::hours(24));
        auto again = reminders.setup(dz::ZezizSetupGap::accessibility, false);
        settle();
        QVERIFY(again.isReady());
        QCOMPARE(center.calls.size(), 1); // the plan is the same: nothing handed over
        QCOMPARE(defaults->date(ZezizReminders::setupKeys.since), std::optional(start));
        QCOMPARE(reminders.scheduled().value(QStringLiteral("zeziz.setup.")).size(), 4);
    }
};

DZ_TEST_MAIN(SchedulerLifetimeTest)
#include "tst_scheduler_lifetime.moc"
