// The back-off value: the pauses after transient failures in a row, what a service may ask
// for, and when a success resets it.
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "support/TestMain.h"

using namespace dz;

namespace {
// Dereferences the converted time without a check, so use it only with seconds that convert, such
// as the small numbers here.
WallTime ref(double seconds) { return *wallTimeFromReferenceSeconds(seconds); }
} // namespace

// Needed for the optional column in providerDate_data.
Q_DECLARE_METATYPE(std::optional<double>)

class RequestBackoffTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failuresInARow() {
        AIRequestBackoff b;
        // The pause doubles from 30 seconds: 30, 60, 120, 240. The fifth would be 480 and is held
        // at the maximum of 300. The time stays at 1000, so each end is counted from there.
        for (const double expected : {30.0, 60.0, 120.0, 240.0, 300.0, 300.0}) {
            QCOMPARE(b.recordTransientFailure(ref(1000)), ref(1000 + expected));
            QCOMPARE(b.retryAfter, ref(1000 + expected));
        }
        QCOMPARE(b.consecutiveFailures, qint64(6));

        // The values are the failure count, the date, the base delay and the maximum delay. From
        // 10 the fourth pause would be 80 and is held at 60.
        AIRequestBackoff stored{0, std::nullopt, 10, 60};
        for (const double expected : {10.0, 20.0, 40.0, 60.0, 60.0}) {
            QCOMPARE(stored.recordTransientFailure(ref(0)), ref(expected));
        }
    }

    // The failure is at 100 and is the first, so the computed pause ends at 130. The hour's bound
    // falls at 3700.
    void providerDate_data() {
        QTest::addColumn<std::optional<double>>("provider");
        QTest::addColumn<double>("expected");
        QTest::addRow("no provider date: the computed pause") << std::optional<double>() << 130.0;
        QTest::addRow("provider asks for longer") << std::optional<double>(1000.0) << 1000.0;
        QTest::addRow("provider date in the past") << std::optional<double>(-50.0) << 130.0;
        QTest::addRow("provider asks for exactly the hour") << std::optional<double>(3700.0) << 3700.0;
        QTest::addRow("provider asks for a year: one hour") << std::optional<double>(100.0 + 31536000) << 3700.0;
    }
    void providerDate() {
        QFETCH(std::optional<double>, provider);
        QFETCH(double, expected);
        AIRequestBackoff b;
        const std::optional<WallTime> providerDate = provider ? std::optional(ref(*provider)) : std::nullopt;
        QCOMPARE(b.recordTransientFailure(ref(100), providerDate), ref(expected));
        QCOMPARE(b.retryAfter, ref(expected));
    }

    void earlierPauseNeverShortens() {
        AIRequestBackoff b;
        // 900 is later than the computed 30 and within the hour, so it stands as given.
        b.recordTransientFailure(ref(0), ref(900));
        QCOMPARE(b.recordTransientFailure(ref(10)), ref(900)); // 60 s would end earlier
    }

    // Two failures at 0 give pauses of 30 and then 60 seconds, so the pause ends at 60.
    void success() {
        AIRequestBackoff b;
        b.recordTransientFailure(ref(0));
        b.recordTransientFailure(ref(0));
        const AIRequestBackoff paused = b;
        b.recordSuccess(ref(59));
        QCOMPARE(b, paused); // a pause ahead: not even the count changes
        // At the very end the pause is over, so the success resets the whole value, count
        // included.
        b.recordSuccess(ref(60));
        QCOMPARE(b, AIRequestBackoff{});
    }

    void activeRetryAfter() {
        AIRequestBackoff b;
        QCOMPARE(b.activeRetryAfter(ref(0)), std::nullopt);
        b.retryAfter = ref(100);
        QCOMPARE(b.activeRetryAfter(ref(99)), std::optional(ref(100)));
        // The end itself no longer counts as paused.
        QCOMPARE(b.activeRetryAfter(ref(100)), std::nullopt);
    }

    void boundRetryAfter() {
        AIRequestBackoff b{3, ref(10000), 30, 300};
        // The limit is 6400 + 3600 = 10000, exactly the stored date, so nothing changes. The call
        // works on a copy, which leaves b as it was for the lines below.
        QVERIFY(!AIRequestBackoff(b).boundRetryAfter(ref(10000 - 3600)));
        // Now the limit is 1000 + 3600 = 4600, and the date is lowered to it.
        QVERIFY(b.boundRetryAfter(ref(1000)));
        QCOMPARE(b.retryAfter, ref(4600));
        QCOMPARE(b.consecutiveFailures, qint64(3)); // only the date moves
        QVERIFY(!b.boundRetryAfter(ref(1000)));
        AIRequestBackoff none;
        QVERIFY(!none.boundRetryAfter(ref(0)));
    }
};

DZ_TEST_MAIN(RequestBackoffTest)
#include "tst_request_backoff.moc"
