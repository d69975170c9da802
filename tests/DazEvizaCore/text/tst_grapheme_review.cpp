// The one grapheme walk on odd texts, in both of its walks: every prefix ends on a boundary
// and never splits a surrogate pair or "\r\n", the walk and the count agree, and each unit
// lies inside the cluster that clusterAt() gives for it, which starts at the nearest boundary.
#include "DazEvizaCore/Text/GraphemeClusters.h"

#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Each data row runs through the same set of checks twice, once per walk, so a new text is covered
// in full by adding one row.
class GraphemeReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walksAgree_data();
    void walksAgree();
};

void GraphemeReviewTest::walksAgree_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("graphemes"); // ICU's count; -1: not checked
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << u"abc"_s << 3;
    // Five code units but two clusters, as both marks on the "a" stay with it.
    QTest::newRow("combining marks") << u"e\u0301a\u0308\u0323"_s << 2;
    QTest::newRow("family with joiners") << u"a👨‍👩‍👧‍👦b"_s << 3;
    // Regional indicators pair up from the start: two flags, then a single one left over.
    QTest::newRow("flags") << u"🇩🇪🇫🇷🇮"_s << 3;
    QTest::newRow("skin tone at the end") << u"x👍🏽"_s << 2;
    // Only "\r\n" is one cluster. The "\n\r" at the end is two, which gives a, "\r\n", b, "\n",
    // "\r".
    QTest::newRow("crlf") << u"a\r\nb\n\r"_s << 5;
    QTest::newRow("lone high surrogate at the end") << u"ab"_s + QChar(0xD83D) << 3;
    QTest::newRow("lone low surrogate first") << QString(QChar(0xDE00)) + u"ab"_s << 3;
    QTest::newRow("reversed pair") << QString(QChar(0xDE00)) + QChar(0xD83D) << 2;
    QTest::newRow("NUL") << QString(QChar(0)) + u"a"_s + QChar(0) << 3;
    QTest::newRow("mark after a lone surrogate") << QString(QChar(0xD800)) + u"\u0301x"_s << -1;
}

void GraphemeReviewTest::walksAgree() {
    QFETCH(QString, text);
    QFETCH(int, graphemes);
    for (const auto walk : {dz::GraphemeClusters::Walk::grapheme, dz::GraphemeClusters::Walk::codePoints}) {
        dz::GraphemeClusters clusters(text, walk);
        const qsizetype count = clusters.count();
        // The expected counts hold for the grapheme walk only; by code points, "combining marks"
        // has five steps instead of two.
        if (walk == dz::GraphemeClusters::Walk::grapheme && graphemes >= 0) {
            QCOMPARE(count, qsizetype(graphemes));
        }
        qsizetype walked = 0;
        for (qsizetype at = 0; at < text.size(); at = clusters.following(at)) {
            ++walked;
            // A step covers at least one unit, so there can be no more steps than units. This ends
            // the loop if following() ever fails to advance.
            QVERIFY(walked <= text.size());
        }
        QCOMPARE(walked, count);
        qsizetype previous = 0;
        QCOMPARE(clusters.prefixLength(-1), qsizetype(0));
        QCOMPARE(clusters.prefixLength(0), qsizetype(0));
        // Runs one past the count, to see that asking for too many clusters still gives a length
        // within the text.
        for (qsizetype n = 1; n <= count + 1; ++n) {
            const qsizetype length = clusters.prefixLength(n);
            QVERIFY(length >= previous && length <= text.size());
            // Up to the count each prefix must be longer than the one before; only the extra step
            // may repeat the full length.
            QVERIFY(n > count || length > previous);
            QVERIFY(clusters.isBoundary(length));
            // Both neighbours of the cut are read below, so a cut at either end of the text is
            // left out.
            if (length > 0 && length < text.size()) {
                QVERIFY(!(text[length - 1].isHighSurrogate() && text[length].isLowSurrogate()));
                QVERIFY(!(text[length - 1] == u'\r' && text[length] == u'\n'));
            }
            previous = length;
        }
        QCOMPARE(clusters.prefixLength(count), text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const dz::UTF16Range cluster = clusters.clusterAt(i);
            QVERIFY(cluster.location <= i && i < cluster.end());
            QVERIFY(clusters.isBoundary(cluster.location) && clusters.isBoundary(cluster.end()));
            // No boundary may lie between the cluster's start and the unit. In "a\r\nb", unit 2
            // belongs to the cluster from 1 to 3, and offset 2 must not be a boundary.
            for (qsizetype j = cluster.location + 1; j <= i; ++j) {
                QVERIFY(!clusters.isBoundary(j));
            }
        }
        // The boundary before an offset is the nearest one, also from inside a surrogate pair.
        for (qsizetype i = 1; i <= text.size(); ++i) {
            // The loop starts at 1, since nothing precedes offset 0, and includes the end of the
            // text.
            const qsizetype before = clusters.preceding(i);
            QVERIFY(before < i && clusters.isBoundary(before));
            for (qsizetype j = before + 1; j < i; ++j) {
                QVERIFY2(!clusters.isBoundary(j), qPrintable(u"preceding(%1) = %2"_s.arg(i).arg(before)));
            }
        }
        // Offsets outside the text are answered with false; 0 and the size are the outermost
        // boundaries.
        QVERIFY(!clusters.isBoundary(-1));
        QVERIFY(!clusters.isBoundary(text.size() + 1));
    }
}

DZ_TEST_MAIN(GraphemeReviewTest)
#include "tst_grapheme_review.moc"
