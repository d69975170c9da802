// The housekeeping loop on the manual clock: a pass at once and then one 60 s after each pass,
// the account refreshed by the loop at most once in 900 s and never while the screen is locked,
// the interval measured on the continuous reading (a wall clock set back a day holds nothing
// back), a cancellation that ends a sleeping loop at once and a running pass at its next wait.
#include "App/HousekeepingLoop.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace dz;
using namespace std::chrono;

namespace {

struct LoopFixture {
    ManualClock clock;
    bool locked = false;
    int refreshes = 0;
    QList<bool> passes; // the screen-locked value of each finished pass
    // When set, a refresh waits for the test to complete it.
    std::optional<OneShot<bool>> heldRefresh;
    bool holdRefreshes = false;
    std::unique_ptr<HousekeepingLoop> loop;

    LoopFixture() {
        loop = std::make_unique<HousekeepingLoop>(HousekeepingLoop::Dependencies{
            .clock = clock,
            .isScreenLocked = [this] { return locked; },
            .refreshAccount = [this]() -> QCoro::Task<> { return refresh(); },
            .finishPass = [this](bool screenLocked) -> QCoro::Task<> { return finish(screenLocked); }});
    }
    QCoro::Task<> refresh() {
        ++refreshes;
        if (holdRefreshes) {
            heldRefresh.emplace();
            co_await *heldRefresh;
        }
    }
    QCoro::Task<> finish(bool screenLocked) {
        passes.append(screenLocked);
        co_return;
    }
    // Runs `minutes` more minutes of the loop.
    void minutes(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(seconds(60));
        }
    }
};

} // namespace

class HousekeepingLoopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPassAtOnceThenOneAMinute() {
        LoopFixture f;
        QCOMPARE(f.passes.size(), 0);
        f.loop->start();
        QCOMPARE(f.passes.size(), 1);
        QCOMPARE(f.refreshes, 1);
        f.clock.advance(seconds(59));
        QCOMPARE(f.passes.size(), 1);
        f.clock.advance(seconds(1));
        QCOMPARE(f.passes.size(), 2);
        f.loop->start(); // a second start does nothing
        QCOMPARE(f.passes.size(), 2);
    }

    // Which of the passes refresh: the first, then the first at least 900 s after the last
    // refresh; a locked screen skips the refresh and keeps the time of the last one.
    void theLoopRefreshesAtMostOnceIn900Seconds_data() {
        QTest::addColumn<QList<int>>("lockedMinutes");
        QTest::addColumn<QList<int>>("refreshingMinutes");
        QTest::addRow("session active") << QList<int>{} << QList<int>{0, 15, 30};
        QTest::addRow("locked at start") << QList<int>{0, 1, 2} << QList<int>{3, 18};
        QTest::addRow("locked when due") << QList<int>{15, 16} << QList<int>{0, 17, 32};
        QTest::addRow("locked between") << QList<int>{5, 6, 7} << QList<int>{0, 15, 30};
    }
    void theLoopRefreshesAtMostOnceIn900Seconds() {
        QFETCH(QList<int>, lockedMinutes);
        QFETCH(QList<int>, refreshingMinutes);
        LoopFixture f;
        QList<int> refreshed;
        for (int minute = 0; minute <= 32; ++minute) {
            f.locked = lockedMinutes.contains(minute);
            const int before = f.refreshes;
            if (minute == 0) {
                f.loop->start();
            } else {
                f.minutes(1);
            }
            QCOMPARE(f.passes.size(), minute + 1);
            QCOMPARE(f.passes.last(), f.locked);
            if (f.refreshes != before) {
                refreshed.append(minute);
            }
        }
        QCOMPARE(refreshed, refreshingMinutes);
    }

    // The wall clock set back a day after a refresh: the next one still comes 900 s later.
    void aWallClockSetBackHoldsNoRefreshBack() {
        LoopFixture f;
        f.loop->start();
        QCOMPARE(f.refreshes, 1);
        f.clock.setWallTime(f.clock.wallTime() - hours(24));
        f.minutes(15);
        QCOMPARE(f.refreshes, 2);
        // Set ahead a day: no refresh before 900 s have passed all the same.
        f.clock.setWallTime(f.clock.wallTime() + hours(48));
        f.minutes(1);
        QCOMPARE(f.refreshes, 2);
    }

    // Time the machine slept counts: the first pass after a long sleep refreshes.
    void timeAsleepCounts() {
        LoopFixture f;
        f.loop->start();
        f.clock.suspend(hours(2));
        f.minutes(1);
        QCOMPARE(f.refreshes, 2);
    }

    void aSleepingLoopEndsAtOnce() {
        LoopFixture f;
        f.loop->start();
        QVERIFY(f.loop->isRunning());
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(1));
        f.loop->cancel();
        QVERIFY(!f.loop->isRunning());
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
        f.minutes(30);
        QCOMPARE(f.passes.size(), 1);
    }

    // Cancelled while the refresh is awaited: the pass ends there, without a sleep.
    void aCancelledPassEndsAtItsWait() {
        LoopFixture f;
        f.holdRefreshes = true;
        f.loop->start();
        QVERIFY(f.heldRefresh);
        f.loop->cancel();
        f.heldRefresh->complete(true);
        QCoreApplication::processEvents();
        QVERIFY(!f.loop->isRunning());
        QCOMPARE(f.passes.size(), 0);
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
    }

    // The loop's callbacks are never called after its destruction.
    void destroyedWhileARefreshIsAwaited() {
        LoopFixture f;
        f.holdRefreshes = true;
        f.loop->start();
        f.loop.reset();
        f.heldRefresh->complete(true);
        QCoreApplication::processEvents();
        QCOMPARE(f.passes.size(), 0);
    }
};

DZ_TEST_MAIN(HousekeepingLoopTest)
#include "tst_housekeeping_loop.moc"
