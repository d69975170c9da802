// The account-refresh retry on the manual clock: the doubling delays and their reset, a retry at
// once that cancels a wait and keeps the doubling, the network path coming back, stop(), a
// machine that slept through a deadline, and a retry destroyed while it waits.
#include "App/AccountRefreshRetry.h"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.h"
#include "support/GuiTestMain.h"

#include <QtTest>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

// Puts the account retry through its waits by hand, on a clock that moves when a test says so. The
// fixture plays the account store: the retry calls its refresh function, which reports back
// through accountChanged() before it ends, so while `failing` holds one refresh leads to the next
// wait. Tests move time with advance(), then read the outcome from `refreshes` and from
// `scheduled`, which takes a line for each retry announced. The clock is declared before the retry
// and so outlives it.
struct RetryFixture {
    ManualClock clock;
    bool failing = true;
    int refreshes = 0;
    QStringList scheduled; // "delay trigger"
    std::unique_ptr<AccountRefreshRetry> retry;

    RetryFixture() {
        // Like the store: the refresh ends, and the store's `changed` tells the retry.
        retry = std::make_unique<AccountRefreshRetry>(
            [this]() -> QCoro::Task<> {
                ++refreshes;
                retry->accountChanged();
                co_return;
            },
            [this] { return failing; }, clock);
        retry->retryScheduled = [this](double delay, const QString &trigger) {
            scheduled.append(QString::number(delay) + u' ' + trigger);
        };
    }
    static void settle() {
        // One turn of the loop can queue work for the next, such as a coroutine to resume, so
        // several turns are taken.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Moves the clock by `duration`, letting what is due run.
    void advance(Duration duration) {
        clock.advance(duration);
        settle();
    }
};

} // namespace

class AccountRefreshRetryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failuresInARowWaitLongerUpToFifteenMinutes() {
        RetryFixture f;
        f.retry->accountChanged();
        // The delay is 15 s doubled per failure and capped: 15 * 2^5 = 480, then 15 * 2^6 = 960
        // becomes 900.
        const QList<int> delays = {15, 30, 60, 120, 240, 480, 900, 900, 900};
        for (int i = 0; i < delays.size(); ++i) {
            QCOMPARE(f.scheduled.last(), QString::number(delays[i]) + u" backoff"_s);
            // Stopping 1 ms short and then taking that millisecond pins the deadline from both
            // sides.
            f.advance(seconds(delays[i]) - milliseconds(1));
            QCOMPARE(f.refreshes, i);
            f.advance(milliseconds(1));
            QCOMPARE(f.refreshes, i + 1);
        }
        // Ten entries: the first accountChanged() made one, and each of the nine failed refreshes
        // another.
        QCOMPARE(f.scheduled.size(), delays.size() + 1);
        QCOMPARE(AccountRefreshRetry::delaySeconds(6), 900.0);
        // A very large count must reach the cap too, not overflow while doubling.
        QCOMPARE(AccountRefreshRetry::delaySeconds(1000), 900.0);
    }

    void aSuccessResetsTheDoubling() {
        RetryFixture f;
        f.retry->accountChanged();
        f.advance(seconds(15));
        f.advance(seconds(30));
        f.advance(seconds(60)); // three failures
        // The first change and the three failed refreshes each scheduled a wait, which makes 4;
        // the 120 s one is pending.
        QCOMPARE(f.retry->attempts(), 4);
        f.failing = false;
        f.advance(seconds(120));
        QCOMPARE(f.retry->attempts(), 0);
        QVERIFY(!f.retry->hasPendingRetry());
        f.failing = true;
        f.retry->accountChanged();
        QCOMPARE(f.scheduled.last(), u"15 backoff"_s);
    }

    void aRetryAtOnceCancelsTheWaitAndKeepsTheDoubling() {
        RetryFixture f;
        f.retry->accountChanged();
        for (const int delay : {15, 30, 60, 120}) {
            f.advance(seconds(delay));
        }
        QCOMPARE(f.scheduled.last(), u"240 backoff"_s);
        f.advance(seconds(100));
        f.retry->retryNow(u"system.did_wake"_s);
        QCOMPARE(f.scheduled.last(), u"0 system.did_wake"_s);
        f.settle();
        QCOMPARE(f.refreshes, 5); // at once, without moving the clock
        // This fifth refresh failed as well, so the doubling goes on from 240 to 480 instead of
        // starting over.
        QCOMPARE(f.scheduled.last(), u"480 backoff"_s);
        // 100 + 140 = 240 s: had the old wait survived, a sixth refresh would run here, while the
        // new 480 s wait is still far off.
        f.advance(seconds(140)); // the cancelled wait's end passes by
        QCOMPARE(f.refreshes, 5);
    }

    void aRetryAtOnceWhileNotFailingDoesNothing() {
        RetryFixture f;
        f.failing = false;
        f.retry->retryNow(u"system.session_activated"_s);
        f.settle();
        QCOMPARE(f.refreshes, 0);
        QVERIFY(f.scheduled.isEmpty());
    }

    void anotherChangeDuringAWaitNeitherRestartsNorShortensIt() {
        RetryFixture f;
        f.retry->accountChanged();
        f.advance(seconds(10));
        f.retry->accountChanged();
        QCOMPARE(f.retry->attempts(), 1);
        QCOMPARE(f.scheduled.size(), 1);
        // 10 + 5 = 15 s, the first wait's own deadline, so the second change moved nothing.
        f.advance(seconds(5));
        QCOMPARE(f.refreshes, 1);
    }

    void theNetworkComingBackRetriesAtOnce_data() {
        QTest::addColumn<QList<bool>>("paths");
        QTest::addColumn<int>("retries");
        QTest::addRow("satisfied first: recorded only") << QList<bool>{true} << 0;
        QTest::addRow("not satisfied, then satisfied") << QList<bool>{false, true} << 1;
        QTest::addRow("satisfied twice") << QList<bool>{true, true} << 0;
        QTest::addRow("lost and back twice") << QList<bool>{false, true, false, true} << 2;
    }
    void theNetworkComingBackRetriesAtOnce() {
        QFETCH(QList<bool>, paths);
        QFETCH(int, retries);
        RetryFixture f;
        SimulatedNetworkPathMonitor monitor;
        f.retry->startMonitoringNetwork(monitor);
        f.retry->startMonitoringNetwork(monitor); // once
        for (const bool satisfied : paths) {
            NetworkPath path;
            path.status = satisfied ? NetworkPath::Status::satisfied : NetworkPath::Status::requiresConnection;
            monitor.setPath(path);
            f.settle();
        }
        // Filtered by trigger, because a failed refresh also schedules a backoff wait.
        QCOMPARE(f.scheduled.filter(u"network_restored"_s).size(), retries);
        QCOMPARE(f.refreshes, retries);
        QCOMPARE(f.retry->networkSatisfied(), std::optional(paths.last()));
    }

    void stopDuringAWaitRunsNoRefresh() {
        RetryFixture f;
        SimulatedNetworkPathMonitor monitor;
        f.retry->startMonitoringNetwork(monitor);
        f.retry->accountChanged();
        f.advance(seconds(5));
        f.retry->stop();
        // Well past the 15 s deadline; the path changes below then check that stop() ended the
        // network watch too.
        f.advance(seconds(60));
        NetworkPath down;
        monitor.setPath(down);
        f.settle();
        monitor.setPath(NetworkPath{NetworkPath::Status::satisfied, {}, {}, false, false});
        f.settle();
        QCOMPARE(f.refreshes, 0);
        QCOMPARE(f.retry->attempts(), 1); // kept
        f.retry->accountChanged();
        // The count survived stop(), so a later failure goes on with the second delay, 30 s, and
        // not with 15 s.
        QCOMPARE(f.scheduled.last(), u"30 backoff"_s);
    }

    // The wait counts the machine's sleep: a deadline slept through comes soon after waking.
    void aMachineAsleepThroughTheDeadlineRetriesSoonAfterWaking() {
        RetryFixture f;
        f.retry->accountChanged();
        for (const int delay : {15, 30, 60, 120, 240, 480}) {
            f.advance(seconds(delay));
        }
        QCOMPARE(f.scheduled.last(), u"900 backoff"_s);
        f.advance(seconds(5));
        // 20 minutes of sleep cover the 895 s still to wait, yet suspending runs nothing by
        // itself.
        f.clock.suspend(minutes(20));
        QCOMPARE(f.refreshes, 6);
        // 30 s awake is far less than 895 s, so a refresh here shows that the sleep was counted.
        f.advance(seconds(30));
        QCOMPARE(f.refreshes, 7);
    }

    void aRetryDestroyedWhileItWaitsRunsNothing() {
        RetryFixture f;
        f.retry->accountChanged();
        f.advance(seconds(5));
        f.retry.reset();
        f.advance(seconds(60));
        QCOMPARE(f.refreshes, 0);
        // The destroyed retry must also leave no sleeper on the clock that could wake into freed
        // memory.
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
    }
};

DZ_TEST_GUI_MAIN(AccountRefreshRetryTest)
#include "tst_refresh_retry.moc"
