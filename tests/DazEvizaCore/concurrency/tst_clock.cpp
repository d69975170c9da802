// ManualClock and SystemClock: ordering of sleepers, re-entrant sleeps, cancellation and the
// three readings.
#include "DazEvizaCore/Concurrency/Clock.h"
#include "support/TestMain.h"

#include <QThread>

#include <thread>

using namespace std::chrono_literals;

namespace {

// What a sleeper saw on waking. Defaulted equality lets a whole log be compared at once, including
// the order of its entries.
struct Wake {
    QString name;
    // The monotonic reading at the moment of resumption, not the duration asked for.
    dz::Duration at;
    dz::SleepResult result;
    bool operator==(const Wake &) const = default;
};

// Runs up to its sleep as soon as it is called and carries on although callers drop the returned
// task. The name and token are taken by value because they must last across the suspension; clock
// and log are references and must outlive the coroutine.
QCoro::Task<> sleeper(dz::ManualClock &clock, QString name, dz::Duration duration,
                      QList<Wake> &log, dz::CancellationToken token = {}) {
    const auto result = co_await clock.sleep(duration, token);
    log.append({name, clock.monotonic(), result});
}

} // namespace

// The tests start coroutines that suspend on a clock, move that clock by hand and then look at
// what was logged. With ManualClock no real time passes: advance() and cancel() resume sleepers
// directly on the calling thread, so logs can be read right after the call. Only a cancel from
// another thread goes through the event loop. The last test reads the real SystemClock and
// therefore checks only ordering and a wide tolerance.
class ClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sleepersWakeInDeadlineOrderWithTiesInSleepOrder() {
        dz::ManualClock clock;
        const auto start = clock.monotonic();
        QList<Wake> log;
        sleeper(clock, QStringLiteral("c30"), 30ms, log);
        sleeper(clock, QStringLiteral("a10"), 10ms, log);
        sleeper(clock, QStringLiteral("b10"), 10ms, log);
        sleeper(clock, QStringLiteral("d20"), 20ms, log);
        QCOMPARE(clock.pendingSleepers(), 4u);

        clock.advance(5ms);
        QVERIFY(log.isEmpty());
        // 5 + 25 = 30 ms lands exactly on the last deadline, which counts as reached. The clock
        // stops at each deadline on the way, so a10 reads start + 10 ms and not start + 30 ms.
        clock.advance(25ms);

