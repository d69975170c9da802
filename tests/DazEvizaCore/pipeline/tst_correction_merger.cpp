// Merging candidates into one list without overlaps: priority, the overlap rule at the edges
// and empty ranges, and the order of the result.
#include "DazEvizaCore/Analysis/CorrectionMerger.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// A short form of a correction for the table rows. Rows that leave out the confidence or the
// source get 0.5 and the service source, so candidates tie on both unless a row says otherwise.
struct Candidate {
    QString id;
    qint64 location = 0;
    qint64 length = 0;
    double confidence = 0.5;
    CorrectionSource source = CorrectionSource::ai;
};

// Keeps the order of the rows, which matters where two candidates tie in everything. Fields not in
// Candidate stay at their defaults.
QList<Correction> build(const QList<Candidate> &candidates) {
    QList<Correction> list;
    for (const Candidate &c : candidates) {
        Correction correction;
        correction.id = c.id;
        correction.rangeUTF16 = {c.location, c.length};
        correction.confidence = c.confidence;
        correction.source = c.source;
        list.append(correction);
    }
    return list;
}

QStringList ids(const QList<Correction> &list) {
    QStringList result;
    for (const Correction &c : list) {
        result.append(c.id);
    }
    return result;
}

} // namespace

// Qt Test stores column values in a QVariant, so the list type has to be declared as a metatype,
// at global scope.
Q_DECLARE_METATYPE(QList<Candidate>)

class CorrectionMergerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The last column lists the ids that must remain, in the order of the result.
    void merge_data() {
        QTest::addColumn<QList<Candidate>>("local");
        QTest::addColumn<QList<Candidate>>("ai");
        QTest::addColumn<QStringList>("kept");
        const auto L = CorrectionSource::local;
        QTest::addRow("same range: higher confidence wins")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("low"), 2, 3, 0.6}, {QStringLiteral("high"), 2, 3, 0.9}} << QStringList{u"high"_s};
        // [2, 5) lies inside [0, 10) with the same confidence, so the shorter range wins. The
        // outer one is dropped whole, not cut down to what is left.
        QTest::addRow("equal confidence, nested: the inner one")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("outer"), 0, 10}, {QStringLiteral("inner"), 2, 3}} << QStringList{u"inner"_s};
        // [3, 7) and [1, 5) overlap with equal confidence and length, so the location decides,
        // although the other candidate comes first in the input.
        QTest::addRow("equal confidence and length: the smaller location")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("right"), 3, 4}, {QStringLiteral("left"), 1, 4}} << QStringList{u"left"_s};
        QTest::addRow("local wins whatever the confidence")
            << QList<Candidate>{{QStringLiteral("local"), 2, 3, 0.1, L}} << QList<Candidate>{{QStringLiteral("ai"), 2, 3, 1.0}} << QStringList{u"local"_s};
        // Ranges are half-open: [0, 5) ends where [5, 8) begins and they share no unit.
        QTest::addRow("touching ranges are both kept")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("b"), 5, 3}, {QStringLiteral("a"), 0, 5}} << QStringList{u"a"_s, u"b"_s};
        // [0, 5) and [4, 6) share the unit at 4, which is enough to drop the less confident one.
        QTest::addRow("overlapping by one unit: only the winner")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("a"), 0, 5, 0.9}, {QStringLiteral("b"), 4, 2, 0.5}} << QStringList{u"a"_s};
        // An empty range covers no unit, yet it clashes when it lies strictly between the ends: 0
        // < 3 < 5.
        QTest::addRow("empty range strictly inside is dropped")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("wide"), 0, 5, 0.9}, {QStringLiteral("empty"), 3, 0, 0.5}} << QStringList{u"wide"_s};
        // 3 is the start of [3, 6), not strictly inside it, so there is no clash.
        QTest::addRow("empty range at a start is kept, listed first")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("range"), 3, 3}, {QStringLiteral("empty"), 3, 0}} << QStringList{u"empty"_s, u"range"_s};
        // These two tie in confidence, length and location, so they keep their input order.
        QTest::addRow("two empty ranges at one place never overlap")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("e1"), 4, 0}, {QStringLiteral("e2"), 4, 0}} << QStringList{u"e1"_s, u"e2"_s};
        QTest::addRow("nothing in, nothing out") << QList<Candidate>{} << QList<Candidate>{} << QStringList{};
        QTest::addRow("no overlaps: sorted by location, nothing dropped")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("c"), 20, 2, 0.2}, {QStringLiteral("a"), 0, 2, 0.9}, {QStringLiteral("b"), 10, 2, 0.5}}
            << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // Both are empty and stay. At one location the more confident comes first, against the
        // input order.
        QTest::addRow("equal locations keep priority order")
            << QList<Candidate>{} << QList<Candidate>{{QStringLiteral("low"), 4, 0, 0.3}, {QStringLiteral("high"), 4, 0, 0.8}} << QStringList{u"high"_s, u"low"_s};
    }
    // Compares ids in order, so a wrong survivor and a wrong order both fail.
    void merge() {
        QFETCH(QList<Candidate>, local);
        QFETCH(QList<Candidate>, ai);
        QFETCH(QStringList, kept);
        const QList<Correction> merged = CorrectionMerger::merge(build(local), build(ai));
        QCOMPARE(ids(merged), kept);
    }

    // The table only compares ids. Here the whole correction is compared, so a text, title or rule
    // id lost in merging would show.
    void correctionsAreCopiedWhole() {
        Correction c;
        c.id = QStringLiteral("x");
        c.rangeUTF16 = {1, 2};
        c.original = QStringLiteral("ab");
        c.replacement = QStringLiteral("ba");
        c.title = QStringLiteral("Spelling");
        c.ruleID = QStringLiteral("R");
        c.confidence = 0.7;
        QCOMPARE(CorrectionMerger::merge({}, {c}), QList<Correction>{c});
    }
};

DZ_TEST_MAIN(CorrectionMergerTest)
#include "tst_correction_merger.moc"
