// The result cache: what makes two checks the same, the two lifetimes on the continuous clock,
// least-recently-used eviction, the counters and rebasing.
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "support/TestMain.h"

using namespace dz;
using namespace std::chrono_literals;

namespace {

// The inputs of a request with defaults, so a row can copy the plain shape and change just the
// field it is about.
struct RequestShape {
    QString text = QStringLiteral("I saw teh cat.");
    std::optional<QString> before;
    std::optional<QString> after;
    QString locale = QStringLiteral("en-US");
    QList<QString> dictionary;
    QList<QString> ignored;
    qint64 base = 0;
    std::optional<QString> explanationLanguage;
    std::optional<CorrectionDepth> depth;
    std::optional<WriterGender> gender;

    // Draws a new request id at every call. Two calls on the same shape therefore give requests
    // that differ in the id, which the key has to ignore.
    [[nodiscard]] CorrectionRequest request() const {
        return makeCorrectionRequest(QUuid::createUuid(), text, before, after, locale, dictionary, ignored, base,
                                     std::nullopt, explanationLanguage, depth, gender);
    }
};

// The same number gives an equal key each time, although the request behind it is new. The tests
// can thus build a key again for a lookup instead of keeping it.
CorrectionCacheKey key(int n) {
    RequestShape shape;
    shape.text = QStringLiteral("text %1").arg(n);
    return CorrectionCacheKey(shape.request());
}

// The id is the same at every location, so the rebasing test can tell a recomputed id from one
// carried over.
Correction correction(qint64 location) {
    Correction c;
    c.id = QStringLiteral("c");
    c.rangeUTF16 = {location, 3};
    c.original = QStringLiteral("teh");
    c.replacement = QStringLiteral("the");
    c.category = CorrectionCategory::spelling;
    c.ruleID = QStringLiteral("R");
    return c;
}

// The two results differ in what sets their lifetime: one has no corrections and the other has
// one. The correction at 6 covers "teh" in the default text of RequestShape.
const CachedCorrectionResult empty{QStringLiteral("fine"), {}};
const CachedCorrectionResult withOne{QStringLiteral("I saw the cat."), {correction(6)}};

} // namespace

Q_DECLARE_METATYPE(RequestShape)

class ResultCacheTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keyEquality_data() {
        QTest::addColumn<RequestShape>("a");
        QTest::addColumn<RequestShape>("b");
        QTest::addColumn<bool>("equal");
        const RequestShape plain;
        // The dictionary and the ignored rules are both reversed between the two shapes, so one
        // row covers the sorting of both lists.
        RequestShape words = plain;
        words.dictionary = {QStringLiteral("zeta"), QStringLiteral("alpha")};
        words.ignored = {QStringLiteral("R2"), QStringLiteral("R1")};
        RequestShape wordsReordered = plain;
        wordsReordered.dictionary = {QStringLiteral("alpha"), QStringLiteral("zeta")};
        wordsReordered.ignored = {QStringLiteral("R1"), QStringLiteral("R2")};
        QTest::addRow("word and rule order does not matter") << words << wordsReordered << true;

        // A context that is present but empty must give the same key as none at all.
        RequestShape emptyContext = plain;
        emptyContext.before = QString();
        emptyContext.after = QString();
        QTest::addRow("empty context equals no context") << plain << emptyContext << true;

        RequestShape context = plain;
        context.before = QStringLiteral("Yesterday ");
        QTest::addRow("context before counts") << plain << context << false;
        // The same words stand after the text instead of before it. A key that merely joined the
        // two contexts would take these for equal.
        RequestShape contextAfter = plain;
        contextAfter.after = QStringLiteral("Yesterday ");
        QTest::addRow("the side of the context counts") << context << contextAfter << false;

        RequestShape female = plain;
        female.gender = WriterGender::female;
        RequestShape male = plain;
        male.gender = WriterGender::male;
        QTest::addRow("gender absent versus female") << plain << female << false;
        QTest::addRow("female versus male") << female << male << false;

