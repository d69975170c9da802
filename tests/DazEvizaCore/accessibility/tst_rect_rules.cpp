// Rectangle arithmetic with the Accessibility API's rules: the null rectangle, touching
// rectangles, unions that ignore null operands and standardised negative sizes.
#include "DazEvizaCore/Geometry/RectRules.h"
#include "support/TestMain.h"

#include <limits>

using namespace dz;

// One data table drives the intersection checks, while the other slots call the helpers directly.
// Three states are kept apart throughout: a null rectangle counts as empty, an empty one that
// still has a position is not null, and infinite is a value of its own. That is why results are
// tested with rects::isNull instead of being compared with QRectF().
class RectRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The isNull column decides whether expected is read at all, so the rows with true carry
    // QRectF() only as filler.
    void intersection_data() {
        QTest::addColumn<QRectF>("a");
        QTest::addColumn<QRectF>("b");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QRectF>("expected");
        QTest::addRow("overlap") << QRectF(0, 0, 100, 50) << QRectF(50, 25, 100, 50) << false << QRectF(50, 25, 50, 25);
        QTest::addRow("disjoint gives null") << QRectF(0, 0, 10, 10) << QRectF(20, 20, 5, 5) << true << QRectF();
        // The first operand ends at x = 0 + 10 = 10, where the second begins: no width is shared,
        // but the full height of 10 is.
        QTest::addRow("touching edge gives an empty, non-null rectangle")
            << QRectF(0, 0, 10, 10) << QRectF(10, 0, 10, 10) << false << QRectF(10, 0, 0, 10);
        QTest::addRow("touching corner") << QRectF(0, 0, 10, 10) << QRectF(10, 10, 5, 5) << false << QRectF(10, 10, 0, 0);
        // Origin 100,50 with size -100,-50 covers 0 to 100 by 0 to 50, the same area as in the
        // overlap row, hence the same result.
        QTest::addRow("negative size is standardised")
            << QRectF(100, 50, -100, -50) << QRectF(50, 25, 100, 50) << false << QRectF(50, 25, 50, 25);
        QTest::addRow("null operand gives null") << rects::null() << QRectF(0, 0, 10, 10) << true << QRectF();
        QTest::addRow("infinite keeps the other") << rects::infinite() << QRectF(3, 4, 10, 10) << false
                                                  << QRectF(3, 4, 10, 10);
    }
    void intersection() {
        QFETCH(QRectF, a);
        QFETCH(QRectF, b);
        QFETCH(bool, isNull);
        QFETCH(QRectF, expected);
        const QRectF result = rects::intersection(a, b);
        QCOMPARE(rects::isNull(result), isNull);
        // The swapped call is checked for nullness only; the coordinates below come from the a, b
        // order.
        QCOMPARE(rects::isNull(rects::intersection(b, a)), isNull);
        if (!isNull) {
            QCOMPARE(result.x(), expected.x());
            QCOMPARE(result.y(), expected.y());
            QCOMPARE(result.width(), expected.width());
            QCOMPARE(result.height(), expected.height());
        }
    }

    void unionIgnoresNull() {
        QCOMPARE(rects::unionOf(rects::null(), QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
        QCOMPARE(rects::unionOf(QRectF(1, 2, 3, 4), rects::null()), QRectF(1, 2, 3, 4));
        QVERIFY(rects::isNull(rects::unionOf(rects::null(), rects::null())));
        // An empty, non-null operand still counts: it stretches the union to its point.
        QCOMPARE(rects::unionOf(QRectF(0, 0, 10, 10), QRectF(20, 20, 0, 0)), QRectF(0, 0, 20, 20));
        // The first operand standardises to 0..10 on both axes; joined with 5..15 that gives
        // 0..15.
        QCOMPARE(rects::unionOf(QRectF(10, 10, -10, -10), QRectF(5, 5, 10, 10)), QRectF(0, 0, 15, 15));
    }

    void emptinessAndEdges() {
        QVERIFY(rects::isEmpty(rects::null()));
        QVERIFY(rects::isEmpty(QRectF(5, 5, 0, 10)));
        QVERIFY(rects::isEmpty(QRectF(5, 5, 10, 0)));
        // A size of -1 by -1 covers 4..5 on both axes, so it has area and is not empty.
        QVERIFY(!rects::isEmpty(QRectF(5, 5, -1, -1)));
        // A width of -4 from x = 10 spans 6..10, so the smallest x is 6 and the width reads as 4.
        QCOMPARE(rects::minX(QRectF(10, 20, -4, 6)), 6.0);
        QCOMPARE(rects::width(QRectF(10, 20, -4, 6)), 4.0);
        QCOMPARE(rects::maxY(QRectF(10, 20, 4, -6)), 20.0);
        // Null has to survive moving and standardising, or it would begin to count as an operand
        // in unions.
        QVERIFY(rects::isNull(rects::offsetBy(rects::null(), 5, 5)));
        QVERIFY(rects::isNull(rects::standardized(rects::null())));
        QVERIFY(rects::isInfinite(rects::infinite()));
        // One side of the largest double does not make a rectangle infinite.
        QVERIFY(!rects::isInfinite(QRectF(0, 0, std::numeric_limits<double>::max(), 1)));
    }
};

DZ_TEST_MAIN(RectRulesTest)
#include "tst_rect_rules.moc"
