// The seeded blob outline: deterministic, on rays from the centre of the largest fitting circle,
// between 78 % and just under 100 % of its radius, in unsigned arithmetic for every seed.
#include "DazEvizaUI/ZuvBlob.h"
#include "support/GuiTestMain.h"

#include <cmath>
#include <limits>

using namespace dz;

// Checks blobPoints() and blobPath() against values reckoned outside them: the first radius for
// four seeds, the ring and the ray of every point, and the midpoint between two outlines. Wobble 0
// and wobble 1 act as the two end outlines, and a wobble between them is judged by how it mixes
// the two. The calls take plain values and the class holds no state, so the tests can run in any
// order.
class BlobTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstPointFromTheGenerator_data() {
        QTest::addColumn<qint64>("seed");
        // Both columns are fractions of the free 22 % of the radius and are exact at four
        // decimals: the checks allow 1e-9 on 11 × f, so a value rounded to four places would fail.
        QTest::addColumn<double>("firstA");
        QTest::addColumn<double>("firstB");
        // Drawn apart from the code (unsigned 64-bit xorshift from seed × 0x9e3779b97f4a7c15 | 1).
        QTest::addRow("seed 0 starts from state 1") << qint64(0) << 0.9761 << 0.3505;
        QTest::addRow("seed 1") << qint64(1) << 0.2989 << 0.9574;
        QTest::addRow("seed -1 is 2^64 - 1") << qint64(-1) << 0.8940 << 0.1032;
        QTest::addRow("largest seed") << std::numeric_limits<qint64>::max() << 0.1068 << 0.5528;
    }
    void firstPointFromTheGenerator() {
        QFETCH(qint64, seed);
        QFETCH(double, firstA);
        QFETCH(double, firstB);
        const QRectF rect(0, 0, 200, 100);
        // The first point lies at angle 0: its distance from the centre is r × f.
        const double atA = blobPoints(rect, seed, 0)[0].x() - 100;
        const double atB = blobPoints(rect, seed, 1)[0].x() - 100;
        // For seed 0 this expects 39 + 11 × 0.9761 = 49.7371.
        QVERIFY(std::abs(atA - 50 * (0.78 + 0.22 * firstA)) < 1e-9);
        QVERIFY(std::abs(atB - 50 * (0.78 + 0.22 * firstB)) < 1e-9);
        QCOMPARE(blobPoints(rect, seed, 0)[0].y(), 50.0);
    }

    void pointsLieOnRaysWithinTheRing_data() {
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<double>("wobble");
        QTest::addRow("seed 0") << qint64(0) << 0.0;
        QTest::addRow("seed 7 half wobbled") << qint64(7) << 0.5;
        QTest::addRow("negative seed") << qint64(-12345) << 1.0;
        QTest::addRow("NaN wobble") << qint64(3) << std::numeric_limits<double>::quiet_NaN();
    }
    void pointsLieOnRaysWithinTheRing() {
        QFETCH(qint64, seed);
        QFETCH(double, wobble);
        const QRectF rect(0, 0, 200, 100); // radius 50, not stretched to the rectangle
        const auto points = blobPoints(rect, seed, wobble);
        for (int k = 0; k < blobPointCount; ++k) {
            const QPointF d = points[k] - QPointF(100, 50);
            const double distance = std::hypot(d.x(), d.y());
            // With a radius of 50 the floor is 39. The upper bound is strict, so no point may
            // touch the circle itself.
            QVERIFY(distance >= 0.78 * 50 - 1e-9 && distance < 50);
            const double angle = std::atan2(d.y(), d.x());
            const double expected = std::remainder(2 * M_PI * k / blobPointCount, 2 * M_PI);
            // A direction near π can come out as π on one side and -π on the other; the outer
            // remainder folds that gap of 2π back to 0.
            QVERIFY(std::abs(std::remainder(angle - expected, 2 * M_PI)) < 1e-9);
        }
    }

    void sameSeedSameOutline() {
        const QRectF rect(10, 20, 120, 90);
        QCOMPARE(blobPath(rect, 4, 0.3), blobPath(rect, 4, 0.3));
        QVERIFY(blobPath(rect, 4, 0.3) != blobPath(rect, 5, 0.3));
        // NaN must not spread into the coordinates: it gives the outline of wobble 0.
        QCOMPARE(blobPath(rect, 4, std::numeric_limits<double>::quiet_NaN()), blobPath(rect, 4, 0));
        QCOMPARE(blobPath(rect, 4, 2), blobPath(rect, 4, 1)); // clamped
    }

    void wobbleBlendsTheTwoOutlines() {
        const QRectF rect(0, 0, 100, 100);
        const auto a = blobPoints(rect, 9, 0);
        const auto b = blobPoints(rect, 9, 1);
        const auto mid = blobPoints(rect, 9, 0.5);
        for (int k = 0; k < blobPointCount; ++k) {
            QVERIFY(std::abs(mid[k].x() - (a[k].x() + b[k].x()) / 2) < 1e-9);
        }
    }

    void emptyRectangleHasNoBlob() {
        QVERIFY(blobPath(QRectF(0, 0, 0, 50), 1, 0).isEmpty());
        QVERIFY(blobPath(QRectF(0, 0, -10, 50), 1, 0).isEmpty());
        QVERIFY(!blobPath(QRectF(0, 0, 10, 10), 1, 0).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(BlobTest)
#include "tst_blob.moc"
