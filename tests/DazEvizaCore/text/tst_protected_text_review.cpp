// The token scan against the run over the whole text: the same ranges for texts whose runs
// stay within budget (hostile ones included), and a hostile stretch that costs only its own
// protection, never that of the words after it.
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"

#include "support/TestMain.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Takes its own copy, so the caller's list keeps its order. Ties on location are broken by length,
// so two lists with the same ranges compare equal however they were found; duplicates stay and
// still count as a difference.
QList<dz::UTF16Range> sorted(QList<dz::UTF16Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const dz::UTF16Range &a, const dz::UTF16Range &b) {
        return a.location != b.location ? a.location < b.location : a.length < b.length;
    });
    return ranges;
}

} // namespace

// Qt Test pairs each slot with the one named the same plus `_data` and runs it once per row, so
// renaming one means renaming both.
class ProtectedTextReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenScanFindsWhatTheWholeRunFinds_data();
    void tokenScanFindsWhatTheWholeRunFinds();
    void aHostileTokenCostsOnlyItself_data();
    void aHostileTokenCostsOnlyItself();
};

void ProtectedTextReviewTest::tokenScanFindsWhatTheWholeRunFinds_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("mixed") << u"Mail bob@example.com or see https://x.example/a?b=c, e.g. A4-100 #tag @you fooBar v1.2.3"_s;
    // Offsets count UTF-16 units: the thumb and its skin tone are two surrogate pairs, so
    // example.com starts at 4, with no space before it.
    QTest::newRow("emoji at the edges") << u"👍🏽example.com👨‍👩‍👧 e.g.😀 😀"_s;
    QTest::newRow("lone surrogates") << QString(QChar(0xD83D)) + u"a.b "_s + QChar(0xDE00) + u"x_y"_s + QChar(0xD800);
    QTest::newRow("NUL inside tokens") << u"a"_s + QChar(0) + u"b.com c"_s + QChar(0) + u"@d.org"_s;
    QTest::newRow("code spans") << u"run `make all` then ``x`` and `unclosed a.b"_s;
    QTest::newRow("no-break and other spaces") << u"see\u00A0example.com\u2003and\u3000x.y"_s;
    QTest::newRow("hostile, short") << u"a."_s.repeated(200) + u" see example.com today"_s;
}

// The unlimited whole-text run is the yardstick, since no budget can cut its answer short.
void ProtectedTextReviewTest::tokenScanFindsWhatTheWholeRunFinds() {
    QFETCH(QString, text);
    const auto reference = dz::ProtectedTextPolicy::computed(text, dz::ProtectedTextPolicy::Scan::wholeText,
                                                             dz::ProtectedTextPolicy::Budget::unlimited);
    const auto scanned = dz::ProtectedTextPolicy::computed(text, dz::ProtectedTextPolicy::Scan::byToken,
                                                           dz::ProtectedTextPolicy::Budget::unlimited);
    QCOMPARE(sorted(scanned.ranges), sorted(reference.ranges));
    // Without the budget argument the scan may stop early and return fewer ranges, so it is held
    // to the reference only when it reports no exhaustion.
    const auto limited = dz::ProtectedTextPolicy::computed(text, dz::ProtectedTextPolicy::Scan::byToken);
    if (!limited.budgetExhausted) {
        QCOMPARE(sorted(limited.ranges), sorted(reference.ranges));
    }
    // Checked even after exhaustion: the shorthand must give the same ranges as the call above.
    QCOMPARE(sorted(dz::ProtectedTextPolicy::ranges(text)), sorted(limited.ranges));
}

void ProtectedTextReviewTest::aHostileTokenCostsOnlyItself_data() {
    QTest::addColumn<QString>("text");
    // No space breaks the run, so it is one stretch of 1000 characters before example.com.
    QTest::newRow("a. x500") << u"a."_s.repeated(500) + u" see example.com today"_s;
    QTest::newRow("a. x2000") << u"a."_s.repeated(2000) + u" see example.com today"_s;
    QTest::newRow("a@ x2000") << u"a@"_s.repeated(2000) + u" see example.com today"_s;
    QTest::newRow("a.- x2000") << u"a.-"_s.repeated(2000) + u" see example.com today"_s;
}

void ProtectedTextReviewTest::aHostileTokenCostsOnlyItself() {
    QFETCH(QString, text);
    const QStringList tokens = dz::ProtectedTextPolicy::tokens(text);
    // Only the word after the run is checked; a failure prints just the first five tokens.
    QVERIFY2(tokens.contains(u"example.com"_s), qPrintable(tokens.mid(0, 5).join(u" | "_s)));
}

// The .moc include below is needed because the Q_OBJECT class is declared in a source file.
DZ_TEST_MAIN(ProtectedTextReviewTest)
#include "tst_protected_text_review.moc"
