// The tone pad: snapping in half steps (clamped beyond the pad, halves away from the centre),
// the drag that releases once unless it ends on the centre, the one accessible element with its
// four named actions, and the writer-gender options.
#include "DazEvizaCore/Models/WritingTonePad.h"
#include "DazEvizaUI/WriterGenderOptions.h"
#include "DazEvizaUI/ZuvTonePad.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QAccessible>
#include <QSignalSpy>

#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Reads the two arguments of the i-th recorded emission as {formality, length}. QSignalSpy::at
// does no bounds handling of its own, so check the spy's size before asking for an index.
QList<double> released(const QSignalSpy &spy, int i) {
    return {spy.at(i).at(0).toDouble(), spy.at(i).at(1).toDouble()};
}

} // namespace

// The slots work at three levels: the pure geometry, a bare ZuvTonePadArea without a window, and
// the QML ZuvTonePad driven by mouse events or accessible actions. Two scales meet here. Points on
// the pad are fractions from 0 to 1 with 0.5 at the centre, while adjustments and the release
// signal run from -1 to 1 with 0 at the centre, so a fraction f becomes 2f - 1.
class TonePadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected fractions follow from an inset of 18 on each side. On the 168 pad that leaves
    // 168 - 36 = 132, so the four half steps are 33 apart and the stops lie at 18, 51, 84, 117 and
    // 150.
    void snapping_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("local");
        QTest::addColumn<QPointF>("expected");
        const QSizeF pad(168, 168);
        QTest::addRow("centre") << pad << QPointF(84, 84) << QPointF(0.5, 0.5);
        QTest::addRow("35 pt: 17 from the first column, 16 from the second") << pad << QPointF(35, 84) << QPointF(0.25, 0.5);
        // 34.5 is 16.5 from both 18 and 51, and the tie goes to 18, the stop farther from 84.
        // Plain rounding up would give 0.25 here, so this row guards the tie rule on the low side.
        QTest::addRow("halfway 18/51 goes away from the centre") << pad << QPointF(34.5, 84) << QPointF(0, 0.5);
        QTest::addRow("halfway 117/150 goes away from the centre") << pad << QPointF(84, 133.5) << QPointF(0.5, 1);
        // Both axes sit on a tie next to the centre: 67.5 lies between 51 and 84, 100.5 between 84
        // and 117. Neither may fall back to 0.5.
        QTest::addRow("halfway 51/84 goes away from the centre") << pad << QPointF(67.5, 100.5) << QPointF(0.25, 0.75);
        QTest::addRow("far upper left clamps") << pad << QPointF(-500, -500) << QPointF(0, 0);
        QTest::addRow("far lower right clamps") << pad << QPointF(900, 900) << QPointF(1, 1);
        QTest::addRow("the inset edges") << pad << QPointF(18, 150) << QPointF(0, 1);
        // At 36 nothing is left between the insets, so the divisor is held at 1 rather than 0.
        // Then 18 gives 0, 18.5 gives 0.5 and 19 gives 1.
        QTest::addRow("36 pt pad: at the inset") << QSizeF(36, 36) << QPointF(18, 18) << QPointF(0, 0);
        QTest::addRow("36 pt pad: half a point past it") << QSizeF(36, 36) << QPointF(18.5, 18.5) << QPointF(0.5, 0.5);
        QTest::addRow("36 pt pad: one point past it is the far edge") << QSizeF(36, 36) << QPointF(19, 19) << QPointF(1, 1);
        // 20 - 36 is negative, yet the divisor is still 1: x is 19 - 18 = 1, and y is 17 - 18 =
        // -1, which clamps to 0. Dividing by -16 would turn the directions around.
        QTest::addRow("20 pt pad divides by 1 too") << QSizeF(20, 20) << QPointF(19, 17) << QPointF(1, 0);
    }
    void snapping() {
        QFETCH(QSizeF, size);
        QFETCH(QPointF, local);
        QTEST(ZuvTonePadGeometry::snapped(local, size), "expected");
    }

    // Follows one drag through press, move and release with real mouse events, then calls dragTo
    // and endDrag directly for a position that lies outside the window.
    void dragShowsTheSnappedKnobAndReleasesOnce() {
        KitEngine kit;
        auto view = kit.show(u"ZuvTonePad { width: 168; height: 168 }"_s, {200, 200});
        QVERIFY(view);
        auto *area = qobject_cast<ZuvTonePadArea *>(view->find(u"tonePad.area"_s));
        QVERIFY(area);
        // The string form of the signal is looked up in the root's meta object at run time, so it
        // works without a C++ type that declares release.
        QSignalSpy release(view->root(), SIGNAL(release(double, double)));
        QTest::mousePress(view->window(), Qt::LeftButton, {}, QPoint(35, 84));
        QVERIFY(area->isDragging());
        QCOMPARE(area->shownPoint(), QPointF(0.25, 0.5));
        QTest::mouseMove(view->window(), QPoint(150, 18));
        // (150, 18) is the right stop and the top stop. The knob follows the snapped point during
        // the drag, while the spy stays empty until the button is lifted.
        QCOMPARE(area->shownPoint(), QPointF(1, 0));
        QCOMPARE(release.size(), 0);
        QTest::mouseRelease(view->window(), Qt::LeftButton, {}, QPoint(150, 18));
        QCOMPARE(release.size(), 1);
        // The fractions (1, 0) become 2 * 1 - 1 = 1 and 2 * 0 - 1 = -1: fully formal and as short
        // as possible.
        QCOMPARE(released(release, 0), (QList<double>{1, -1}));
        // The knob goes back to the selection (none: the centre); the pad never selects itself.
        QVERIFY(!area->isDragging());
        QCOMPARE(area->shownPoint(), QPointF(0.5, 0.5));

        // A release that snaps to the centre calls nothing.
        QTest::mousePress(view->window(), Qt::LeftButton, {}, QPoint(60, 110));
        // The press at (60, 110) snaps to (0.25, 0.75), but only the point of release counts: (90,
        // 80) is within half a step of 84 on both axes. The count therefore stays at 1.
        QTest::mouseRelease(view->window(), Qt::LeftButton, {}, QPoint(90, 80));
        QCOMPARE(release.size(), 1);

        // Beyond the pad clamps: far upper left is the most casual and shortest.
        area->dragTo({-300, -300});
        area->endDrag({-300, -300});
        QCOMPARE(released(release, 1), (QList<double>{-1, -1}));
    }

    // One NaN coordinate is enough to drop the whole position: {nan, 10} must not move y either,
    // so the knob keeps (1, 0.5) from the move before. Ending on NaN still ends the drag, but
    // emits no release, not even for the last good point.
    void nanPositionsAreIgnored() {
        ZuvTonePadArea area;
        // Without a window or QML to lay it out, the area needs its size set before any position
        // can be snapped.
        area.setSize({168, 168});
        QSignalSpy release(&area, &ZuvTonePadArea::release);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        area.dragTo({150, 84});
        area.dragTo({nan, 10});
        QCOMPARE(area.shownPoint(), QPointF(1, 0.5));
        area.endDrag({nan, nan});
        QVERIFY(!area.isDragging());
        QCOMPARE(release.size(), 0);
    }

    void knobRestsAtTheSelection() {
        ZuvTonePadArea area;
        QCOMPARE(area.shownPoint(), QPointF(0.5, 0.5));
        // The selection maps back to fractions by (v + 1) / 2, so 0.5 rests at 0.75 and -0.5 at
        // 0.25.
        area.setSelected(QVariantMap{{u"formality"_s, 0.5}, {u"length"_s, -0.5}});
        QCOMPARE(area.shownPoint(), QPointF(0.75, 0.25));
        // localPoint is the way back from fraction to pad position: 18 + 0.75 * 132 = 117 and 18 +
        // 0.25 * 132 = 51.
        QCOMPARE(ZuvTonePadGeometry::localPoint(area.shownPoint(), {168, 168}), QPointF(117, 51));
        area.setSelected({});
        QCOMPARE(area.shownPoint(), QPointF(0.5, 0.5));
    }

    // Each value is QML source that is pasted into the binding of the view below. The parentheses
    // make the braces an object literal; without them QML would read a block of statements.
    void oneAccessibleElementWithFourActions_data() {
        QTest::addColumn<QString>("selected");
        QTest::addRow("nothing selected") << u"null"_s;
        QTest::addRow("more formal and shorter selected") << u"({formality: 0.5, length: -0.5})"_s;
        QTest::addRow("the corner selected") << u"({formality: -1, length: 1})"_s;
    }
    void oneAccessibleElementWithFourActions() {
        QFETCH(QString, selected);
        KitEngine kit;
        auto view = kit.show(u"Item { width: 200; height: 200; ZuvTonePad { objectName: \"pad\"; selected: %1 } }"_s.arg(selected),
                             {200, 200});
        QVERIFY(view);
        auto *area = qobject_cast<ZuvTonePadArea *>(view->find(u"tonePad.area"_s));
        QAccessibleInterface *pad = QAccessible::queryAccessibleInterface(area);
        QVERIFY(pad);
        QCOMPARE(pad->text(QAccessible::Name), u"Tone pad"_s);
        QCOMPARE(pad->text(QAccessible::Description), u"Drag toward formal, casual, shorter or longer, then lift to rewrite"_s);
        // The expected value text comes from the area's own selection, so each row checks that the
        // accessible value agrees with it, with "Unchanged" standing for no selection.
        const auto adjustment = area->selectedAdjustment();
        QCOMPARE(pad->text(QAccessible::Value), adjustment ? title(*adjustment) : u"Unchanged"_s);
        QCOMPARE(pad->childCount(), 0);
        QAccessibleActionInterface *actions = pad->actionInterface();
        QVERIFY(actions);
        // The order matters beyond the names: the loop below runs the actions in this order, and
        // the releases are then checked by index.
        QCOMPARE(actions->actionNames(), (QStringList{u"More formal"_s, u"More casual"_s, u"Shorter"_s, u"Longer"_s}));
        QSignalSpy release(view->find(u"pad"_s), SIGNAL(release(double, double)));
        for (const QString &name : actions->actionNames()) {
            actions->doAction(name);
        }
        QCOMPARE(release.size(), 4);
        // The actions release fixed half steps whatever is selected. With formality 0.5 already
        // chosen, "More formal" still sends {0.5, 0}, not a sum, and the other axis is 0.
        QCOMPARE(released(release, 0), (QList<double>{0.5, 0}));
        QCOMPARE(released(release, 1), (QList<double>{-0.5, 0}));
        QCOMPARE(released(release, 2), (QList<double>{0, -0.5}));
        QCOMPARE(released(release, 3), (QList<double>{0, 0.5}));
    }

    void valueFollowsTheSelection() {
        ZuvTonePadArea area;
        QCOMPARE(area.accessibleValue(), u"Unchanged"_s);
        area.setSelectedAdjustment(WritingAdjustment{0.5, -0.5});
        QCOMPARE(area.accessibleValue(), title(WritingAdjustment{0.5, -0.5}));
    }

    void writerGenderOptions() {
        WriterGenderOptions options;
        QCOMPARE(options.rowCount(), 3);
        QStringList texts;
        for (int row = 0; row < 3; ++row) {
            texts << options.data(options.index(row), WriterGenderOptions::TextRole).toString();
        }
        QCOMPARE(texts, (QStringList{u"Not set"_s, u"Female"_s, u"Male"_s}));
        // Row 0 stands for no gender at all, so genderAt and rowOf must agree on nullopt and 0 in
        // both directions.
        QCOMPARE(WriterGenderOptions::genderAt(0), std::nullopt);
        QCOMPARE(WriterGenderOptions::genderAt(1), std::optional(WriterGender::female));
        QCOMPARE(WriterGenderOptions::genderAt(2), std::optional(WriterGender::male));
        QCOMPARE(WriterGenderOptions::rowOf(WriterGender::male), 2);
        QCOMPARE(WriterGenderOptions::rowOf(std::nullopt), 0);

        // A picker over an optional gender takes the value role: "Not set" is "" (none), and a
        // stored gender finds its row. (A Controls ComboBox is left out: its style leaks a
        // texture inside Qt under the leak checker.)
        QCOMPARE(options.data(options.index(0), WriterGenderOptions::ValueRole).toString(), QString());
        QCOMPARE(options.data(options.index(1), WriterGenderOptions::ValueRole).toString(), u"female"_s);
        QCOMPARE(options.data(options.index(2), WriterGenderOptions::ValueRole).toString(), u"male"_s);
        QCOMPARE(options.indexOfValue(QString()), 0);
        QCOMPARE(options.indexOfValue(u"male"_s), 2);
        // A value that matches no row lands on row 0, so a picker shows "Not set" instead of
        // having no current row.
        QCOMPARE(options.indexOfValue(u"unknown"_s), 0);
        QCOMPARE(options.roleNames().value(WriterGenderOptions::ValueRole), QByteArray("value"));
    }
};

DZ_TEST_GUI_MAIN(TonePadTest)
#include "tst_tone_pad.moc"
