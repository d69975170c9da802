// Element and text rectangles brought into screen space, unusable rectangles refused, and a
// text range mapped onto static-text leaves.
#include "Core/Accessibility/AXGeometry.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "support/TestMain.h"

#include <limits>

using namespace dz;

using OptionalRect = std::optional<QRectF>;
// QTest keeps column values in QVariants, so a type used with addColumn and QFETCH has to be known
// to the meta-type system.
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(AXCoordinateSpace)

class GeometryRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void elementGeometry_data() {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<OptionalRect>("window");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<AXCoordinateSpace>("space");
        // Spans x 500 to 1300 and y 300 to 900. The rows differ in whether the frame meets this
        // area as it stands, only after adding the window's origin, or not at all.
        const QRectF window(500, 300, 800, 600);
        QTest::addRow("no window: as reported") << QRectF(10, 10, 200, 30) << OptionalRect() << QRectF(10, 10, 200, 30)
                                                << AXCoordinateSpace::screen;
        QTest::addRow("window-local frame is shifted") << QRectF(10, 10, 200, 30) << OptionalRect(window)
                                                       << QRectF(510, 310, 200, 30) << AXCoordinateSpace::windowLocal;
        // The frame shares one point with the window in each direction. Shifted, it would land at
        // (999, 599), inside the window as well, so this row fixes which test comes first.
        QTest::addRow("overlapping its window: as reported, whatever the shift would do")
            << QRectF(499, 299, 2, 2) << OptionalRect(window) << QRectF(499, 299, 2, 2) << AXCoordinateSpace::screen;
        // The frame reaches from y 299.5 to 300.5, so just 0.5 lies inside the window. That is too
        // little, and the shifted frame at (1100, 599.5) is taken instead.
        QTest::addRow("half a point of overlap does not count: the shift decides")
            << QRectF(600, 299.5, 100, 1) << OptionalRect(window) << QRectF(1100, 599.5, 100, 1)
            << AXCoordinateSpace::windowLocal;
        // Adding the origin gives (5500, 5300), which misses the window too, so nothing speaks for
        // window-local coordinates.
        QTest::addRow("neither fits: as reported") << QRectF(5000, 5000, 10, 10) << OptionalRect(window)
                                                   << QRectF(5000, 5000, 10, 10) << AXCoordinateSpace::screen;
    }
    void elementGeometry() {
        QFETCH(QRectF, frame);
        QFETCH(OptionalRect, window);
        QFETCH(QRectF, expected);
        QFETCH(AXCoordinateSpace, space);
        const auto geometry = AXCoordinateNormalizer::elementGeometry(frame, window);
        QCOMPARE(geometry.frame, expected);
        QCOMPARE(geometry.space, space);
        QCOMPARE(geometry.windowFrame, window);
    }

    // The limit lies above half a point and at or below one: a shared strip from 9.5 to 10 is
    // refused, one from 9 to 10 passes. Rectangles that merely touch at x 10 share no width and
    // are refused.
    void halfPointOverlapIsNotUsable() {
        QVERIFY(!AXCoordinateNormalizer::overlapsUsably(QRectF(0, 0, 10, 10), QRectF(0, 9.5, 10, 10)));
        QVERIFY(AXCoordinateNormalizer::overlapsUsably(QRectF(0, 0, 10, 10), QRectF(0, 9, 10, 10)));
        QVERIFY(!AXCoordinateNormalizer::overlapsUsably(QRectF(0, 0, 10, 10), QRectF(10, 0, 10, 10)));
        QCOMPARE(diagnosticName(AXCoordinateSpace::windowLocal), QStringLiteral("windowLocal"));
        QCOMPARE(diagnosticName(std::nullopt), QStringLiteral("unavailable"));
    }

    void screenTextFrame_data() {
        QTest::addColumn<QRectF>("text");
        QTest::addColumn<bool>("hasGeometry");
        QTest::addColumn<QRectF>("element");
        QTest::addColumn<OptionalRect>("window");
        QTest::addColumn<AXCoordinateSpace>("space");
        QTest::addColumn<QRectF>("expected");
        const QRectF window(500, 300, 800, 600);
        // Spans x 520 to 920 and y 340 to 540. Four rows below arrive at the same place, (524,
        // 342), by different readings of the text rectangle.
        const QRectF field(520, 340, 400, 200);
        QTest::addRow("no geometry: unchanged") << QRectF(1, 2, 3, 4) << false << QRectF() << OptionalRect()
                                                << AXCoordinateSpace::screen << QRectF(1, 2, 3, 4);
        QTest::addRow("window-local element: text shifted by the window")
            << QRectF(24, 42, 8, 16) << true << field << OptionalRect(window) << AXCoordinateSpace::windowLocal
            << QRectF(524, 342, 8, 16);
        QTest::addRow("already on the element") << QRectF(524, 342, 8, 16) << true << field << OptionalRect(window)
                                                << AXCoordinateSpace::screen << QRectF(524, 342, 8, 16);
        // The element's space does not settle the text's space. At (24, 42) the text misses the
        // field, but 24 + 500 and 42 + 300 put it on the field, so the window shift is used.
        QTest::addRow("window-local text of a screen element")
            << QRectF(24, 42, 8, 16) << true << field << OptionalRect(window) << AXCoordinateSpace::screen
            << QRectF(524, 342, 8, 16);
        // Without a window the field's own origin is what is left to add: 4 + 520 and 2 + 340.
        QTest::addRow("relative to the element") << QRectF(4, 2, 8, 16) << true << field << OptionalRect()
                                                  << AXCoordinateSpace::screen << QRectF(524, 342, 8, 16);
        QTest::addRow("nowhere near: unchanged") << QRectF(9000, 9000, 8, 16) << true << field << OptionalRect(window)
                                                 << AXCoordinateSpace::screen << QRectF(9000, 9000, 8, 16);
    }
    void screenTextFrame() {
        QFETCH(QRectF, text);
        QFETCH(bool, hasGeometry);
        QFETCH(QRectF, element);
        QFETCH(OptionalRect, window);
        QFETCH(AXCoordinateSpace, space);
        QFETCH(QRectF, expected);
        // Stays empty for the row without geometry, whose element, window and space columns are
        // then ignored.
        std::optional<AXNormalizedElementGeometry> geometry;
        if (hasGeometry) {
            geometry = AXNormalizedElementGeometry{element, window, space};
        }
        QCOMPARE(AXCoordinateNormalizer::screenTextFrame(text, geometry), expected);
    }

    void usableFrame_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<bool>("allowsZeroWidth");
        QTest::addColumn<bool>("usable");
        QTest::addRow("ordinary") << QRectF(1, 2, 3, 4) << false << true;
        QTest::addRow("NaN origin") << QRectF(nan, 2, 3, 4) << false << false;
        QTest::addRow("infinite width") << QRectF(1, 2, inf, 4) << false << false;
        // Zero width is allowed in this row, so the refusal must come from the rectangle being
        // null and not from its width.
        QTest::addRow("null rectangle") << rects::null() << true << false;
        QTest::addRow("infinite rectangle") << rects::infinite() << true << false;
        // The caret exception covers the width alone; a height of zero is refused even with it.
        QTest::addRow("zero height") << QRectF(1, 2, 3, 0) << true << false;
        QTest::addRow("zero width refused") << QRectF(1, 2, 0, 4) << false << false;
        QTest::addRow("zero width for a caret") << QRectF(1, 2, 0, 4) << true << true;
        // Standardised, this covers x 7 to 10 and y 16 to 20, a size of 3 x 4.
        QTest::addRow("negative size counts standardised") << QRectF(10, 20, -3, -4) << false << true;
    }
    void usableFrame() {
        QFETCH(QRectF, frame);
        QFETCH(bool, allowsZeroWidth);
        QFETCH(bool, usable);
        const auto result = AXTextBoundsPolicy::usableFrame(frame, allowsZeroWidth);
        QCOMPARE(result.has_value(), usable);
        if (usable) {
            // The frame comes back as it was given: the row with the size (-3, -4) keeps its
            // negative size and is not standardised.
            QCOMPARE(*result, frame);
        }
    }

    // The range {5, 10} covers 5 up to 15 and is cut at the leaf borders 8 and 12. The pieces are
    // counted from the start of their leaf, and their lengths 3, 4 and 3 add up to 10.
    void leafRanges() {
        const std::vector<UTF16Range> leaves{{0, 8}, {8, 4}, {12, 20}};
        const auto pairs = AXTextLeafAligner::leafRanges({5, 10}, leaves);
        const std::vector<std::pair<int, UTF16Range>> expected{{0, {5, 3}}, {1, {0, 4}}, {2, {0, 3}}};
        QCOMPARE(pairs, expected);
        QVERIFY(AXTextLeafAligner::leafRanges({5, 0}, leaves).empty());
        QVERIFY(AXTextLeafAligner::leafRanges({40, 3}, leaves).empty());
        // Leaves the range does not touch are left out, and the index still names the leaf's place
        // in the list: 9 - 8 = 1 in leaf 1.
        const std::vector<std::pair<int, UTF16Range>> onlySecond{{1, {1, 2}}};
        QCOMPARE(AXTextLeafAligner::leafRanges({9, 2}, leaves), onlySecond);
    }
};

DZ_TEST_MAIN(GeometryRulesTest)
#include "tst_geometry_rules.moc"
