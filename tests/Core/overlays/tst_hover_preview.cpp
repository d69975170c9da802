// The hover preview on the offscreen platform: the simulated pointer, the manual clock and the
// bubble's window; and the bubble's sizes.
#include "OverlayTestSupport.h"

#include "Core/Overlays/HoverPreviewController.h"
#include "Core/Overlays/OverlayDrawing.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Target = HoverPreviewController::Target;

namespace {

// The controller is built from the members above it, so they have to stay declared before it.
// Tests steer it with pointAt() and the manual clock, then read the controller's state and the
// selected list.
struct HoverFixture {
    ManualClock clock;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    HoverPreviewController hover{{input, screens, nullptr, clock}};
    QStringList selected;

    HoverFixture() {
        // IDs are appended in order, repeats included, so a comparison with a one-element list
        // also proves that the word was not selected twice. The lambda holds this fixture's
        // address, so the fixture must stay where it was built.
        hover.selected = [this](const QString &id) { selected.append(id); };
    }
    // The pointer to an AppKit point on the 1080-high display, delivered.
    void pointAt(QPointF appKit) {
        // The simulated pointer counts y downwards from the top while the targets count it
        // upwards, hence the flip: AppKit (110, 505) is moved to as (110, 575).
        input.movePointer(QPointF(appKit.x(), 1080 - appKit.y()));
        QCoreApplication::processEvents();
    }
};

// "teh" and "recieve" on one line, AppKit coordinates.
const Target teh{{100, 500, 30, 18}, u"the"_s, std::nullopt};
const Target recieve{{200, 500, 60, 18}, u"receive"_s, std::nullopt};

} // namespace

