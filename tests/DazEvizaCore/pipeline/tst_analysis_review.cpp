// The pure helpers of the analysis pipeline under hostile text: the single edit between two
// texts and the differ on random texts made of emoji, flags, combining marks, CRLF and lone
// surrogates; the result cache on virtual time with the wall date jumping; the merger's
// overlap rules; the back-off's bound on service dates.
#include "support/TestMain.h"

#include "DazEvizaCore/Analysis/CorrectionMerger.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"

#include <QRandomGenerator>

using namespace std::chrono;
using namespace dz;

namespace {

// Pieces that stress character boundaries: a piece is one or more whole characters, or a lone
// surrogate, which is its own character.
const QStringList pieces{
    QStringLiteral("a"),          QStringLiteral("b"),          QStringLiteral("e"),
    QStringLiteral(" "),          QStringLiteral(","),          QStringLiteral("."),
    QStringLiteral("e\u0301"),    QStringLiteral("\u00e9"),     QStringLiteral("\u0301"),
    QStringLiteral("😀"),         QStringLiteral("😃"),         QStringLiteral("🇫🇷"),
    QStringLiteral("🇩🇪"),       QStringLiteral("👍🏽"),       QStringLiteral("👩‍💻"),
    QStringLiteral("\r\n"),       QStringLiteral("\r"),         QStringLiteral("\n"),
    QString(QChar(0xD83D)),       QString(QChar(0xDE00)),       QStringLiteral("\u00a0"),
    QStringLiteral("Ab"),         QStringLiteral("the"),        QStringLiteral("\u200d"),
};

// The piece count runs from 0 to maximumPieces inclusive, so an empty text is a normal result. The
// limit counts pieces, not UTF-16 units. Neighbouring pieces may fuse into one character: the lone
// high surrogate followed by the lone low one makes 😀, and "\r" followed by "\n" makes a CRLF.
QString randomText(QRandomGenerator &random, int maximumPieces) {
    QString text;
    const int count = int(random.bounded(maximumPieces + 1));
    for (int i = 0; i < count; ++i) {
        text += pieces.at(int(random.bounded(pieces.size())));
    }
    return text;
}

// A random edit of `text`: a few pieces replaced, inserted or removed.
QString mutated(QRandomGenerator &random, const QString &text) {
    QString result = text;
    // One to three edits are made, but an edit may remove nothing and insert nothing, so the
    // result can equal the input. The tests therefore also meet the case of no change.
    const int edits = 1 + int(random.bounded(3));
    for (int i = 0; i < edits; ++i) {
        // The bound is the size plus one, so an edit can also land at the very end and append. The
        // offset counts UTF-16 units, not characters, so it can split a surrogate pair, a CRLF or
        // a letter from its accent.
        const qsizetype at = result.isEmpty() ? 0 : qsizetype(random.bounded(int(result.size()) + 1));
        // Removes 0 to 3 units, clipped to what is left after the offset. At the end of the text
        // this is always 0.
        const qsizetype removed = qMin<qsizetype>(qsizetype(random.bounded(4)), result.size() - at);
        // Inserts 0 to 2 pieces. Together with the removed count this gives pure insertions, pure
        // removals and replacements from one call.
        result.replace(at, removed, randomText(random, 2));
    }
    return result;
}

// The two ends of a text count as boundaries and are answered here; an inner offset is put to
// GraphemeClusters, built anew for each call. The random tests compare the end of a range with the
// size of the text before they ask.
bool onBoundary(const QString &text, qint64 offset) {
    if (offset == 0 || offset == text.size()) {
        return true;
    }
    GraphemeClusters clusters(text);
    return clusters.isBoundary(offset);
}

QString printable(const QString &text) {
    QString out;
    for (const QChar c : text) {
        out += c.unicode() < 0x80 && c.unicode() >= 0x20 ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Fills in the id, range, confidence and source and leaves the other fields at their defaults.
// Without an id it builds one from location, length and confidence, so two candidates that agree
// in these three get the same id; pass an id where a test has to tell them apart.
Correction candidate(qint64 location, qint64 length, double confidence, CorrectionSource source = CorrectionSource::ai,
                     const QString &id = {}) {
    Correction c;
    c.id = id.isEmpty() ? QStringLiteral("%1:%2:%3").arg(location).arg(length).arg(confidence) : id;
    c.rangeUTF16 = {location, length};
    c.confidence = confidence;
    c.source = source;
    return c;
}

// Each call takes a new request id, while everything else but the text is fixed. Requests for the
// same text thus differ in their id alone.
CorrectionRequest request(const QString &text) {
    return makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt, QStringLiteral("en-US"), {},
                                 {}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. A failing QVERIFY or QCOMPARE returns from its
// function, so later lines may rely on earlier checks. The tests share no clock or cache: each
// builds its own.
class AnalysisReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One location serves both ranges, because everything before the edit is the same in both
    // texts. Offsets and lengths are UTF-16 units.
    void textEditEdges_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("oldLength");
        QTest::addColumn<qint64>("newLength");
        // Equal texts give an empty edit at the end of the text, not at 0.
        QTest::newRow("equal") << QStringLiteral("abc") << QStringLiteral("abc") << qint64(3) << qint64(0) << qint64(0);
        // The new letter could sit at 0, 1 or 2 with the same outcome. The expected place is after
        // the whole common start, at 2.
        QTest::newRow("insert in a run") << QStringLiteral("aa") << QStringLiteral("aaa") << qint64(2) << qint64(0) << qint64(1);
        // The texts share the unit "e", but offset 1 lies inside the accented character of the old
        // text. The edit therefore starts at 0 and replaces two units by one.
        QTest::newRow("accent removed") << QStringLiteral("e\u0301") << QStringLiteral("e") << qint64(0) << qint64(2) << qint64(1);
        // Here the new text decides: offset 4 would fall between "e" and its accent there, so the
        // edit goes back to 3 and takes the "e" along.
        QTest::newRow("accent added at end") << QStringLiteral("cafe") << QStringLiteral("cafe\u0301") << qint64(3) << qint64(1) << qint64(2);
        // Both emoji begin with the same high surrogate, so a comparison by units would start the
        // edit at 2, in the middle of a pair. The expected start is 1, with the whole pair
        // replaced.
        QTest::newRow("emoji sharing a high unit") << QStringLiteral("x😀y") << QStringLiteral("x😃y") << qint64(1) << qint64(2) << qint64(2);
        // A flag is two regional indicators of two units each. The first indicator is common to
        // both flags, yet all four units are replaced, as a flag is one character.
        QTest::newRow("flag changed") << QStringLiteral("🇫🇷") << QStringLiteral("🇫🇮") << qint64(0) << qint64(4) << qint64(4);
        // Indicators pair up from the start of the run, so offset 8, after two whole flags, is a
        // boundary in both texts and the third flag is a pure insertion of four units.
        QTest::newRow("flag after flag") << QStringLiteral("🇫🇷🇫🇷") << QStringLiteral("🇫🇷🇫🇷🇫🇷") << qint64(8) << qint64(0) << qint64(4);
        // The skin tone joins the thumb into one character of four units, so the thumb is replaced
        // rather than the tone inserted. The "!" is a common end and stays out of the edit.
        QTest::newRow("skin tone added") << QStringLiteral("👍!") << QStringLiteral("👍🏽!") << qint64(0) << qint64(2) << qint64(4);
        // In the new text CRLF is one character, so the LF can't be inserted at 2; the CR is
        // replaced by the pair.
        QTest::newRow("CR becomes CRLF") << QStringLiteral("a\rb") << QStringLiteral("a\r\nb") << qint64(1) << qint64(1) << qint64(2);
        QTest::newRow("LF after CR removed") << QStringLiteral("a\r\n") << QStringLiteral("a\r") << qint64(1) << qint64(2) << qint64(1);
        // The high surrogate is a character of its own in the old text and half of one in the new,
        // so it is replaced, not completed by an insertion at 1.
        QTest::newRow("lone surrogate completed") << QString(QChar(0xD83D)) << QStringLiteral("😀") << qint64(0) << qint64(1) << qint64(2);
    }
    void textEditEdges() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(qint64, location);
        QFETCH(qint64, oldLength);
        QFETCH(qint64, newLength);
        const TextEdit edit = TextEditDescriptor::between(before, after);
        QCOMPARE(edit.oldRangeUTF16, (UTF16Range{location, oldLength}));
        QCOMPARE(edit.newRangeUTF16, (UTF16Range{location, newLength}));
    }

    // `between` turns the old text into the new one, with both ends on character boundaries of
    // both texts, for any pair.
    void textEditRandom() {
        // The fixed seed gives the same rounds in every run, so a failure can be repeated. Adding
        // a call on the generator or changing the pieces changes the rounds that follow.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 4000; ++round) {
            const QString before = randomText(random, 8);
            // One round in three uses two unrelated texts. The others mutate the first text, which
            // leaves long common starts and ends for the edit to trim.
            const QString after = random.bounded(3) == 0 ? randomText(random, 8) : mutated(random, before);
            const TextEdit edit = TextEditDescriptor::between(before, after);
            const QString context = printable(before) + QStringLiteral(" -> ") + printable(after);
            QVERIFY2(edit.oldRangeUTF16.location == edit.newRangeUTF16.location, qPrintable(context));
            // These range checks must come before the replacement and the boundary checks below,
            // which use the offsets. The new range needs only its end checked, as its location was
            // just found equal to the old one.
            QVERIFY2(edit.oldRangeUTF16.location >= 0 && edit.oldRangeUTF16.end() <= before.size(), qPrintable(context));
            QVERIFY2(edit.newRangeUTF16.end() <= after.size(), qPrintable(context));
            QString rebuilt = before;
            rebuilt.replace(edit.oldRangeUTF16.location, edit.oldRangeUTF16.length, edit.insertedText);
            // Compares unit by unit, not by canonical equality: the edit has to reproduce the
            // exact new text, down to the form of an accent and lone surrogates.
            QVERIFY2(rebuilt == after, qPrintable(context));
            QCOMPARE(edit.removedText, before.mid(edit.oldRangeUTF16.location, edit.oldRangeUTF16.length));
            // Both ends are checked in both texts, since an offset can be a boundary in one and
            // not in the other: after the CR in "a\rb", but not in "a\r\nb".
            for (const qint64 offset : {edit.oldRangeUTF16.location, edit.oldRangeUTF16.end()}) {
                QVERIFY2(onBoundary(before, offset), qPrintable(context));
            }
            for (const qint64 offset : {edit.newRangeUTF16.location, edit.newRangeUTF16.end()}) {
                QVERIFY2(onBoundary(after, offset), qPrintable(context));
            }
        }
    }

