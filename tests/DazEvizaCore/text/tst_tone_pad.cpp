// The tone pad's mapping between pad points and rewrite adjustments, and the adjustment's label.
#include "DazEvizaCore/Models/WritingTonePad.h"

#include "support/TestMain.h"

#include <QTest>

#include <cmath>

using namespace dz;

// Needed for the expected column of adjustment_data, where an empty optional stands for no
// adjustment.
Q_DECLARE_METATYPE(std::optional<dz::WritingAdjustment>)

class TestTonePad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values go to the nearest of -1, -0.5, 0, 0.5 and 1, with halves rounded away from zero. 0.74
    // is 1.48 half steps and rounds to 1, giving 0.5; 0.75 is 1.5 half steps and rounds to 2,
    // giving 1. Values outside the range end at -1 or 1.
    void snap_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::addRow("0.25 rounds half away from zero") << 0.25 << 0.5;
        QTest::addRow("-0.25 rounds half away from zero") << -0.25 << -0.5;
        QTest::addRow("0.74 stays below the half") << 0.74 << 0.5;
        QTest::addRow("0.75 reaches the end") << 0.75 << 1.0;
        QTest::addRow("-0.75 reaches the other end") << -0.75 << -1.0;
        QTest::addRow("-0.74") << -0.74 << -0.5;
        QTest::addRow("-0.2 is zero") << -0.2 << 0.0;
        QTest::addRow("negative zero") << -0.0 << 0.0;
        QTest::addRow("exactly -1") << -1.0 << -1.0;
        QTest::addRow("far below") << -7.0 << -1.0;
        QTest::addRow("far above") << 3.0 << 1.0;
        QTest::addRow("a step stays") << 0.5 << 0.5;
    }
    void snap() {
        QFETCH(double, value);
        QFETCH(double, expected);
        const double snapped = WritingTonePad::snap(value);
        QCOMPARE(snapped, expected);
        // -0.0 equals 0.0 in the comparison above, so the sign bit needs its own check. Rounding
        // -0.2 would naturally leave a negative zero, which snap must not return.
        QCOMPARE(std::signbit(snapped), std::signbit(expected));
    }

    // A pad coordinate runs from 0 to 1 and is stretched to -1 to 1 before snapping. 0.63 becomes
    // 0.26 and snaps to 0.5, while 0.6 becomes 0.2 and snaps to 0. x sets the formality and y the
    // length, with y = 1 at the top. When both snap to 0 the result is empty, not an adjustment of
    // zeros.
    void adjustment_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<std::optional<WritingAdjustment>>("expected");
        const std::optional<WritingAdjustment> none;
        QTest::addRow("centre") << 0.5 << 0.5 << none;
        QTest::addRow("near the centre snaps to it") << 0.6 << 0.5 << none;
        QTest::addRow("just left of the centre snaps to it") << 0.4 << 0.45 << none;
        QTest::addRow("0.63 reaches the next step") << 0.63 << 0.5
                                                    << std::optional(WritingAdjustment{0.5, 0.0});
        QTest::addRow("top left corner") << 0.0 << 1.0 << std::optional(WritingAdjustment{-1.0, 1.0});
        QTest::addRow("beyond the right edge") << 1.4 << 0.5 << std::optional(WritingAdjustment{1.0, 0.0});
        QTest::addRow("far beyond the left edge") << -3.0 << 0.5 << std::optional(WritingAdjustment{-1.0, 0.0});
        QTest::addRow("length alone") << 0.5 << 0.25 << std::optional(WritingAdjustment{0.0, -0.5});
    }
    void adjustment() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(std::optional<WritingAdjustment>, expected);
        const std::optional<WritingAdjustment> found = WritingTonePad::adjustment(x, y);
        QCOMPARE(found.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(found->formality, expected->formality);
            QCOMPARE(found->length, expected->length);
            // Fails only for a negative zero: a real negative such as -0.5 has its sign bit set
            // but differs from 0.0.
            QVERIFY(!std::signbit(found->formality) || found->formality != 0.0);
            QVERIFY(!std::signbit(found->length) || found->length != 0.0);
        }
    }

    void position() {
        QCOMPARE(WritingTonePad::position(std::nullopt), (WritingTonePad::Point{0.5, 0.5}));
        // The reverse of the stretch, (value + 1) / 2: -0.5 lands at 0.25 and 0.5 at 0.75.
        QCOMPARE(WritingTonePad::position(WritingAdjustment{-0.5, 0.5}), (WritingTonePad::Point{0.25, 0.75}));
    }

    // Every adjustment the pad can produce comes back from its own position.
    void positionRoundTrip() {
        for (double formality : WritingTonePad::steps) {
            for (double length : WritingTonePad::steps) {
                const auto point = WritingTonePad::position(WritingAdjustment{formality, length});
                const std::optional<WritingAdjustment> back = WritingTonePad::adjustment(point.x, point.y);
                // The centre is the one pair that does not come back as an adjustment. The
                // continue also keeps the empty optional from being dereferenced below.
                if (formality == 0.0 && length == 0.0) {
                    QVERIFY(!back);
                    continue;
                }
                QVERIFY(back);
                QCOMPARE(back->formality, formality);
                QCOMPARE(back->length, length);
            }
        }
    }

    // The formality part comes first, and a part that is zero is left out together with the dot.
    // The label does not snap: 0.2 already reads "More formal", though snap would make it 0, and
    // -0.9 is still "Shorter", since "Much" starts at the ends of the range.
    void title_data() {
        QTest::addColumn<double>("formality");
        QTest::addColumn<double>("length");
        QTest::addColumn<QString>("expected");
        QTest::addRow("both ends") << -1.0 << 1.0 << QStringLiteral("Much more casual \u00B7 Much longer");
        QTest::addRow("length alone") << 0.0 << -0.5 << QStringLiteral("Shorter");
        QTest::addRow("formality alone") << 0.5 << 0.0 << QStringLiteral("More formal");
        QTest::addRow("more casual and longer") << -0.5 << 0.5 << QStringLiteral("More casual \u00B7 Longer");
        QTest::addRow("beyond the steps") << 3.0 << -7.0 << QStringLiteral("Much more formal \u00B7 Much shorter");
        QTest::addRow("between steps") << 0.2 << -0.9 << QStringLiteral("More formal \u00B7 Shorter");
        QTest::addRow("no change") << 0.0 << 0.0 << QString();
        QTest::addRow("negative zero is no change") << -0.0 << -0.0 << QString();
    }
    void title() {
        QFETCH(double, formality);
        QFETCH(double, length);
        QFETCH(QString, expected);
        // The dz:: is required, because inside this class the plain name title finds the test slot
        // and hides the free function.
        QCOMPARE(dz::title(WritingAdjustment{formality, length}), expected);
    }
};

DZ_TEST_MAIN(TestTonePad)
#include "tst_tone_pad.moc"