        // The text is the same and only its offset differs, yet the keys must not match.
        RequestShape moved = plain;
        moved.base = 120;
        QTest::addRow("another base offset") << plain << moved << false;

        RequestShape thorough = plain;
        thorough.depth = CorrectionDepth::thorough;
        RequestShape live = plain;
        live.depth = CorrectionDepth::live;
        QTest::addRow("thorough versus no depth") << plain << thorough << false;
        QTest::addRow("thorough versus live") << live << thorough << false;

        RequestShape german = plain;
        german.explanationLanguage = QStringLiteral("de");
        QTest::addRow("explanation language counts") << plain << german << false;

        RequestShape locale = plain;
        locale.locale = QStringLiteral("en-GB");
        QTest::addRow("locale counts") << plain << locale << false;

        RequestShape text = plain;
        text.text = QStringLiteral("I saw teh dog.");
        QTest::addRow("text counts") << plain << text << false;
    }
    void keyEquality() {
        QFETCH(RequestShape, a);
        QFETCH(RequestShape, b);
        QFETCH(bool, equal);
        // Each key comes from its own request with its own id, so the rows that expect equality
        // also show that the id stays out of the key.
        const CorrectionCacheKey ka(a.request());
        const CorrectionCacheKey kb(b.request());
        QCOMPARE(ka == kb, equal);
        // A hash lookup depends on equal keys hashing alike. Unequal keys may collide, so their
        // hashes are not compared.
        if (equal) {
            QCOMPARE(ka.hash(), kb.hash());
        }
        // A fresh request id never matters.
        QVERIFY(CorrectionCacheKey(a.request()) == ka);
        // The version is held against a fixed text, so changing it means changing this test too.
        QCOMPARE(ka.algorithmVersion(), QStringLiteral("server-corrections-v3"));
        // The hash covers the text alone: it also holds for the row whose first shape has a
        // context before it.
        QCOMPARE(ka.segmentHash(), sha256(a.text));
    }

    void lifetimes_data() {
        QTest::addColumn<bool>("withCorrections");
        QTest::addColumn<qint64>("lifetimeSeconds");
        QTest::addRow("no corrections: three minutes") << false << qint64(180);
        QTest::addRow("with corrections: one hour") << true << qint64(3600);
    }
    void lifetimes() {
        QFETCH(bool, withCorrections);
        QFETCH(qint64, lifetimeSeconds);
        // The expiry is tested from both sides of one nanosecond, so neither a late nor an early
        // limit passes.
        const auto lifetime = std::chrono::seconds(lifetimeSeconds);
        ManualClock clock;
        CorrectionResultCache cache(clock);
        const CachedCorrectionResult &result = withCorrections ? withOne : empty;
        cache.insert(result, key(1));
        clock.advance(lifetime - 1ns);
        // Compares the whole result, not just that something was found. The key is built anew
        // here, so this also goes through key equality.
        QCOMPARE(cache.value(key(1)), std::optional(result)); // one instant before: a hit
        clock.advance(1ns);
        QCOMPARE(cache.value(key(1)), std::nullopt); // exactly at the expiry: a miss
        QCOMPARE(cache.count(), 0);                   // ... that removed the entry
        QCOMPARE(cache.hitCount(), 1);
        QCOMPARE(cache.missCount(), 1);
        // Removal by expiry is counted as a miss, not as an eviction; evictions are those made for
        // want of room.
        QCOMPARE(cache.evictionCount(), 0);
    }

    void lifetimeRunsOnContinuousTime() {
        // The wall date jumping back or forward does not touch the cache; a machine sleep does.
        ManualClock clock;
        CorrectionResultCache cache(clock);
        cache.insert(withOne, key(1));
        // 48 hours is far beyond the one-hour lifetime, so a cache that went by the wall date
        // would miss here.
        clock.setWallTime(clock.wallTime() + std::chrono::hours(48));
        QVERIFY(cache.value(key(1)));
        clock.suspend(std::chrono::hours(2));
        QVERIFY(!cache.value(key(1)));
    }

    void replacementIsFreshAndNotEvicted() {
        ManualClock clock;
        // A capacity of 2 fills the cache with two insertions, so the next new key forces an
        // eviction.
        CorrectionResultCache cache(clock, 2);
        cache.insert(withOne, key(1));
        cache.insert(withOne, key(2));
        // Less than the 3600 seconds of both entries, so key 1 is still alive when it is replaced.
        clock.advance(3000s);
        cache.insert(empty, key(1)); // replaces: fresh lifetime, most recent
        QCOMPARE(cache.count(), 2);
        QCOMPARE(cache.evictionCount(), 0);
        cache.insert(withOne, key(3)); // evicts 2, the least recent
        QCOMPARE(cache.evictionCount(), 1);
        QCOMPARE(cache.value(key(2)), std::nullopt);
        QCOMPARE(cache.value(key(1)), std::optional(empty));
        // The clock now stands at 3180 s, when the first result for key 1 would still be valid.
        // The miss shows that the entry took on the 180 seconds of its replacement.
        clock.advance(180s);
        QCOMPARE(cache.value(key(1)), std::nullopt); // the replacement's own lifetime
    }

    void evictsLeastRecentlyUsedAt513() {
        ManualClock clock;
        CorrectionResultCache cache(clock);
        // Keys 0 to 511 fill the cache to its default capacity without an eviction.
        for (int n = 0; n < 512; ++n) {
            cache.insert(withOne, key(n));
        }
        QCOMPARE(cache.count(), 512);
        QVERIFY(cache.value(key(0))); // read just before: spared
        // The 513th key. After the read above, key 1 is the least recently used and makes room.
        cache.insert(withOne, key(512));
        QCOMPARE(cache.count(), 512);
        QCOMPARE(cache.evictionCount(), 1);
        QVERIFY(cache.value(key(0)));
        QVERIFY(!cache.value(key(1))); // the least recently used went
        QVERIFY(cache.value(key(512)));
        // An expired entry that was never read again is evicted like any other.
        clock.advance(2h);
        cache.insert(withOne, key(513));
        // By now the hour of every entry has passed, yet the counter rises by just one: the
        // insertion makes room for itself and doesn't count the other expired entries as
        // evictions.
        QCOMPARE(cache.evictionCount(), 2);
    }

    // The entry that is there has to survive a lookup for another key, and the counters must tell
    // a miss from a hit.
    void missOnAbsentKeyChangesOnlyTheMissCount() {
        ManualClock clock;
        CorrectionResultCache cache(clock);
        cache.insert(withOne, key(1));
        QCOMPARE(cache.value(key(2)), std::nullopt);
        QCOMPARE(cache.missCount(), 1);
        QCOMPARE(cache.hitCount(), 0);
        QCOMPARE(cache.count(), 1);
    }

    void rebasedMovesEveryCorrection() {
        const CachedCorrectionResult two{QStringLiteral("x"), {correction(0), correction(6)}};
        // Gives back a moved copy; the source is kept so that both can be compared below.
        const CachedCorrectionResult moved = two.rebased(120);
        QCOMPARE(moved.correctedText, two.correctedText);
        // The loop reads two elements, so the size is checked first.
        QCOMPARE(moved.corrections.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            // The shift is added to the location alone: 0 becomes 120, 6 becomes 126, and the
            // lengths stay 3.
            QCOMPARE(moved.corrections[i].rangeUTF16.location, two.corrections[i].rangeUTF16.location + 120);
            QCOMPARE(moved.corrections[i].rangeUTF16.length, 3);
            // The id must follow from the moved range. Both started with the id "c", so an id
            // copied over would show here.
            QCOMPARE(moved.corrections[i].id, rangeIdentity(moved.corrections[i]));
        }
        // With no corrections there is nothing to move, and the result stays equal to the source.
        QCOMPARE(empty.rebased(120), empty);
    }
};

DZ_TEST_MAIN(ResultCacheTest)
#include "tst_result_cache.moc"
