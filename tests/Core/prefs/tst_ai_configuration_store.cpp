// The service configuration store: the signed-in flag and its generation, and the back-off
// that survives relaunches under "ai.requestBackoff".
#include "Core/Persistence/AIConfigurationStore.h"
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "support/TestMain.h"

// Drives the configuration store over in-memory defaults and a hand-set clock, and checks both
// what the store answers and which bytes it leaves behind. A case seeds the defaults first, then
// has its fixture build the store, because loading happens during construction. A relaunch is
// imitated by giving a second fixture the same defaults object. The back-off arithmetic is also
// exercised on the plain value, without a store, using explicit times so that expected retry times
// are exact.
Q_DECLARE_METATYPE(std::optional<dz::DefaultsValue>)
Q_DECLARE_METATYPE(dz::AIRequestBackoff)

#include <QSignalSpy>

using namespace dz;

namespace {

const QString key = AIConfigurationStore::requestBackoffKey;
// The conversion result is dereferenced unchecked, so callers must pass seconds that it can
// represent.
WallTime ref(double seconds) { return *wallTimeFromReferenceSeconds(seconds); }

struct Fixture {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    ManualClock clock{ref(0)};
    std::unique_ptr<AIConfigurationStore> store;
    int changes = 0;
    // Building is a separate step so that a case can seed or swap the defaults beforehand. The
    // callback captures this fixture, which therefore has to stay in place while its store lives.
    AIConfigurationStore &make() {
        store = std::make_unique<AIConfigurationStore>(
            defaults, AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 30}, clock);
        store->configurationChanged = [this] { ++changes; };
        return *store;
    }
};

} // namespace

class AIConfigurationStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedBackoffOnLoad_data() {
        QTest::addColumn<std::optional<DefaultsValue>>("stored");
        QTest::addColumn<AIRequestBackoff>("expected");
        const AIRequestBackoff fresh;
        QTest::addRow("nothing stored") << std::optional<DefaultsValue>() << fresh;
        QTest::addRow("a text is not data")
            << std::optional<DefaultsValue>(DefaultsValue(QStringLiteral("{\"consecutiveFailures\":2,\"baseDelay\":1,\"maximumDelay\":2}")))
            << fresh;
        // One missing required field discards the whole value: the 2 failures are not kept beside
        // a default delay.
        QTest::addRow("without baseDelay: the default, failures lost")
            << std::optional<DefaultsValue>(DefaultsValue(QByteArray("{\"consecutiveFailures\":2,\"retryAfter\":5,\"maximumDelay\":2}")))
            << fresh;
        QTest::addRow("failure count as text")
            << std::optional<DefaultsValue>(DefaultsValue(QByteArray("{\"consecutiveFailures\":\"2\",\"baseDelay\":1,\"maximumDelay\":2}")))
            << fresh;
        // The unknown field "x" is ignored, so extra fields do not cost the stored state.
        QTest::addRow("delays are read as stored, null retry is absent")
            << std::optional<DefaultsValue>(DefaultsValue(
                   QByteArray("{\"consecutiveFailures\":2,\"retryAfter\":null,\"baseDelay\":10,\"maximumDelay\":60,\"x\":1}")))
            << AIRequestBackoff{2, std::nullopt, 10, 60};
        QTest::addRow("past retry time is kept")
            << std::optional<DefaultsValue>(DefaultsValue(QByteArray("{\"consecutiveFailures\":1,\"retryAfter\":-100.5,\"baseDelay\":30,\"maximumDelay\":300}")))
            << AIRequestBackoff{1, ref(-100.5), 30, 300};
    }
    void storedBackoffOnLoad() {
        QFETCH(std::optional<DefaultsValue>, stored);
        QFETCH(AIRequestBackoff, expected);
        Fixture f;
        if (stored) {
            f.defaults->set(key, *stored);
        }
        // Seeded in every row, so the removal is checked beside readable, unreadable and absent
        // back-offs alike.
        f.defaults->set(AIConfigurationStore::retiredConfigurationKey, DefaultsValue(QByteArray("{}")));
        auto &store = f.make();
        QCOMPARE(store.requestBackoff(), expected);
        // Construction never writes the back-off and drops the retired key.
        QCOMPARE(f.defaults->object(key), stored);
        QVERIFY(!f.defaults->contains(AIConfigurationStore::retiredConfigurationKey));
        QCOMPARE(store.requestGeneration(), qint64(0));
        QVERIFY(!store.isSignedIn());
    }

    void suppressionIsStrictlyAfter_data() {
        QTest::addColumn<double>("retryAfter");
        QTest::addColumn<bool>("suppressed");
        QTest::addRow("retry time equal to now") << 1000.0 << false;
        // Times must keep microseconds here: rounded to milliseconds, this retry time would equal
        // 1000 and suppress nothing.
        QTest::addRow("a microsecond later") << 1000.000001 << true;
        QTest::addRow("in the past") << 999.0 << false;
    }
    void suppressionIsStrictlyAfter() {
        QFETCH(double, retryAfter);
        QFETCH(bool, suppressed);
        Fixture f;
        auto &store = f.make();
        store.setRequestBackoff(AIRequestBackoff{1, ref(retryAfter), 30, 300});
        const auto error = store.requestSuppression(ref(1000));
        QCOMPARE(error.has_value(), suppressed);
        if (error) {
            QCOMPARE(error->retryAfter, ref(retryAfter));
        }
    }

    void everyChangeIsWrittenBack() {
        Fixture f;
        auto &store = f.make();
        QSignalSpy changed(&store, &AIConfigurationStore::requestBackoffChanged);
        // Success on a clear state alters nothing, yet it is written and announced. That is why
        // two calls give two signals below. An absent retry time is left out of the JSON.
        store.modifyRequestBackoff([](AIRequestBackoff &b) { b.recordSuccess(ref(0)); }); // already clear
        QCOMPARE(*f.defaults->data(key), QByteArray("{\"consecutiveFailures\":0,\"baseDelay\":30,\"maximumDelay\":300}"));

        // The first failure waits the base delay: 100 + 30 = 130.
        store.modifyRequestBackoff([](AIRequestBackoff &b) { b.recordTransientFailure(ref(100)); });
        QCOMPARE(*f.defaults->data(key),
                 QByteArray("{\"consecutiveFailures\":1,\"retryAfter\":130,\"baseDelay\":30,\"maximumDelay\":300}"));
        QCOMPARE(changed.size(), 2);

        // What was written is what the next launch reads.
        Fixture next;
        // The swap must come before make(), which hands the defaults to the store.
        next.defaults = f.defaults;
        QCOMPARE(next.make().requestBackoff(), store.requestBackoff());
    }

    void backoffArithmetic() {
        // The wait doubles with each failure in a row: 30, 60, 120, 240. The retry time takes the
        // latest of the computed time, the provider's time and the one already held. The fourth
        // failure computes 100 + 240 = 340, so 500 stays.
        AIRequestBackoff b;
        b.recordTransientFailure(ref(0));
        QCOMPARE(b.retryAfter, ref(30));
        b.recordTransientFailure(ref(0));
        QCOMPARE(b.retryAfter, ref(60));
        b.recordTransientFailure(ref(0), ref(500)); // the provider asks for longer
        QCOMPARE(b.retryAfter, ref(500));
        b.recordTransientFailure(ref(100)); // 240 s, but the earlier retry time is later
        QCOMPARE(b.retryAfter, ref(500));
        b.recordSuccess(ref(499)); // still held back: nothing changes
        QCOMPARE(b.consecutiveFailures, qint64(4));
        // Success at exactly the retry time clears everything, while one second earlier it was
        // ignored.
        b.recordSuccess(ref(500));
        QCOMPARE(b, AIRequestBackoff{});

        // A provider date counts up to an hour ahead: a month's Retry-After must not hold
        // every check for a month, across restarts.
        AIRequestBackoff held;
        held.recordTransientFailure(ref(1000), ref(1000 + 3600));
        QCOMPARE(held.retryAfter, ref(1000 + 3600));
        held = AIRequestBackoff{};
        // One second past the hour is cut to the hour, counted from the failure at 1000, so the
        // result is 4600 and not 4601.
        held.recordTransientFailure(ref(1000), ref(1000 + 3601));
        QCOMPARE(held.retryAfter, ref(1000 + 3600));
        held = AIRequestBackoff{};
        held.recordTransientFailure(ref(1000), ref(1000 + 30 * 24 * 3600));
        QCOMPARE(held.retryAfter, ref(1000 + 3600));

        // Stored values from outside cannot overflow the arithmetic.
        AIRequestBackoff odd{std::numeric_limits<qint64>::max(), std::nullopt, 1e300, 1e300};
        odd.recordTransientFailure(ref(0));
        QCOMPARE(odd.consecutiveFailures, std::numeric_limits<qint64>::max());
        QVERIFY(*odd.retryAfter > ref(0));
    }

    void signedInGeneration() {
        Fixture f;
        auto &store = f.make();
        QSignalSpy told(&store, &AIConfigurationStore::isSignedInChanged);
        store.setSignedIn(false);
        QCOMPARE(store.requestGeneration(), qint64(0));
        QCOMPARE(f.changes, 0);
        QCOMPARE(told.size(), 1); // told even when unchanged
        // Each real flip adds one to the generation, so signing in and out again ends at 2. The
        // flag is back where it began, but the generation still tells the two states apart.
        store.setSignedIn(true);
        store.setSignedIn(false);
        QCOMPARE(store.requestGeneration(), qint64(2));
        QCOMPARE(f.changes, 2);
    }
};

DZ_TEST_MAIN(AIConfigurationStoreTest)
#include "tst_ai_configuration_store.moc"