    void differExamples_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QString>("expected"); // location:length:original>replacement:category, joined by |
        // Only the differing middle is reported: the "t" is common, and "eh" becomes "he" at
        // offset 1.
        QTest::newRow("teh") << QStringLiteral("teh") << QStringLiteral("the") << QStringLiteral("1:2:eh>he:spelling");
        // An insertion has no characters of its own in the original, so the correction takes the
        // character that follows it: the space at 5 becomes a comma and a space.
        QTest::newRow("comma") << QStringLiteral("Hello world") << QStringLiteral("Hello, world") << QStringLiteral("5:1: >, :punctuation");
        // At the end of the text no character follows, so the one before carries the insertion:
        // "d" becomes "d.".
        QTest::newRow("full stop") << QStringLiteral("Hello world") << QStringLiteral("Hello world.") << QStringLiteral("10:1:d>d.:punctuation");
        // The comma goes before the space and the "b" after it. Both insertions rest on the same
        // character, so they come out as one correction; two would overlap.
        QTest::newRow("insertions on both sides of a space") << QStringLiteral("a ") << QStringLiteral("a, b") << QStringLiteral("1:1: >, b:grammar");
        QTest::newRow("both sides of the only character") << QStringLiteral(" ") << QStringLiteral("x y") << QStringLiteral("0:1: >x y:grammar");
        // The inserted space is carried by the "l" after it, and adding only a space counts as
        // punctuation.
        QTest::newRow("alot") << QStringLiteral("alot") << QStringLiteral("a lot") << QStringLiteral("1:1:l> l:punctuation");
        // The emoji takes two units, so "teh" starts at 3 and its change at 4. Counting characters
        // would give 3.
        QTest::newRow("emoji before a change") << QStringLiteral("😀 teh") << QStringLiteral("😀 the") << QStringLiteral("4:2:eh>he:spelling");
        // The accent is one unit in one text and two in the other, but the texts read the same, so
        // no correction is expected.
        QTest::newRow("canonically equal") << QStringLiteral("caf\u00e9") << QStringLiteral("cafe\u0301") << QString();
        QTest::newRow("accent added") << QStringLiteral("cafe") << QStringLiteral("caf\u00e9") << QStringLiteral("3:1:e>\u00e9:spelling");
        // A removal covers the removed character itself and has an empty replacement, so it needs
        // no neighbour.
        QTest::newRow("removal") << QStringLiteral("abcd") << QStringLiteral("abd") << QStringLiteral("2:1:c>:spelling");
    }
    void differExamples() {
        QFETCH(QString, original);
        QFETCH(QString, corrected);
        QFETCH(QString, expected);
        QStringList got;
        for (const auto &c : TextCorrectionDiffer::corrections(original, corrected, 0)) {
            // The three strings go in through a single arg call, so a percent sign with a digit
            // inside one of them isn't taken as a place for the next.
            got << QStringLiteral("%1:%2:%3>%4:%5")
                       .arg(c.rangeUTF16.location)
                       .arg(c.rangeUTF16.length)
                       .arg(c.original, c.replacement, QString(rawValue(c.category)));
        }
        // Comparing the joined list checks the number and order of the corrections along with
        // their fields. An empty expected text means no corrections at all.
        QCOMPARE(got.join(QLatin1Char('|')), expected);
    }

    // The third argument is added to the locations: the change starts at 1 in the text, so with
    // 100 it is reported at 101. The rule id is held against a fixed text, so any change in how it
    // is derived fails here.
    void differRuleID() {
        const auto corrections = TextCorrectionDiffer::corrections(QStringLiteral("teh"), QStringLiteral("the"), 100);
        QCOMPARE(corrections.size(), 1);
        QCOMPARE(corrections.front().ruleID, QStringLiteral("PL_AI_DIFF_8C7CB04C7CE4CF35"));
        QCOMPARE(corrections.front().rangeUTF16.location, 101);
    }

    // The differ's corrections are ascending, never overlap, lie on character boundaries of the
    // original, hold their original text and together give a text canonically equal to the
    // corrected one, for any pair of texts.
    void differRandom() {
        QRandomGenerator random(161226);
        for (int round = 0; round < 3000; ++round) {
            const QString original = randomText(random, 10);
            // One round in four pairs unrelated texts; the rest change a few units, which is
            // closer to a real correction.
            const QString corrected = random.bounded(4) == 0 ? randomText(random, 10) : mutated(random, original);
            const QString context = printable(original) + QStringLiteral(" -> ") + printable(corrected);
            const auto corrections = TextCorrectionDiffer::corrections(original, corrected, 0);
            // Starts below 0 so that a first correction at 0 passes. Later ones may begin exactly
            // where the last one ended, as touching is not overlapping.
            qint64 previousEnd = -1;
            QString applied = original;
            for (const auto &c : corrections) {
                // Insertions are carried by a neighbouring character, so even they must cover at
                // least one unit.
                QVERIFY2(c.rangeUTF16.length > 0, qPrintable(context));
                QVERIFY2(c.rangeUTF16.location >= previousEnd, qPrintable(context));
                QVERIFY2((c.rangeUTF16.location + c.rangeUTF16.length) <= original.size(), qPrintable(context));
                QVERIFY2(onBoundary(original, c.rangeUTF16.location) && onBoundary(original, (c.rangeUTF16.location + c.rangeUTF16.length)),
                         qPrintable(context));
                QCOMPARE(original.mid(c.rangeUTF16.location, c.rangeUTF16.length), c.original);
                previousEnd = (c.rangeUTF16.location + c.rangeUTF16.length);
            }
            // Applied from last to first: a replacement of another length shifts only the text
            // after it, so the ranges still to come keep their offsets.
            for (auto c = corrections.crbegin(); c != corrections.crend(); ++c) {
                applied.replace(c->rangeUTF16.location, c->rangeUTF16.length, c->replacement);
            }
            // An empty original has no character that could carry an insertion, so the result
            // isn't compared with the corrected text.
            if (!original.isEmpty()) {
                // Canonical equality is the right measure here, since the differ reports nothing
                // where the texts differ only in how an accent is written.
                QVERIFY2(textEquals(applied, corrected), qPrintable(context + QStringLiteral(" gave ") + printable(applied)));
            }
        }
    }

    // A long rewrite in a long text stays bounded and still describes the change correctly.
    void differLargeRewrite() {
        // The loop stops once the text has at least 100000 units, so the range of 8000 at 40000
        // lies well inside it. The cut may fall within a word.
        QRandomGenerator random(7);
        QString original;
        while (original.size() < 100000) {
            original += QStringLiteral("word%1 ").arg(random.bounded(1000));
        }
        QString corrected = original;
        QString rewrite;
        // The rewrite ends at or a few units past 8000, so the replaced part can also change in
        // length, moving the text after it.
        while (rewrite.size() < 8000) {
            rewrite += QStringLiteral("other%1 ").arg(random.bounded(1000));
        }
        corrected.replace(40000, 8000, rewrite);
        const auto corrections = TextCorrectionDiffer::corrections(original, corrected, 0);
        QString applied = original;
        for (auto c = corrections.crbegin(); c != corrections.crend(); ++c) {
            applied.replace(c->rangeUTF16.location, c->rangeUTF16.length, c->replacement);
        }
        // Both texts are plain ASCII, where no character has a second spelling, so exact equality
        // can be asked for.
        QVERIFY(applied == corrected);
    }

    void mergerOverlaps() {
        // The empty range at 3 sits at the start of [3, 6): both kept, the empty one first.
        auto merged = CorrectionMerger::merge({}, {candidate(3, 3, 0.5, CorrectionSource::ai, QStringLiteral("wide")),
                                                   candidate(3, 0, 0.5, CorrectionSource::ai, QStringLiteral("empty"))});
        // The size is checked first, as the next line reads the first element. The empty one is
        // passed second and still comes out first.
        QCOMPARE(merged.size(), 2);
        QCOMPARE(merged.at(0).id, QStringLiteral("empty"));
        // Strictly inside [0, 5): dropped.
        merged = CorrectionMerger::merge({}, {candidate(0, 5, 0.9), candidate(3, 0, 0.5)});
        QCOMPARE(merged.size(), 1);
        // Local wins over a more confident service correction.
        merged = CorrectionMerger::merge({candidate(0, 4, 0.1, CorrectionSource::local, QStringLiteral("local"))},
                                         {candidate(2, 4, 1.0)});
        // [0, 4) and [2, 6) share two units, so only one can stay. Confidence 0.1 against 1.0
        // shows that the source is weighed before the confidence.
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.at(0).id, QStringLiteral("local"));
        // Hostile ranges near the top of the integers neither crash nor all survive.
        merged = CorrectionMerger::merge({}, {candidate(std::numeric_limits<qint64>::max() - 1, 1, 0.5),
                                              candidate(std::numeric_limits<qint64>::max() - 2, 2, 0.4)});
        // Both ranges end exactly at the largest qint64, so their ends can still be computed
        // without overflow. They share the unit at the maximum less one, and one of them has to
        // go.
        QCOMPARE(merged.size(), 1);
    }

    // Lifetimes run on the continuous reading: the wall date set back or forward changes
    // nothing; a lookup at exactly the expiry is a miss.
    void cacheLifetimes() {
        // The clock moves only when the test tells it to, so the expiry can be hit to the
        // nanosecond.
        ManualClock clock;
        CorrectionResultCache cache(clock);
        const CorrectionCacheKey empty(request(QStringLiteral("nothing to fix")));
        const CorrectionCacheKey full(request(QStringLiteral("teh")));
        Correction one = candidate(0, 3, 1);
        // This result has no corrections and lives for 180 seconds; the next one has a correction
        // and lives for 3600.
        cache.insert(CachedCorrectionResult{QStringLiteral("x"), {}}, empty);
        cache.insert(CachedCorrectionResult{QStringLiteral("the"), {one}}, full);
        clock.setWallTime(clock.wallTime() - hours(24 * 2));
        clock.advance(seconds(180) - nanoseconds(1));
        QVERIFY(cache.value(empty));
        clock.setWallTime(clock.wallTime() + hours(24 * 30));
        clock.advance(nanoseconds(1));
        QVERIFY(!cache.value(empty));
        // Reading the expired entry removed it, and the longer-lived one is still there.
        QCOMPARE(cache.count(), 1);
        // The clock stands at 180 s, so this brings it to 3600 s less one nanosecond after the
        // insertion.
        clock.advance(seconds(3600 - 180) - nanoseconds(1));
        QVERIFY(cache.value(full));
        clock.advance(nanoseconds(1));
        QVERIFY(!cache.value(full));
        QCOMPARE(cache.count(), 0);
        // The machine asleep: continuous time runs on, so the entry ages.
        cache.insert(CachedCorrectionResult{QStringLiteral("the"), {one}}, full);
        clock.suspend(seconds(3600));
        QVERIFY(!cache.value(full));
    }

    void cacheEvictionSparesARecentRead() {
        ManualClock clock;
        CorrectionResultCache cache(clock);
        QList<CorrectionCacheKey> keys;
        // One key more than the cache holds by default. The keys are made up front, so the same
        // objects serve for inserting and looking up.
        for (int i = 0; i < 513; ++i) {
            keys.append(CorrectionCacheKey(request(QStringLiteral("text %1").arg(i))));
        }
        for (int i = 0; i < 512; ++i) {
            cache.insert(CachedCorrectionResult{}, keys.at(i));
        }
        // The read makes key 0 the most recently used, which leaves key 1 as the oldest. Without
        // it, key 0 would be the one to go at the next insertion.
        QVERIFY(cache.value(keys.at(0)));
        cache.insert(CachedCorrectionResult{}, keys.at(512));
        QCOMPARE(cache.count(), 512);
        QCOMPARE(cache.evictionCount(), 1);
        QVERIFY(cache.value(keys.at(0)));
        QVERIFY(!cache.value(keys.at(1)));
        // A replacement is no eviction.
        cache.insert(CachedCorrectionResult{}, keys.at(5));
        QCOMPARE(cache.evictionCount(), 1);
    }

    // Each row changes one thing, chosen by the variant number that the slot below uses. The flag
    // says whether the two keys must still be equal.
    void cacheKeyFields_data() {
        QTest::addColumn<bool>("equal");
        QTest::addColumn<int>("variant");
        QTest::newRow("word order") << true << 0;
        QTest::newRow("empty versus absent context") << true << 1;
        QTest::newRow("writer gender") << false << 2;
        QTest::newRow("base offset") << false << 3;
        QTest::newRow("depth") << false << 4;
        QTest::newRow("explanation language") << false << 5;
        QTest::newRow("request id") << true << 6;
    }
    void cacheKeyFields() {
        QFETCH(bool, equal);
        QFETCH(int, variant);
        // With second false it builds the plain request whatever the variant; with second true it
        // changes the one field the variant names. Variant 6 matches no condition, so those two
        // requests differ only in their fresh ids.
        const auto make = [](bool second, int variant) {
            QList<QString> words{QStringLiteral("zeta"), QStringLiteral("alpha")};
            if (second && variant == 0) {
                std::reverse(words.begin(), words.end());
            }
            return makeCorrectionRequest(
                QUuid::createUuid(), QStringLiteral("same text"),
                second && variant == 1 ? std::optional<QString>(QString()) : std::nullopt, std::nullopt,
                QStringLiteral("en-US"), words, {}, second && variant == 3 ? 100 : 0, std::nullopt,
                second && variant == 5 ? std::optional<QString>(QStringLiteral("de")) : std::nullopt,
                second && variant == 4 ? std::optional(CorrectionDepth::thorough) : std::nullopt,
                second && variant == 2 ? std::optional(WriterGender::female) : std::nullopt);
        };
        const CorrectionCacheKey a(make(false, variant));
        const CorrectionCacheKey b(make(true, variant));
        QCOMPARE(a == b, equal);
        // Equal keys must have equal hashes or a hash lookup would miss them. Different keys may
        // share a hash, so nothing is asked of them.
        if (equal) {
            QCOMPARE(a.hash(), b.hash());
        }
    }

    // A service date far ahead counts only up to an hour; a stored far date is lowered once.
    void backoffBound() {
        const WallTime now = ManualClock::defaultStart();
        AIRequestBackoff backoff;
        const WallTime next = backoff.recordTransientFailure(now, now + hours(24 * 365));
        QCOMPARE(next, now + seconds(3600));
        AIRequestBackoff stored;
        stored.retryAfter = now + hours(24 * 400);
        // The return value says whether the date was changed: true for the date 400 days ahead,
        // then false below, as the lowered date is already within the hour.
        QVERIFY(stored.boundRetryAfter(now));
        QCOMPARE(*stored.retryAfter, now + seconds(3600));
        QVERIFY(!stored.boundRetryAfter(now));
        // Hostile stored delays: NaN, negative, enormous.
        for (const double base : {std::nan(""), -1e300, 1e300}) {
            AIRequestBackoff odd;
            odd.baseDelay = base;
            // The maximum is set above 1e300, so it doesn't bring that base down and the one-hour
            // bound has to.
            odd.maximumDelay = 1e308;
            (void)odd.recordTransientFailure(now);
            odd.boundRetryAfter(now);
            // Only the upper bound is checked. Reading through the optional relies on the failure
            // above having set a date.
            QVERIFY(*odd.retryAfter <= now + seconds(3600));
        }
    }
};

DZ_TEST_MAIN(AnalysisReviewTest)
#include "tst_analysis_review.moc"