        const QList<Wake> expected{{QStringLiteral("a10"), start + 10ms, dz::SleepResult::elapsed},
                                   {QStringLiteral("b10"), start + 10ms, dz::SleepResult::elapsed},
                                   {QStringLiteral("d20"), start + 20ms, dz::SleepResult::elapsed},
                                   {QStringLiteral("c30"), start + 30ms, dz::SleepResult::elapsed}};
        QCOMPARE(log, expected);
        QCOMPARE(clock.pendingSleepers(), 0u);
        QCOMPARE(clock.monotonic(), start + 30ms);
    }

    void aResumedSleeperRunsBeforeTheNextAndMaySleepAgainWithinTheSameAdvance() {
        dz::ManualClock clock;
        const auto start = clock.monotonic();
        QStringList order;
        // The closure stays in a named variable because the suspended coroutine reaches its
        // captures through it; a temporary closure would be gone by the time it resumes.
        auto twice = [&]() -> QCoro::Task<> {
            co_await clock.sleep(10ms);
            order.append(QStringLiteral("first@10"));
            // This sleep begins while the clock stands at 10 ms, so it is due at 15 ms, still
            // inside the advance to 20 ms and after the other sleeper at 12 ms.
            co_await clock.sleep(5ms);
            order.append(QStringLiteral("second@15"));
        };
        auto once = [&]() -> QCoro::Task<> {
            co_await clock.sleep(12ms);
            order.append(QStringLiteral("other@12"));
        };
        twice();
        once();
        clock.advance(20ms);
        QCOMPARE(order, (QStringList{QStringLiteral("first@10"), QStringLiteral("other@12"),
                                     QStringLiteral("second@15")}));
        // With the last deadline at 15 ms behind it, the clock still moves on to the full 20 ms.
        QCOMPARE(clock.monotonic(), start + 20ms);
    }

    void advanceMovesAllReadingsAndWallJumpsMoveOnlyTheWallDate() {
        dz::ManualClock clock;
        const auto wall = clock.wallTime();
        const auto mono = clock.monotonic();
        const auto cont = clock.continuous();
        clock.advance(1500ms);
        QCOMPARE(clock.wallTime(), wall + 1500ms);
        QCOMPARE(clock.monotonic(), mono + 1500ms);
        QCOMPARE(clock.continuous(), cont + 1500ms);

        QList<Wake> log;
        // Due at mono + 1500 ms + 1 s; neither of the next two calls may bring that closer.
        sleeper(clock, QStringLiteral("s"), 1s, log);
        clock.setWallTime(wall - 24h); // set back by a day: sleepers are on monotonic time
        clock.suspend(10min);          // the machine sleeps: monotonic time stands still
        QVERIFY(log.isEmpty());
        QCOMPARE(clock.monotonic(), mono + 1500ms);
        // The ten suspended minutes show up in the continuous and wall readings only.
        QCOMPARE(clock.continuous(), cont + 1500ms + 10min);
        QCOMPARE(clock.wallTime(), wall - 24h + 10min);
        QCOMPARE(clock.wallDate().timeSpec(), Qt::UTC);
        clock.advance(1s);
        QCOMPARE(log.size(), 1);
    }

    void cancellationMidSleepResumesAtOnceWithCancelled() {
        dz::ManualClock clock;
        dz::CancellationSource source;
        QList<Wake> log;
        sleeper(clock, QStringLiteral("s"), 1s, log, source.token());
        clock.advance(400ms);
        QVERIFY(log.isEmpty());
        QVERIFY(source.cancel());
        // No event loop runs in between: the sleeper has logged its result before cancel()
        // returns, as both are on the same thread.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().result, dz::SleepResult::cancelled);
        QCOMPARE(clock.pendingSleepers(), 0u);
        clock.advance(1s); // the deadline passing later resumes nothing twice
        QCOMPARE(log.size(), 1);
    }

    void alreadyCancelledOrZeroLengthSleepsDoNotSuspend() {
        dz::ManualClock clock;
        dz::CancellationSource source;
        source.cancel();
        QList<Wake> log;
        // All three calls finish before they return, so the log holds them in call order.
        sleeper(clock, QStringLiteral("cancelled"), 1s, log, source.token());
        sleeper(clock, QStringLiteral("zero"), 0ms, log);
        sleeper(clock, QStringLiteral("negative"), -5ms, log);
        QCOMPARE(clock.pendingSleepers(), 0u);
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].result, dz::SleepResult::cancelled);
        QCOMPARE(log[1].result, dz::SleepResult::elapsed);
        QCOMPARE(log[2].result, dz::SleepResult::elapsed);
    }

    void cancellationFromAnotherThreadResumesOnTheSleepersThread() {
        dz::ManualClock clock;
        dz::CancellationSource source;
        QThread *resumedOn = nullptr;
        bool done = false;
        auto task = [&]() -> QCoro::Task<> {
            const auto result = co_await clock.sleep(1h, source.token());
            resumedOn = QThread::currentThread();
            done = result == dz::SleepResult::cancelled;
        };
        task();
        // Joining at once means that cancel() has returned before the checks, so a result still
        // missing is due to the hand-over and not to timing.
        std::thread([&] { source.cancel(); }).join();
        QVERIFY(!done); // handed over to the sleeper's event loop, not run on the canceller
        QCoreApplication::processEvents();
        QVERIFY(done);
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void systemClockReadingsAndCancellation() {
        auto &clock = dz::SystemClock::shared();
        // The order of the readings matters: c1 is taken after m1, so c1 >= m1 holds even on a
        // machine that was never suspended.
        const auto m1 = clock.monotonic();
        const auto c1 = clock.continuous();
        const auto m2 = clock.monotonic();
        const auto c2 = clock.continuous();
        QVERIFY(m2 >= m1);
        QVERIFY(c2 >= c1);
        QVERIFY(c1 >= m1); // boot time includes every suspended second monotonic time skips
        const auto wall = clock.wallDate();
        // One minute, 60000 ms, of tolerance leaves room for a slow run between the two readings.
        QVERIFY(qAbs(wall.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 60000);

        dz::CancellationSource source;
        std::optional<dz::SleepResult> result;
        auto task = [&]() -> QCoro::Task<> { result = co_await clock.sleep(1h, source.token()); };
        task();
        // Still empty, which shows that the coroutine is suspended in its one-hour sleep;
        // cancelling fills the result without waiting for it.
        QVERIFY(!result);
        source.cancel();
        QCOMPARE(result, dz::SleepResult::cancelled);
    }
};

DZ_TEST_MAIN(ClockTest)
#include "tst_clock.moc"
