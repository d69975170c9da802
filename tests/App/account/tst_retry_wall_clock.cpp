// The account retry keeps its rhythm when the user sets the wall clock: only elapsed time
// counts, so a date moved back never stretches a wait and a date moved forward never cuts it.
#include "App/AccountRefreshRetry.h"
#include "support/GuiTestMain.h"

#include <QtTest>

using namespace dz;
using namespace std::chrono_literals;

class RetryWallClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aWallClockJumpNeitherStretchesNorCutsTheWait_data() {
        QTest::addColumn<int>("jumpHours");
        QTest::addRow("set back a day") << -24;
        QTest::addRow("set forward a day") << 24;
    }
    void aWallClockJumpNeitherStretchesNorCutsTheWait() {
        QFETCH(int, jumpHours);
        ManualClock clock;
        int refreshes = 0;
        const auto settle = [] {
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents();
            }
        };
        AccountRefreshRetry retry(
            [&refreshes]() -> QCoro::Task<> {
                ++refreshes;
                co_return;
            },
            [] { return true; }, clock);

        retry.accountChanged(); // the first wait: 15 s
        settle();
        clock.advance(5s);
        clock.setWallTime(clock.wallTime() + std::chrono::hours(jumpHours));
        settle();
        clock.advance(9s);
        settle();
        QCOMPARE(refreshes, 0);
        clock.advance(1s);
        settle();
        QCOMPARE(refreshes, 1);
        // The refresh still fails: the next wait is 30 s, on the same reading.
        clock.setWallTime(clock.wallTime() - std::chrono::hours(jumpHours));
        clock.advance(29s);
        settle();
        QCOMPARE(refreshes, 1);
        clock.advance(1s);
        settle();
        QCOMPARE(refreshes, 2);
        retry.stop();
    }
};

DZ_TEST_GUI_MAIN(RetryWallClockTest)
#include "tst_retry_wall_clock.moc"
