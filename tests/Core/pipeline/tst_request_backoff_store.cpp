// The stored back-off cannot stop checks for longer than an hour: a far retry time is lowered
// when the store loads it or is asked about a date, and written back once.
#include "Core/Persistence/AIConfigurationStore.h"
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace dz;
using namespace std::chrono_literals;

namespace {

WallTime ref(double seconds) { return *wallTimeFromReferenceSeconds(seconds); }
const QString key = AIConfigurationStore::requestBackoffKey;

QByteArray stored(double retryAfter) {
    return QByteArray("{\"consecutiveFailures\":1,\"retryAfter\":") + QByteArray::number(retryAfter, 'g', 17)
        + QByteArray(",\"baseDelay\":30,\"maximumDelay\":300}");
}

std::unique_ptr<AIConfigurationStore> makeStore(const std::shared_ptr<UserDefaults> &defaults, const Clock &clock) {
    return std::make_unique<AIConfigurationStore>(
        defaults, AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 30}, clock);
}

} // namespace

class RequestBackoffStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadBoundsTheStoredRetryTime_data() {
        QTest::addColumn<double>("storedRetryAfter");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("written");
        QTest::addRow("a year ahead: one hour") << 1000.0 + 31536000 << 4600.0 << true;
        QTest::addRow("exactly one hour ahead: kept") << 4600.0 << 4600.0 << false;
        QTest::addRow("300 s ahead: kept") << 1300.0 << 1300.0 << false;
        QTest::addRow("past: kept") << 10.0 << 10.0 << false;
    }
    void loadBoundsTheStoredRetryTime() {
        QFETCH(double, storedRetryAfter);
        QFETCH(double, expected);
        QFETCH(bool, written);
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->set(key, DefaultsValue(stored(storedRetryAfter)));
        ManualClock clock(ref(1000));
        const auto store = makeStore(defaults, clock);
        QCOMPARE(store->requestBackoff().retryAfter, std::optional(ref(expected)));
        QCOMPARE(store->requestBackoff().consecutiveFailures, qint64(1));
        QCOMPARE(*defaults->data(key), written ? stored(expected) : stored(storedRetryAfter));
    }

    void clockSetBackTwoDays() {
        // A pause set at the true date, then the wall clock put back by two days: the next
        // question about a date brings it within the hour, and writes that back once.
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        ManualClock clock(ref(200000));
        auto store = makeStore(defaults, clock);
        store->modifyRequestBackoff([&](AIRequestBackoff &b) { b.recordTransientFailure(clock.wallTime()); });
        QCOMPARE(store->requestBackoff().retryAfter, std::optional(ref(200030)));
        clock.setWallTime(clock.wallTime() - 48h);
        const WallTime now = clock.wallTime();

        QSignalSpy changed(store.get(), &AIConfigurationStore::requestBackoffChanged);
        const auto suppressed = store->requestSuppression(now);
        QVERIFY(suppressed);
        QCOMPARE(suppressed->retryAfter, now + 3600s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(*defaults->data(key), stored(200000 - 172800 + 3600));
        QVERIFY(store->requestSuppression(now));
        QCOMPARE(changed.size(), 1); // once

        // A relaunch at that date reads the bounded value and leaves it.
        auto reloaded = makeStore(defaults, clock);
        QCOMPARE(reloaded->requestBackoff(), store->requestBackoff());
        clock.advance(3600s);
        QVERIFY(!reloaded->requestSuppression(clock.wallTime()));
    }
};

DZ_TEST_MAIN(RequestBackoffStoreTest)
#include "tst_request_backoff_store.moc"