// Each test hands update() a map from correction ID to target, puts the pointer on a word and
// advances the manual clock. No real time passes, so the 250 ms dwell can be checked to the
// millisecond.
class HoverPreviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theBubbleShowsAfterTheDwellOverTheWord() {
        HoverFixture f;
        f.hover.update({{u"teh"_s, teh}, {u"recieve"_s, recieve}});
        QVERIFY(f.hover.isMonitoring());
        f.pointAt({110, 505});
        QCOMPARE(f.hover.hoveredID(), u"teh"_s);
        // One millisecond short of the dwell, which pins the limit from below; the next step
        // reaches exactly 250 ms.
        f.clock.advance(249ms);
        QVERIFY(!f.hover.isShowing());
        f.clock.advance(1ms);
        QVERIFY(f.hover.isShowing());
        QCOMPARE(f.selected, QStringList{u"teh"_s});
        const QRectF bubble = f.hover.panel()->appKitFrame();
        QCOMPARE(bubble.x(), 96.0); // the replacement's first letter at the word's left edge
        // The bubble reaches 4 points past the word on each side: the 30-point word gives at least
        // 38, starting at 96.
        QVERIFY(bubble.width() >= 38);
        // The word spans y 500 to 518, so its middle is 509; one point is allowed for rounding.
        QVERIFY(std::abs(bubble.center().y() - 509) <= 1);
        QCOMPARE(f.hover.panel()->replacement(), u"the"_s);
        // Within the word nothing changes and nothing is selected again.
        f.pointAt({125, 510});
        f.clock.advance(1s);
        QVERIFY(f.hover.isShowing());
        QCOMPARE(f.selected, QStringList{u"teh"_s});
        // Leaving the word hides the bubble at once.
        f.pointAt({160, 505});
        // x 160 lies in the gap between "teh", which ends at 130, and "recieve", which starts at
        // 200. No clock step is needed for the bubble to go.
        QVERIFY(!f.hover.isShowing());
        QVERIFY(!f.hover.hoveredID());
    }

    void anotherWordBeforeTheDwellShowsOnlyTheSecond() {
        HoverFixture f;
        f.hover.update({{u"teh"_s, teh}, {u"recieve"_s, recieve}});
        f.pointAt({110, 505});
        f.clock.advance(200ms);
        // Entering another word starts a new dwell. At the next check 400 ms have passed since the
        // first word was entered but only 200 ms on the second, so nothing may show until 50 ms
        // later.
        f.pointAt({220, 505});
        f.clock.advance(200ms);
        QVERIFY(!f.hover.isShowing());
        QVERIFY(f.selected.isEmpty());
        f.clock.advance(50ms);
        QVERIFY(f.hover.isShowing());
        QCOMPARE(f.hover.panel()->replacement(), u"receive"_s);
        QCOMPARE(f.selected, QStringList{u"recieve"_s});
    }

    void aBubblePastItsBoundsIsNotShownButTheWordIsSelected_data() {
        QTest::addColumn<std::optional<QRectF>>("bounds");
        QTest::addColumn<bool>("shown");
        QTest::addRow("no bounds") << std::optional<QRectF>() << true;
        QTest::addRow("wide bounds") << std::optional<QRectF>(QRectF(0, 0, 500, 1000)) << true;
        // The word ends at 130, inside these bounds, but its bubble runs from 96 to at least 134
        // and crosses 131. It is the bubble that has to fit, not the word.
        QTest::addRow("bounds end inside the bubble") << std::optional<QRectF>(QRectF(0, 0, 131, 1000)) << false;
        // Bounds that are present but null refuse the bubble, whereas absent bounds, as in the
        // first row, put no limit on it.
        QTest::addRow("null bounds") << std::optional<QRectF>(rects::null()) << false;
    }
    void aBubblePastItsBoundsIsNotShownButTheWordIsSelected() {
        QFETCH(std::optional<QRectF>, bounds);
        QFETCH(bool, shown);
        HoverFixture f;
        Target target = teh;
        target.bounds = bounds;
        f.hover.update({{u"teh"_s, target}});
        f.pointAt({110, 505});
        f.clock.advance(250ms);
        QCOMPARE(f.hover.isShowing(), shown);
        QCOMPARE(f.selected, QStringList{u"teh"_s});
    }

    void newTargetsMoveHideOrStopTheBubble() {
        HoverFixture f;
        f.hover.update({{u"teh"_s, teh}});
        f.pointAt({110, 505});
        f.clock.advance(250ms);
        // The word moved and its text changed: the bubble follows, nothing is selected again.
        Target moved = teh;
        // The word now spans y 540 to 558 and the pointer still rests at 505. The bubble stays
        // because the hovered ID is still among the targets, not because the pointer is over the
        // new frame.
        moved.frame.translate(0, 40);
        moved.replacement = u"then"_s;
        f.hover.update({{u"teh"_s, moved}});
        QVERIFY(f.hover.isShowing());
        QCOMPARE(f.hover.panel()->replacement(), u"then"_s);
        QCOMPARE(f.selected.size(), 1);
        // The word is gone: the bubble too.
        f.hover.update({{u"recieve"_s, recieve}});
        QVERIFY(!f.hover.isShowing());
        QVERIFY(!f.hover.hoveredID());
        // No targets: no monitor; the next targets install a new one.
        f.hover.update({});
        QVERIFY(!f.hover.isMonitoring());
        QCOMPARE(f.input.mouseMovedMonitorCount(), 0);
        f.hover.update({{u"teh"_s, teh}});
        // A count of one shows that the monitor was installed again after the empty update, and
        // not twice.
        QCOMPARE(f.input.mouseMovedMonitorCount(), 1);
    }

    void aPendingDwellIsCancelledWhenTheWordGoes() {
        HoverFixture f;
        f.hover.update({{u"teh"_s, teh}});
        f.pointAt({110, 505});
        // The new map lacks the hovered ID before the dwell has run out. The full second that
        // follows would be ample for a timer left running to select the word.
        f.hover.update({{u"recieve"_s, recieve}});
        f.clock.advance(1s);
        QVERIFY(f.selected.isEmpty());
        QVERIFY(!f.hover.isShowing());
    }

    void aDwellAfterTheControllerIsGoneDoesNothing() {
        ManualClock clock;
        SimulatedScreenGeometry screens;
        SimulatedInputMonitor input{clock};
        // The counter lives outside the inner scope, so a callback arriving after the controller's
        // destruction would still have a valid place to count and would be seen.
        int selected = 0;
        {
            HoverPreviewController hover{{input, screens, nullptr, clock}};
            hover.selected = [&](const QString &) { ++selected; };
            hover.update({{u"teh"_s, teh}});
            // The controller is told of the pointer directly, in AppKit coordinates, so the dwell
            // is pending when the scope ends without any event having to be delivered.
            hover.pointerMoved({110, 505});
        }
        QCOMPARE(input.mouseMovedMonitorCount(), 0);
        clock.advance(1s);
        QCOMPARE(selected, 0);
    }

    void bubbleSizes_data() {
        QTest::addColumn<double>("wordHeight");
        QTest::addColumn<double>("fontSize");
        QTest::addRow("10 pt word") << 10.0 << 11.0;
        // The rows fit 0.78 of the word's height held between 11 and 28: 20 gives 15.6, while 10
        // would give 7.8 and is raised, and 40 would give 31.2 and is cut.
        QTest::addRow("20 pt word") << 20.0 << 15.6;
        QTest::addRow("40 pt word") << 40.0 << 28.0;
    }
    void bubbleSizes() {
        QFETCH(double, wordHeight);
        QFETCH(double, fontSize);
        QVERIFY(qFuzzyCompare(replacementFontSize(wordHeight), fontSize));
        // These values fit a third of the height with a ceiling of 8: 18 gives 6, 24 just reaches
        // 8, and 40 stays there.
        QCOMPARE(replacementCornerRadius(18), 6.0);
        QCOMPARE(replacementCornerRadius(24), 8.0);
        QCOMPARE(replacementCornerRadius(40), 8.0);
    }

    void theBubbleFitsItsTextPlainly() {
        const QFont font = replacementFont(18);
        const QSizeF narrow = replacementFittingSize(u"a"_s, font, 60, 18);
        // One letter is narrower than the 60-point word, so the word sets the width, plus 4 points
        // on each side.
        QCOMPARE(narrow.width(), 68.0);
        QVERIFY(narrow.height() >= 22);
        // A word width of 0 takes away the minimum, so the two widths compared below depend on the
        // text alone.
        const QSizeF markup = replacementFittingSize(u"<b>bold</b>"_s, font, 0, 18);
        const QSizeF plain = replacementFittingSize(u"bold"_s, font, 0, 18);
        QVERIFY(markup.width() > plain.width()); // the tags are text, not markup
    }
};

DZ_TEST_GUI_MAIN(HoverPreviewTest)
#include "tst_hover_preview.moc"
