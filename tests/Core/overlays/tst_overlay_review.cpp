// A second look at the overlay layer, written from its rules rather than from the code: the pure
// placement, conversion, continuity and hit-test tables at their edges, rectangles no display
// could show, and the windowed pieces under abuse (a presenter destroyed with a read in flight,
// a field that vanishes, storms of presents and hides, a wall clock set back, a display whose
// scale changes, a badge press that closes the badge).
#include "OverlayTestSupport.h"

#include "Core/Overlays/AutoReviewPolicy.h"
#include "Core/Overlays/HoverHitTest.h"
#include "Core/Overlays/OverlayPresenter.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "Core/Transcription/DictationController.h"
#include "Core/accessibility/AccessibilityTestSupport.h"
#include "support/GuiTestMain.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <future>
#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using OptionalRect = std::optional<QRectF>;
using Displays = std::vector<AXDisplayGeometry>;
using OptionalID = std::optional<QString>;
using RectHash = QHash<QString, QRectF>;
// The macro needs type names without commas: QHash<QString, QRectF> written inside it would be
// split into two arguments, hence the aliases above.
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(Displays)
Q_DECLARE_METATYPE(OptionalID)
Q_DECLARE_METATYPE(RectHash)
Q_DECLARE_METATYPE(dz::OverlayBadgeStatus)

namespace {

// Any ordered comparison with NaN is false, so a screening test that merely asks whether a value
// is too large lets it through. The tables below therefore try it apart from the infinities.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Expected values such as 137.9 or 103.95 are not exact in binary, so frames are compared within
// 1e-6. A NaN in either rectangle makes its comparison false, so a broken frame can never pass as
// near.
bool near(const QRectF &a, const QRectF &b) {
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6 && std::abs(a.width() - b.width()) < 1e-6 &&
           std::abs(a.height() - b.height()) < 1e-6;
}

// A display whose native and logical rectangles are equal, so the scale is 1 and a conversion
// merely turns y around.
AXDisplayGeometry flat(double x, double y, double w, double h) { return {QRectF(x, y, w, h), QRectF(x, y, w, h)}; }

// The presenter over the simulated desktop's text area (120, 140, 400, 200), cells 8 × 16.
struct Presenting {
    // Declared first because the input monitor, the log, the coordinator and the presenter all
    // take it while they are constructed.
    ManualClock clock;
    AccessibilityFixture ax{true, u"I will recieve teh parcel"_s};
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    LogRecorder log{clock};
    OverlayCoordinator overlay{{screens, input, nullptr, clock, log.log, nullptr}};
    DictationController dictation;
    // Held by pointer, unlike the other members, so that a test can destroy the presenter early
    // and watch what its unfinished work does to the coordinator, clock and desktop that remain.
    std::unique_ptr<OverlayPresenter> presenter =
        std::make_unique<OverlayPresenter>(OverlayPresenter::Dependencies{*ax.service, overlay, dictation, clock});
    // A count is enough here: the tests ask how often a card was requested, not for which session.
    int requested = 0;

    Presenting() {
        // Set on this presenter object; a test that replaced the presenter would have to set the
        // handler again.
        presenter->reviewRequested = [this](const std::shared_ptr<FieldSession> &) { ++requested; };
    }

    std::shared_ptr<FieldSession> session(Duration age = 0s) {
        const auto snapshot = ax.on([&] {
            return ax.service->focusedEditableField(AccessibilityFixture::editorProcessID, false, false, true, false);
        });
        // The function returns a value, so QVERIFY is not possible; a desktop without the field
        // makes the rest of any test meaningless.
        if (!snapshot) {
            qFatal("no field");
        }
        // The creation time lies `age` before the current wall time. Setting the wall clock
        // afterwards does not move it, which the test with the clock set back relies on.
        return std::make_shared<FieldSession>(*snapshot, TextSegment{snapshot->text, 0, {}, {}},
                                              clock.wallTime() - age);
    }
    static QList<Correction> corrections() {
        // The offsets 7 and 15 are the places of the two words in the fixture's text; the
        // executor's simulated text area answers for the bounds there.
        return {overlayCorrection(u"c1"_s, 7, u"recieve"_s, u"receive"_s),
                overlayCorrection(u"c2"_s, 15, u"teh"_s, u"the"_s)};
    }
    // Every job queued on the executor so far has run and its result came back.
    void settle() {
        // on() waits for its job, and an empty one queued last runs after those posted before it.
        ax.on([] {});
        QCoreApplication::processEvents();
        // A second pass handles what the first one's handlers posted in turn.
        QCoreApplication::processEvents();
    }
};

} // namespace

// The rule tests call static functions with table rows and need no window. The window tests build
// an OverlayFixture and drive the coordinator directly with ready-made geometry. The presenter
// tests go the whole way, from a read on the executor to the coordinator, and call settle()
// between a request and its checks.
class OverlayReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- conversions -------------------------------------------------------------------------

    void conversion_data() {
        // Each row gives the displays, the primary height used when no display can map the
        // rectangle, the accessibility rectangle and the expected AppKit one.
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<double>("primaryHeight");
        QTest::addColumn<QRectF>("ax");
        QTest::addColumn<QRectF>("expected");
        const AXDisplayGeometry primary = flat(0, 0, 1920, 1080);
        // The second display starts 300 px above the primary one. In AppKit space its lower edge
        // is at 1080 + 300 − 900 = 480 and its top at 1380.
        const AXDisplayGeometry second{QRectF(1920, -300, 1440, 900), QRectF(1920, 480, 1440, 900)};
        const AXDisplayGeometry retina{QRectF(0, 0, 3840, 2160), QRectF(0, 0, 1920, 1080)};
        // y turns around within the display: 1080 − 200 − 20 = 860.
        QTest::newRow("primary, worked example") << Displays{primary} << 1080.0 << QRectF(100, 200, 50, 20)
                                                 << QRectF(100, 860, 50, 20);
        // The rectangle lies 100 px below this display's top (−200 against −300), so its lower
        // edge is 1380 − 100 − 20 = 1260. x is 80 into the display on both sides.
        QTest::newRow("second display, worked example")
            << Displays{primary, second} << 1080.0 << QRectF(2000, -200, 100, 20) << QRectF(2000, 1260, 100, 20);
        // All four numbers halve before y is turned: 400 becomes 200, the height 20, and 1080 −
        // 200 − 20 = 860 on the logical height, not the native 2160.
        QTest::newRow("scale 2: native pixels halve") << Displays{retina} << 2160.0 << QRectF(200, 400, 100, 40)
                                                      << QRectF(100, 860, 50, 20);
        // Off every display, the nearest still maps (not the flip, which would keep 4000).
        QTest::newRow("centre in no display: nearest")
            << Displays{retina} << 2160.0 << QRectF(4000, 200, 100, 40) << QRectF(2000, 960, 50, 20);
        // A point 100 px from each: the earlier display maps it (scale 1, not the second's 0.5).
        QTest::newRow("equal distances: the first in the list")
            << Displays{flat(0, 0, 1000, 1000), AXDisplayGeometry{QRectF(1200, 0, 1000, 1000), QRectF(1200, 0, 500, 500)}}
            << 1000.0 << QRectF(1090, 100, 20, 20) << QRectF(1090, 880, 20, 20);
        // A native width of zero allows no scale to be formed, so such a display must be passed
        // over. Its logical origin of 500 would show up in x if it were used; the expected x stays
        // 100.
        QTest::newRow("zero-wide display: flipped")
            << Displays{AXDisplayGeometry{QRectF(0, 0, 0, 1080), QRectF(500, 0, 1920, 1080)}} << 1080.0
            << QRectF(100, 200, 50, 20) << QRectF(100, 860, 50, 20);
        QTest::newRow("zero-high display: flipped")
            << Displays{AXDisplayGeometry{QRectF(0, 0, 1920, 0), QRectF(500, 0, 1920, 1080)}} << 1080.0
            << QRectF(100, 200, 50, 20) << QRectF(100, 860, 50, 20);
        // With no display to map through, the primary height alone turns y: 900 − 200 − 20 = 680,
        // with x and the size unchanged.
        QTest::newRow("no displays: flipped") << Displays{} << 900.0 << QRectF(100, 200, 50, 20)
                                              << QRectF(100, 680, 50, 20);
    }
    void conversion() {
        QFETCH(Displays, displays);
        QFETCH(double, primaryHeight);
        QFETCH(QRectF, ax);
        QFETCH(QRectF, expected);
        const QRectF result = AXScreenCoordinates::appKitFrame(ax, displays, primaryHeight);
        // The failure message prints the converted rectangle, since near() itself says just yes or
        // no.
        QVERIFY2(near(result, expected), qPrintable(u"%1,%2 %3x%4"_s.arg(result.x()).arg(result.y())
                                                        .arg(result.width()).arg(result.height())));
    }

    void plausibility_data() {
        QTest::addColumn<QRectF>("ax");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("a word") << QRectF(150, 220, 56, 18) << true;
        // A caret has no width, so an empty rectangle alone must not be rejected.
        QTest::newRow("an empty caret") << QRectF(300, 220, 0, 18) << true;
        // Rectangles may lie up to one display size outside, as for text scrolled out of view:
        // with a 1920 px display that reaches to x = 3840. This one starts at 3820; the next row
        // starts at 3850 and fails.
        QTest::newRow("a display's width beyond the right edge") << QRectF(1920 + 1900, 220, 10, 18) << true;
        QTest::newRow("more than a display beyond") << QRectF(1920 * 2 + 10, 220, 10, 18) << false;
        QTest::newRow("far above") << QRectF(100, -5000, 10, 18) << false;
        QTest::newRow("NaN x") << QRectF(notANumber, 220, 56, 18) << false;
        QTest::newRow("NaN height") << QRectF(150, 220, 56, notANumber) << false;
        QTest::newRow("infinite width") << QRectF(150, 220, infinity, 18) << false;
        QTest::newRow("minus infinite y") << QRectF(150, -infinity, 56, 18) << false;
        // It covers the display, so asking for an overlap would accept it; the size has to be
        // checked too.
        QTest::newRow("enormous") << QRectF(0, 0, 1e12, 1e12) << false;
        // It spans −40000 to 1000 and so does touch the display, but a window position has to fit
        // X11's signed 16-bit coordinates.
        QTest::newRow("beyond X11's range though overlapping") << QRectF(-40000, 200, 41000, 18) << false;
        QTest::newRow("largest value") << QRectF(std::numeric_limits<double>::max(), 0, 1, 1) << false;
    }
    void plausibility() {
        QFETCH(QRectF, ax);
        QFETCH(bool, plausible);
        QCOMPARE(OverlayGeometryScreening::isPlausible(ax, {flat(0, 0, 1920, 1080)}), plausible);
    }

    // ---- badge placement and continuity -------------------------------------------------------

    void placement_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<OptionalRect>("textEnd");
        QTest::addColumn<QRectF>("expected");
        // In AppKit space, where y grows upwards, this field reaches from 100 to 500 across and
        // from 100 to 300 in height.
        const QRectF f(100, 100, 400, 200);
        // The corner badge is 26 pt with a 4 pt inset: x = 500 − 4 − 26 = 470 and y = 300 − 4 − 26
        // = 270.
        QTest::newRow("no text end: top-right corner") << f << OptionalRect{} << QRectF(470, 270, 26, 26);
        // A field 24 pt high cannot hold the corner badge, so it goes 4 pt to the right of the
        // field, at 404, and is centred on it: 112 − 13 = 99.
        QTest::newRow("low field: beside it") << QRectF(100, 100, 300, 24) << OptionalRect{} << QRectF(404, 99, 26, 26);
        // The badge starts 4 pt after the text end, 202 + 4 = 206, and is centred on its line: 259
        // − 12 = 247.
        QTest::newRow("after the text end") << f << OptionalRect(QRectF(200, 250, 2, 18)) << QRectF(206, 247, 24, 24);
        // After the text end the badge would reach 486 + 24 = 510, past the field's right edge at
        // 500. It moves to the left inset, x = 104, and 2 pt below the line: 250 − 2 − 24 = 224.
        QTest::newRow("wraps near the right edge") << f << OptionalRect(QRectF(480, 250, 2, 18))
                                                   << QRectF(104, 224, 24, 24);
        // The smallest field that takes the corner badge, 26 pt plus 4 pt on both sides. The next
        // two rows take 0.1 pt off one dimension at a time, and either is enough to send the badge
        // outside.
        QTest::newRow("34 x 34: corner") << QRectF(100, 100, 34, 34) << OptionalRect{} << QRectF(104, 104, 26, 26);
        QTest::newRow("33.9 wide: beside") << QRectF(100, 100, 33.9, 34) << OptionalRect{}
                                           << QRectF(137.9, 104, 26, 26);
        QTest::newRow("33.9 high: beside") << QRectF(100, 100, 34, 33.9) << OptionalRect{}
                                           << QRectF(138, 103.95, 26, 26);
        // The badge grows with the line but stops at 40 pt; its centre stays on the line's, 175 −
        // 20 = 155. The next row shows the other end: a 10 pt line still gets 24 pt.
        QTest::newRow("50 pt text end: 40 pt badge") << f << OptionalRect(QRectF(200, 150, 2, 50))
                                                     << QRectF(206, 155, 40, 40);
        QTest::newRow("10 pt text end: 24 pt badge") << f << OptionalRect(QRectF(200, 250, 2, 10))
                                                     << QRectF(206, 243, 24, 24);
        // A line without height says nothing about the text size, so the badge takes the 26 pt it
        // also has in the corner, centred on 250.
        QTest::newRow("0 pt text end: 26 pt badge") << f << OptionalRect(QRectF(200, 250, 2, 0))
                                                    << QRectF(206, 237, 26, 26);
        // A rectangle's height is its extent, whichever way it was written.
        QTest::newRow("negative-height text end: measured as 4 pt") << f << OptionalRect(QRectF(200, 250, 2, -4))
                                                                    << QRectF(206, 236, 24, 24);
        // The text end's centre is at x = 601, outside the field, so the limits that keep the
        // badge inside do not apply and it follows the text end.
        QTest::newRow("centre outside: unclamped") << f << OptionalRect(QRectF(600, 250, 2, 18))
                                                   << QRectF(606, 247, 24, 24);
        QTest::newRow("centre below the field: unclamped") << f << OptionalRect(QRectF(200, 40, 2, 18))
                                                           << QRectF(206, 37, 24, 24);
        // Centred on the line the badge would start at 109 − 12 = 97, below the field; the limit
        // raises it to 100 + 4 = 104.
        QTest::newRow("text end low in the field: raised to 4 pt") << f << OptionalRect(QRectF(200, 100, 2, 18))
                                                                   << QRectF(206, 104, 24, 24);
        // In a field 20 pt high the two limits cross: at least 104 from below, at most 120 − 4 −
        // 24 = 92 from above. The order in which they are applied decides, and the result has to
        // be 92.
        QTest::newRow("too low a field: the upper limit wins")
            << QRectF(100, 100, 400, 20) << OptionalRect(QRectF(200, 102, 2, 16)) << QRectF(206, 92, 24, 24);
    }
    void placement() {
        QFETCH(QRectF, field);
        QFETCH(OptionalRect, textEnd);
        QFETCH(QRectF, expected);
        const QRectF result = OverlayBadgePlacement::frame(field, textEnd);
        QVERIFY2(near(result, expected), qPrintable(u"%1,%2 %3x%4"_s.arg(result.x()).arg(result.y())
                                                        .arg(result.width()).arg(result.height())));
    }

    void continuity_data() {
        QTest::addColumn<OptionalRect>("candidate");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<OptionalRect>("expected");
        // The table varies the new text end and the text length against this anchor at x = 300, y
        // = 500, taken when the text was 40 long.
        const QRectF previous(300, 500, 2, 18);
        // One character more cannot move the end of the text 180 pt to the left on the same line,
        // so the reading is distrusted and the badge stays put.
        QTest::newRow("jumped 180 pt left, one longer: previous") << OptionalRect(QRectF(120, 500, 2, 18)) << qint64(41)
                                                                  << OptionalRect(previous);
        // Losing two characters is still treated as a small edit. With three, in the next row, the
        // text may really have become that much shorter and the new position is taken.
        QTest::newRow("shrank by two: previous") << OptionalRect(QRectF(120, 500, 2, 18)) << qint64(38)
                                                 << OptionalRect(previous);
        QTest::newRow("shrank by three: candidate") << OptionalRect(QRectF(120, 500, 2, 18)) << qint64(37)
                                                    << OptionalRect(QRectF(120, 500, 2, 18));
        QTest::newRow("10 pt left: candidate") << OptionalRect(QRectF(290, 500, 2, 18)) << qint64(41)
                                               << OptionalRect(QRectF(290, 500, 2, 18));
        // The limit itself is still an ordinary move: 300 − 286 = 14 is accepted, and a jump has
        // to be larger to be held back.
        QTest::newRow("exactly 14 pt left: candidate") << OptionalRect(QRectF(286, 500, 2, 18)) << qint64(41)
                                                       << OptionalRect(QRectF(286, 500, 2, 18));
        // The line is 30 pt away, more than its height of 18, so the text has moved to another
        // line and a jump to the left is natural.
        QTest::newRow("another line: candidate") << OptionalRect(QRectF(120, 470, 2, 18)) << qint64(41)
                                                 << OptionalRect(QRectF(120, 470, 2, 18));
        QTest::newRow("one line-height away: same line") << OptionalRect(QRectF(120, 482, 2, 18)) << qint64(41)
                                                         << OptionalRect(previous);
        // A text end that could not be read is bridged by the previous one as long as the text has
        // the same length. Once it has grown, the old place is known to be wrong and there is no
        // anchor at all.
        QTest::newRow("absent, same length: previous") << OptionalRect{} << qint64(40) << OptionalRect(previous);
        QTest::newRow("absent, longer: none") << OptionalRect{} << qint64(41) << OptionalRect{};
    }
    void continuity() {
        QFETCH(OptionalRect, candidate);
        QFETCH(qint64, length);
        QFETCH(OptionalRect, expected);
        const TextEndAnchor anchor{1, u"a"_s, u"AXTextArea"_s, QRectF(0, 400, 600, 200), QRectF(300, 500, 2, 18), 40};
        QCOMPARE(BadgeAnchorContinuityPolicy::resolvedFrame(candidate, anchor, length), expected);
        // Without a previous anchor there is nothing to compare with, so the candidate comes back
        // as it is, even when it is empty.
        QCOMPARE(BadgeAnchorContinuityPolicy::resolvedFrame(candidate, std::nullopt, length), candidate);
    }

    void anchorMatching_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << QRectF(0, 400, 600, 200) << true;
        // The tolerance applies to x, y, width and height one by one, not to the edges: all four
        // numbers differ by 2 here, although the right edge moves by 4, from 600 to 604.
        QTest::newRow("2 pt on every side") << QRectF(2, 402, 602, 198) << true;
        QTest::newRow("moved 3 pt") << QRectF(3, 400, 600, 200) << false;
        QTest::newRow("3 pt higher") << QRectF(0, 400, 600, 203) << false;
    }
    void anchorMatching() {
        QFETCH(QRectF, field);
        QFETCH(bool, matches);
        const TextEndAnchor anchor{1, u"a"_s, u"AXTextArea"_s, QRectF(0, 400, 600, 200), QRectF(300, 500, 2, 18), 40};
        QCOMPARE(BadgeAnchorContinuityPolicy::matches(anchor, 1, u"a"_s, u"AXTextArea"_s, field), matches);
        // The field is acceptable in the matching rows, so these three calls change one of the
        // identifying values at a time; a single difference has to be enough to drop the anchor.
        QVERIFY(!BadgeAnchorContinuityPolicy::matches(anchor, 2, u"a"_s, u"AXTextArea"_s, field));
        QVERIFY(!BadgeAnchorContinuityPolicy::matches(anchor, 1, u"b"_s, u"AXTextArea"_s, field));
        QVERIFY(!BadgeAnchorContinuityPolicy::matches(anchor, 1, u"a"_s, u"AXTextField"_s, field));
    }

    // ---- hit test and auto review rules --------------------------------------------------------

    void hitTest_data() {
        QTest::addColumn<RectHash>("words");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<OptionalID>("expected");
        // The word covers 100 to 140 across and 100 to 120 in height. For the hit test it grows by
        // 3 pt above and below, to 97 and 123, but not sideways, where a neighbouring word may
        // begin.
        const RectHash one{{u"a"_s, QRectF(100, 100, 40, 20)}};
        QTest::newRow("inside") << one << QPointF(120, 110) << OptionalID(u"a"_s);
        QTest::newRow("2 pt above the top") << one << QPointF(120, 122) << OptionalID(u"a"_s);
        QTest::newRow("2 pt below the bottom") << one << QPointF(120, 98) << OptionalID(u"a"_s);
        // The upper edge of the grown rectangle, 120 + 3 = 123, no longer belongs to it.
        QTest::newRow("3 pt above: the grown edge is out") << one << QPointF(120, 123) << OptionalID{};
        QTest::newRow("1 pt left") << one << QPointF(99, 110) << OptionalID{};
        // The left edge counts and the right one does not, so a point on the border of two
        // adjoining words hits one of them. QRectF::contains would accept both edges.
        QTest::newRow("on the right edge") << one << QPointF(140, 110) << OptionalID{};
        QTest::newRow("on the left edge") << one << QPointF(100, 110) << OptionalID(u"a"_s);
        // The point lies in both words; 10 × 20 = 200 is less than 40 × 20 = 800, so the inner
        // word stays reachable.
        const RectHash nested{{u"big"_s, QRectF(100, 100, 40, 20)}, {u"small"_s, QRectF(110, 100, 10, 20)}};
        QTest::newRow("overlap: the smaller wins") << nested << QPointF(115, 110) << OptionalID(u"small"_s);
        // Both areas are 800. QHash has no fixed iteration order, so without the tie rule the
        // answer could change from run to run.
        const RectHash twins{{u"b"_s, QRectF(100, 100, 40, 20)}, {u"a"_s, QRectF(110, 100, 40, 20)}};
        QTest::newRow("equal areas: the id first in order") << twins << QPointF(120, 110) << OptionalID(u"a"_s);
        // With no height of its own the word still gets the band from 97 to 103, so 102 hits.
        const RectHash flatWord{{u"z"_s, QRectF(100, 100, 40, 0)}};
        QTest::newRow("zero-high word: within the 3 pt band") << flatWord << QPointF(120, 102) << OptionalID(u"z"_s);
        QTest::newRow("no words") << RectHash{} << QPointF(120, 110) << OptionalID{};
    }
    void hitTest() {
        QFETCH(RectHash, words);
        QFETCH(QPointF, point);
        QFETCH(OptionalID, expected);
        QCOMPARE(HoverHitTest::correctionID(point, words), expected);
    }

    void autoReviewRule_data() {
        QTest::addColumn<OverlayBadgeStatus>("status");
        // How many of the two equal "teh" findings are marked as seen.
        QTest::addColumn<int>("seenTeh");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("opens");
        QTest::newRow("fixes(2), new") << OverlayBadgeStatus::fixes(2) << 0 << false << true;
        QTest::newRow("fixes(2), card open") << OverlayBadgeStatus::fixes(2) << 0 << true << false;
        // Seen findings are counted, not merely remembered: one seen against two present leaves
        // one new, and the card opens.
        QTest::newRow("fixes(2), one of two 'teh' seen") << OverlayBadgeStatus::fixes(2) << 1 << false << true;
        QTest::newRow("fixes(2), both seen") << OverlayBadgeStatus::fixes(2) << 2 << false << false;
        QTest::newRow("fixes(0)") << OverlayBadgeStatus::fixes(0) << 0 << false << false;
        QTest::newRow("error") << OverlayBadgeStatus::error(u"x"_s) << 0 << false << false;
        QTest::newRow("typing") << OverlayBadgeStatus::typing() << 0 << false << false;
        QTest::newRow("processing") << OverlayBadgeStatus::processing() << 0 << false << false;
        QTest::newRow("clear") << OverlayBadgeStatus::clear() << 0 << false << false;
        QTest::newRow("userEdited") << OverlayBadgeStatus::userEdited() << 0 << false << false;
        QTest::newRow("withheld") << OverlayBadgeStatus::withheld() << 0 << false << false;
    }
    void autoReviewRule() {
        QFETCH(OverlayBadgeStatus, status);
        QFETCH(int, seenTeh);
        QFETCH(bool, visible);
        QFETCH(bool, opens);
        // Both corrections have the same original and replacement and differ in id and position.
        // They fall under one key with the count 2, as neither id nor position is part of it.
        const QList<Correction> twice{overlayCorrection(u"a"_s, 0, u"teh"_s, u"the"_s),
                                      overlayCorrection(u"b"_s, 8, u"teh"_s, u"the"_s)};
        const auto findings = AutoReviewPolicy::findings(twice);
        AutoReviewPolicy::Findings seen;
        // Without this condition the row for zero would insert a key with the count 0 instead of
        // testing an empty set.
        if (seenTeh > 0) {
            seen.insert(AutoReviewPolicy::findingKey(twice.front()), seenTeh);
        }
        QCOMPARE(AutoReviewPolicy::shouldOpen(status, findings, seen, visible), opens);
    }

    void prunedKeepsTheSmallerCount() {
        // The expected keys are spelled out by hand, so a change to the key's format in the policy
        // makes this test fail.
        const QString a = u"teh"_s + QChar(0x1F) + u"the"_s;
        const QString b = u"recieve"_s + QChar(0x1F) + u"receive"_s;
        const AutoReviewPolicy::Findings seen{{a, 2}, {b, 1}};
        // "teh" was seen twice but is present once, so one remains; "recieve" is no longer present
        // and is forgotten. Should either come back later, it counts as new.
        QCOMPARE(AutoReviewPolicy::pruned(seen, {{a, 1}}), (AutoReviewPolicy::Findings{{a, 1}}));
        QCOMPARE(AutoReviewPolicy::pruned(seen, {}), AutoReviewPolicy::Findings{});
        // The key is original, unit separator, replacement: "te"+"hthe" is another finding.
        QVERIFY(AutoReviewPolicy::findingKey(overlayCorrection(u"x"_s, 0, u"te"_s, u"hthe"_s)) != a);
    }

    // ---- the coordinator's windows (offscreen) -------------------------------------------------

    void hostileWordFramesGetNoWindow_data() {
        QTest::addColumn<QRectF>("bad");
        // The second word's real frame is (212, 220, 24, 18); the rows spoil its position, its
        // size or both.
        QTest::newRow("NaN") << QRectF(notANumber, 220, 24, 18);
        QTest::newRow("infinite") << QRectF(212, 220, infinity, 18);
        QTest::newRow("enormous") << QRectF(212, 220, 1e9, 18);
        QTest::newRow("ten displays away") << QRectF(19200, 220, 24, 18);
        QTest::newRow("negative and enormous") << QRectF(-1e15, -1e15, 24, 18);
    }
    void hostileWordFramesGetNoWindow() {
        QFETCH(QRectF, bad);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        FieldOverlayGeometry g = f.geometry();
        // One word out of two is spoiled, so the test also shows that the rest of the presentation
        // goes ahead.
        g.correctionFrames[u"c2"_s] = bad;
        overlay->present(g, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->underlinePanels().size(), std::size_t(1));
        QVERIFY(overlay->underlinePanels().count(u"c1"_s));
        // The word must be missing from the hover targets as well; otherwise a bubble could open
        // for a word that has no underline.
        QVERIFY(!overlay->hoverPreview().targets().contains(u"c2"_s));
        QVERIFY(overlay->badgePanel());
        // Another presentation of the same field does not log it again.
        g.textEndFrame = QRectF(310, 220, 2, 18);
        overlay->present(g, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        const auto rejected = f.log.named(u"geometry.rejected"_s);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.front().metadata.value(u"field"_s), u"correctionFrames"_s);
        // Windows that do exist must stay near the display; 4000 is a generous bound for the small
        // frames used here.
        for (const auto &[id, window] : overlay->underlinePanels()) {
            const QRect where = window->geometry();
            QVERIFY2(std::abs(where.x()) < 4000 && std::abs(where.y()) < 4000 && where.width() < 4000, qPrintable(id));
        }
    }

    // Presentations of every kind in a seeded random order, with hides between them: the
    // windows always match what the last presentation shows, and none goes where X11 cannot.
    void aRandomStormKeepsTheWindowsInStep() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        // The fixed seed gives the same sequence in every run, so a failing round can be
        // reproduced.
        QRandomGenerator random(39);
        // The last value is finite and looks harmless but does not fit a 16-bit window coordinate.
        const double odd[] = {notANumber, infinity, -infinity, 1e9, -1e9, 40000};
        const auto coordinate = [&](double low, double high) {
            // About one coordinate in twenty is replaced by an odd value, the rest fall between
            // low and high. With four coordinates to a rectangle, most rectangles stay usable and
            // the windows keep changing.
            return random.bounded(20) == 0 ? odd[random.bounded(6)] : low + random.bounded(high - low);
        };
        for (int round = 0; round < 300; ++round) {
            FieldOverlayGeometry g;
            // One round in ten has no field frame at all, which is also a case present() has to
            // handle.
            if (random.bounded(10) != 0) {
                g.fieldFrame = QRectF(coordinate(0, 1800), coordinate(0, 1000), coordinate(0, 600), coordinate(0, 300));
            }
            if (random.bounded(3) == 0) {
                g.visibleContainerFrame =
                    QRectF(coordinate(0, 1800), coordinate(0, 1000), coordinate(0, 900), coordinate(0, 500));
            }
            if (random.bounded(2) == 0) {
                // The height may come out negative, down to −5, as in the placement table.
                g.textEndFrame = QRectF(coordinate(0, 1900), coordinate(0, 1060), 2, coordinate(-5, 60));
            }
            QList<Correction> corrections;
            const int count = int(random.bounded(6));
            for (int i = 0; i < count; ++i) {
                // Eight possible ids for up to five corrections: an id can come twice in a list
                // and will often return from the previous round, so windows are reused as well as
                // created and closed.
                const QString id = u"w%1"_s.arg(random.bounded(8));
                corrections.append(overlayCorrection(id, i, u"teh"_s, u"the"_s));
                // About a quarter of the words get no frame, as when an application does not
                // answer for them.
                if (random.bounded(4) != 0) {
                    g.correctionFrames.insert(id, QRectF(coordinate(0, 1900), coordinate(0, 1060),
                                                         coordinate(0, 80), coordinate(0, 30)));
                }
            }
            const bool underlines = random.bounded(5) != 0;
            overlay->present(g, corrections, OverlayBadgeStatus::fixes(count), *f.session, underlines);
            // The number of corrections is no measure here, since ids repeat and frames are
            // missing or rejected. The two sides the coordinator keeps, windows and hover targets,
            // must agree instead; together with the lookup below they hold the same ids.
            QCOMPARE(overlay->underlinePanels().size(), std::size_t(overlay->hoverPreview().targets().size()));
            if (!underlines) {
                QVERIFY(overlay->underlinePanels().empty());
            }
            for (const auto &[id, window] : overlay->underlinePanels()) {
                QVERIFY(overlay->hoverPreview().targets().contains(id));
                const QRect where = window->geometry();
                // X11 stores window positions and sizes in 16 bits, so 32767 is the limit for any
                // window that was let through.
                QVERIFY2(std::abs(where.x()) <= 32767 && std::abs(where.y()) <= 32767 && where.width() <= 32767,
                         qPrintable(id));
            }
            // One round in eight hides everything and one hides the underlines alone; the others
            // leave the windows standing, so the next presentation has to update them in place.
            switch (random.bounded(8)) {
            case 0:
                overlay->hideCorrections(u"storm"_s);
                QVERIFY(overlay->underlinePanels().empty() && !overlay->badgePanel());
                break;
            case 1:
                overlay->hideUnderlines(u"storm"_s);
                QVERIFY(overlay->underlinePanels().empty());
                break;
            default:
                break;
            }
            // Most rounds follow each other without a turn of the event loop, as in a burst of
            // updates. Every fiftieth lets queued window events run, so both situations occur.
            if (round % 50 == 0) {
                QCoreApplication::processEvents();
            }
        }
    }

    void noDisplaysAtAllStillDraws() {
        OverlayFixture f;
        f.screens.setDisplays({});
        // Without displays these heights are what is left for turning y around.
        f.screens.setPrimaryHeights(1080, 1080);
        auto overlay = f.makeCoordinator();
        const auto field = overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QVERIFY(field);
        // The field is (100, 200, 400, 100) in accessibility space: 1080 − 200 − 100 = 780.
        QCOMPARE(*field, QRectF(100, 780, 400, 100));
        QCOMPARE(overlay->underlinePanels().size(), std::size_t(2));
        // "recieve" (150, 220, 56, 18): its strip's top is 3 pt above the word's bottom edge at 238.
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s)->geometry(), QRect(150, 235, 56, 6));
    }

    void aScaleChangeMovesTheWindows() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s)->geometry(), QRect(150, 235, 56, 6));
        // Counted before the change, because the geometry passed next is the same: the new display
        // alone has to make the coordinator draw again.
        const int drawn = overlay->drawnPresentationCount();
        // The same display now counts two native pixels per unit (QT_SCALE_FACTOR=2 after a restart
        // of the screen, or a monitor swapped): the same accessibility rectangles are half as big.
        f.screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 960, 540, 540, 2)});
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->drawnPresentationCount(), drawn + 1);
        // The word (150, 220, 56, 18) becomes (75, 110, 28, 9) and its bottom edge 119, so the
        // strip starts at 119 − 3 = 116. The strip's own 3 and 6 are in units and do not shrink
        // with the display.
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s)->geometry(), QRect(75, 116, 28, 6));
        // "teh" at (212, 220, 24, 18) halves to (106, 110, 12, 9), with its bottom at 119; the
        // hover target is kept in AppKit space, so its y counts from the display's 540.
        QCOMPARE(overlay->hoverPreview().targets().value(u"c2"_s).frame, QRectF(106, 540 - 119, 12, 9));
    }

    void identicalPresentationsTouchNothing() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        const QRect before = overlay->underlinePanels().at(u"c1"_s)->geometry();
        // Taken after the first drawing, so any later configuration of the badge shows up as a
        // difference, even one that leaves it looking the same.
        const int configured = overlay->badgePanel()->configureCount();
        for (int i = 0; i < 50; ++i) {
            overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        }
        QCOMPARE(overlay->drawnPresentationCount(), 1);
        QCOMPARE(overlay->badgePanel()->configureCount(), configured);
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s)->geometry(), before);
        // The log entry is tied to a drawing, so fifty repeats must not fill the log either.
        QCOMPARE(f.log.named(u"corrections.presented"_s).size(), 1);
    }

    void aBadgeHalfAPointOutsideTheContainerCloses_data() {
        QTest::addColumn<double>("containerWidth");
        QTest::addColumn<bool>("presented");
        // The badge's right edge is at 496. A container starting at 100 with a width of 395.5 ends
        // at 495.5 and cuts it; with 396 it ends exactly at 496, which still counts as holding it.
        QTest::newRow("half a point short") << 395.5 << false;
        QTest::newRow("exactly holds it") << 396.0 << true;
    }
    void aBadgeHalfAPointOutsideTheContainerCloses() {
        QFETCH(double, containerWidth);
        QFETCH(bool, presented);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        FieldOverlayGeometry g = f.geometry();
        g.textEndFrame.reset(); // the corner badge: (470, 850) to (496, 876) in AppKit space
        // Same top and height as the field, so the width alone decides.
        g.visibleContainerFrame = QRectF(100, 200, containerWidth, 100);
        overlay->present(g, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->badgePanel() != nullptr, presented);
        const auto logged = f.log.named(u"corrections.presented"_s);
        QCOMPARE(logged.size(), 1);
        // The presentation is logged either way, and the reason tells a closed badge from a drawn
        // one.
        QCOMPARE(logged.front().metadata.value(u"reason"_s), presented ? u"presented"_s : u"badgeOffscreen"_s);
    }

    void aStatusChangeWhileHoveredKeepsTheGrownSize() {
        OverlayFixture f;
        // The pointer rests where the badge will be: after the text end (300, 220, 2, 18) of
        // the accessibility space, at (306, 839) to (330, 863) in AppKit space.
        f.input.movePointer(QPointF(315, 230));
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::processing(), *f.session, true);
        OverlayBadgeWindow *badge = overlay->badgePanel();
        QVERIFY(badge);
        QVERIFY(badge->isIconHovered());
        // Hovering grows the badge from 24 to 30 pt.
        QCOMPARE(badge->geometry().size(), QSize(30, 30));
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // The same window has to take the new status; a replacement would flicker and lose its
        // hover state.
        QCOMPARE(overlay->badgePanel(), badge);
        QCOMPARE(badge->status(), OverlayBadgeStatus::fixes(2));
        QCOMPARE(badge->geometry().size(), QSize(30, 30));
        // The size at rest is kept apart from the grown one, so the badge can shrink back to it
        // and a new presentation does not grow it a second time.
        QCOMPARE(*badge->restingFrame, QRectF(306, 839, 24, 24));
    }

    void badgePresses_data() {
        QTest::addColumn<OverlayBadgeStatus>("status");
        QTest::addColumn<int>("press"); // -1 none, else OverlayBadgePress
        // A badge with findings or an error leads to the review, an idle or edited one to a
        // rewrite; the states in the last four rows offer nothing to press.
        QTest::newRow("fixes(2)") << OverlayBadgeStatus::fixes(2) << int(OverlayBadgePress::review);
        QTest::newRow("error") << OverlayBadgeStatus::error(QString()) << int(OverlayBadgePress::review);
        QTest::newRow("clear") << OverlayBadgeStatus::clear() << int(OverlayBadgePress::rewrite);
        QTest::newRow("userEdited") << OverlayBadgeStatus::userEdited() << int(OverlayBadgePress::rewrite);
        QTest::newRow("fixes(0)") << OverlayBadgeStatus::fixes(0) << -1;
        QTest::newRow("typing") << OverlayBadgeStatus::typing() << -1;
        QTest::newRow("processing") << OverlayBadgeStatus::processing() << -1;
        QTest::newRow("withheld") << OverlayBadgeStatus::withheld() << -1;
    }
    void badgePresses() {
        QFETCH(OverlayBadgeStatus, status);
        QFETCH(int, press);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        QList<int> presses;
        // The presses are collected as integers so that they compare directly with the table's
        // column.
        overlay->badgeAction = [&](OverlayBadgePress p) { presses.append(int(p)); };
        overlay->present(f.geometry(), f.corrections, status, *f.session, true);
        QVERIFY(overlay->badgePanel());
        QTest::mouseClick(overlay->badgePanel(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(presses, press < 0 ? QList<int>{} : QList<int>{press});
        overlay->stop();
        // After stop() a press must reach nobody, even when it is delivered straight to the
        // coordinator: the count stays at what the click produced.
        overlay->badgePressed();
        QCOMPARE(presses.size(), press < 0 ? 0 : 1);
    }

    // A press whose handler hides the overlays (a card that takes over, a session that ends)
    // closes the very window whose mouse event is being delivered.
    void aPressThatClosesTheBadgeIsSafe() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        int presses = 0;
        // The handler captures the coordinator and runs inside its badge's mouse event, so
        // hideCorrections() removes the window while calls on it are still on the stack. The
        // coordinator has to delay the actual destruction for the event to finish.
        overlay->badgeAction = [&](OverlayBadgePress) {
            ++presses;
            overlay->hideCorrections(u"card_opened"_s);
        };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QTest::mouseClick(overlay->badgePanel(), Qt::LeftButton, {}, QPoint(5, 5));
        // Lets work that was put off during the press run before the windows are checked.
        QCoreApplication::processEvents();
        QCOMPARE(presses, 1);
        QVERIFY(!overlay->badgePanel());
        QVERIFY(overlay->underlinePanels().empty());
    }

    void aTooltipWaitOutlivedByNothing() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // Sent directly because no real pointer exists here; the badge reacts to the event by
        // starting the wait for its tooltip.
        QCoreApplication::sendEvent(overlay->badgePanel(), &enter);
        // Confirms that a wait is really pending, without which the rest would prove nothing.
        QVERIFY(f.clock.pendingSleepers() > 0);
        overlay.reset(); // with the tooltip's wait pending
        // Long enough for the wait to come due after its window is gone; neither a callback into
        // the destroyed coordinator nor a sleeper left in the clock may result.
        f.clock.advance(1s);
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
    }

    // ---- hover --------------------------------------------------------------------------------

    void aWallClockSetBackDuringTheDwellChangesNothing() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        QStringList selected;
        overlay->hoverPreview().selected = [&](const QString &id) { selected.append(id); };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        f.input.movePointer(QPointF(220, 228)); // on "teh"
        QCoreApplication::processEvents();
        QCOMPARE(overlay->hoverPreview().hoveredID(), OptionalID(u"c2"_s));
        // The dwell has to run on steady time. Measured on the wall clock, it would last two hours
        // longer after this.
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(2));
        // The dwell is 250 ms: nothing may be selected at 249, and the word must be at 250.
        f.clock.advance(249ms);
        QVERIFY(selected.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(selected, QStringList{u"c2"_s});
        QVERIFY(overlay->hoverPreview().isShowing());
    }

    void anotherWordBeforeTheDwellShowsOnlyTheSecond() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        QStringList selected;
        overlay->hoverPreview().selected = [&](const QString &id) { selected.append(id); };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        f.input.movePointer(QPointF(160, 228)); // "recieve"
        QCoreApplication::processEvents();
        // 200 of the 250 ms have passed for the first word when the pointer leaves it.
        f.clock.advance(200ms);
        f.input.movePointer(QPointF(220, 228)); // "teh"
        QCoreApplication::processEvents();
        // 400 ms since the first word was entered but 200 on the second: the dwell starts over for
        // another word, so nothing is selected yet. The 50 ms below complete it.
        f.clock.advance(200ms);
        QVERIFY(selected.isEmpty());
        f.clock.advance(50ms);
        QCOMPARE(selected, QStringList{u"c2"_s});
        // The bubble sits over "teh": 4 pt to its left, centred on it.
        const QRectF bubble = overlay->hoverPreview().panel()->appKitFrame();
        // "teh" starts at x = 212, and 212 − 4 = 208.
        QCOMPARE(bubble.x(), 208.0);
        // Moving within the word: nothing again.
        f.input.movePointer(QPointF(225, 230));
        QCoreApplication::processEvents();
        f.clock.advance(1s);
        // The same word stays hovered, so there is no second dwell and no second selection,
        // however long the pointer rests.
        QCOMPARE(selected.size(), 1);
    }

    // On a display of two native pixels per unit the pointer (read in native pixels) and the
    // words (measured in native pixels) go through the same conversion, so they still meet.
    void hoverOnAScaledDisplay() {
        OverlayFixture f;
        // 960 × 540 units for the same native pixels as before, so the rectangles and pointer
        // positions of the other hover tests can be used unchanged.
        f.screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 960, 540, 540, 2)});
        auto overlay = f.makeCoordinator();
        QStringList selected;
        overlay->hoverPreview().selected = [&](const QString &id) { selected.append(id); };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        f.input.movePointer(QPointF(220, 228)); // inside "teh" (212, 220, 24, 18) in native pixels
        QCoreApplication::processEvents();
        f.clock.advance(250ms);
        QCOMPARE(selected, QStringList{u"c2"_s});
        QVERIFY(overlay->hoverPreview().isShowing());
        // The word's left edge is converted first and the margin taken off afterwards, in units;
        // halving 208 would give 104 instead.
        QCOMPARE(overlay->hoverPreview().panel()->appKitFrame().x(), 102.0); // 106 − 4 units
    }

    void theHoveredWordLeavingTheTargetsHidesTheBubble() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        f.input.movePointer(QPointF(220, 228));
        QCoreApplication::processEvents();
        f.clock.advance(250ms);
        QVERIFY(overlay->hoverPreview().isShowing());
        // The list without "teh" arrives while the pointer still rests on it. No movement follows,
        // so the presentation itself has to end the hover.
        overlay->present(f.geometry(), f.corrections.mid(0, 1), OverlayBadgeStatus::fixes(1), *f.session, true);
        QVERIFY(!overlay->hoverPreview().isShowing());
        QCOMPARE(overlay->hoverPreview().hoveredID(), OptionalID{});
        QCOMPARE(overlay->underlinePanels().size(), std::size_t(1));
        overlay->hideUnderlines(u"scroll_started"_s);
        // Without underlined words there is nothing to hover over, so the pointer is no longer
        // watched; the badge does not depend on that and stays.
        QVERIFY(!overlay->hoverPreview().isMonitoring());
        QVERIFY(overlay->badgePanel());
    }

    // ---- the presenter (simulated desktop, real accessibility service) ------------------------

    void aPresenterDestroyedWithAReadInFlight() {
        Presenting p;
        const auto s = p.session();
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        // Makes sure the read is still outstanding, since the test is about destroying the
        // presenter at this point.
        QVERIFY(p.presenter->isPresenting());
        p.presenter.reset();
        // Lets the read finish and its result be delivered with nobody left to receive it.
        p.settle();
        QVERIFY(!p.overlay.badgePanel());
        QVERIFY(p.overlay.underlinePanels().empty());
        QCOMPARE(p.clock.pendingSleepers(), std::size_t(0));
    }

    void aPresenterDestroyedWithAnAutoReviewPending() {
        Presenting p;
        // At 300 ms of age the request is due in 900 ms, so there is a wait to destroy the
        // presenter under. An older session would be due at once.
        const auto s = p.session(300ms);
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        QVERIFY(p.presenter->hasPendingAutoReview());
        p.presenter.reset();
        // Well past the 900 ms; the count and the empty list of sleepers show that the wait was
        // cancelled and not just ignored.
        p.clock.advance(2s);
        QCOMPARE(p.requested, 0);
        QCOMPARE(p.clock.pendingSleepers(), std::size_t(0));
    }

    void theFieldGoneMidPresentHides() {
        Presenting p;
        const auto s = p.session();
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        // A repeat while the first read is under way; the badge still has to appear once the work
        // has settled.
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        QVERIFY(p.overlay.badgePanel());
        // The field goes away (its window closed): no frame, and no text bounds to derive one from.
        p.ax.desktop.setFrame(p.ax.field, std::nullopt);
        // Taking the frame away is not enough, because the service could still work one out from
        // the bounds of the text.
        p.ax.desktop.addFault(p.ax.field, u"AXBoundsForRange"_s, SimulatedFault::errorAlways(AXError::invalidUIElement));
        // A different status, so that this is a new request and not a repeat of the one already
        // drawn.
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(3));
        p.settle();
        QVERIFY(p.presenter->suspension.contains(OverlaySuspension::fieldOffScreen()));
        QVERIFY(!p.overlay.badgePanel());
        QVERIFY(p.overlay.underlinePanels().empty());
        // The frame stored by the earlier drawing must be cleared, or others would go on using the
        // place of a field that is gone.
        QVERIFY(!s->fieldFrame);
        p.ax.desktop.setFrame(p.ax.field, QRectF(120, 140, 400, 200));
        p.ax.desktop.clearFaults();
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(3));
        p.settle();
        QVERIFY(!p.presenter->suspension.contains(OverlaySuspension::fieldOffScreen()));
        // The suspension is lifted by a successful read, with no other call needed.
        QVERIFY(p.overlay.badgePanel());
    }

    void aHostileFieldFrameCountsAsOffScreen_data() {
        QTest::addColumn<QRectF>("frame");
        QTest::newRow("NaN") << QRectF(notANumber, 140, 400, 200);
        QTest::newRow("infinite") << QRectF(120, 140, infinity, 200);
        QTest::newRow("huge") << QRectF(120, 140, 4e9, 4e9);
        // All numbers are ordinary here, but the field lies far from any display.
        QTest::newRow("far away") << QRectF(90000, 90000, 400, 200);
    }
    void aHostileFieldFrameCountsAsOffScreen() {
        QFETCH(QRectF, frame);
        Presenting p;
        const auto s = p.session();
        p.ax.desktop.setFrame(p.ax.field, frame);
        for (int i = 0; i < 3; ++i) {
            // The count in the status goes 2, 3, 4, so none of the three requests can be skipped
            // as a repeat and the frame is screened three times.
            p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2 + i));
            p.settle();
        }
        QVERIFY(p.presenter->suspension.contains(OverlaySuspension::fieldOffScreen()));
        QVERIFY(!p.overlay.badgePanel());
        QVERIFY(p.overlay.underlinePanels().empty());
        QVERIFY(!s->fieldFrame);
        // Each rejected kind of rectangle once, however often the field is presented.
        QStringList fields;
        for (const auto &event : p.log.named(u"geometry.rejected"_s)) {
            fields.append(event.metadata.value(u"field"_s));
        }
        QVERIFY(fields.contains(u"fieldFrame"_s));
        // removeDuplicates() returns how many entries it removed, so 0 means that no kind of
        // rectangle was logged twice.
        QCOMPARE(fields.removeDuplicates(), 0);
        QCOMPARE(p.requested, 0);
    }

    void stormsOfPresentsAndHidesEndInOneDrawing() {
        Presenting p;
        const auto s = p.session(2s);
        // The loop never turns the event loop, so results of the reads it starts pile up or are
        // cancelled, and none may be drawn later.
        for (int i = 0; i < 40; ++i) {
            p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
            if (i % 3 == 0) {
                p.presenter->hide(u"field_session_replaced"_s, false);
            }
            if (i % 7 == 0) {
                // Setting and removing the bit right away leaves no suspension behind, but it does
                // cancel the read in flight.
                p.presenter->suspend(OverlaySuspension::scrolling(), u"scroll_started"_s);
                p.presenter->suspension.remove(OverlaySuspension::scrolling());
            }
        }
        // The last round, i = 39, is divisible by 3 and ends with a hide, so one more request is
        // needed for something to be drawn.
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        QVERIFY(!p.presenter->isPresenting());
        // 41 requests, one drawing: just the last one survived.
        QCOMPARE(p.overlay.drawnPresentationCount(), 1);
        QCOMPARE(p.overlay.underlinePanels().size(), std::size_t(2));
        QVERIFY(p.overlay.badgePanel());
        p.clock.advance(0ms);
        QCoreApplication::processEvents();
        QCOMPARE(p.requested, 1); // the session is older than 1.2 s: at once, once
        // No wait from an earlier request may still be there to ask for a second card.
        p.clock.advance(5s);
        QCOMPARE(p.requested, 1);
    }

    // Presentations replaced while their reads wait behind other work on the executor (a slow
    // application, a write in progress) do not each read the other application's field again.
    void replacedPresentationsDoNotReadTheField() {
        Presenting p;
        const auto s = p.session(2s);
        // Making the session has already read the field; those calls must not count.
        p.ax.desktop.clearCalls();
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        // The number of calls one presentation makes is measured rather than written down, so the
        // test survives a change in what a read asks for.
        const qsizetype oneRead = p.ax.desktop.calls().size();
        QVERIFY(oneRead > 0);
        // Without this the presentations below would repeat what is already drawn and need no read
        // at all.
        p.presenter->hide(u"field_session_replaced"_s, false);
        p.ax.desktop.clearCalls();

        std::promise<void> gate;
        // A shared future can be copied into the job, which a plain one cannot, and the copy keeps
        // the shared state alive.
        std::shared_future<void> opened = gate.get_future().share();
        // Holds the executor, so the ten reads queue up behind this job and nine of them have been
        // replaced before the first can start.
        p.ax.actor.post([opened] { opened.wait(); });
        for (int i = 0; i < 10; ++i) {
            p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        }
        // Has to come before settle(), which waits for the executor; with the gate closed the two
        // would wait for each other forever.
        gate.set_value();
        p.settle();
        // Replaced reads have to notice that when their turn comes and leave without asking the
        // application anything.
        QCOMPARE(p.ax.desktop.calls().size(), oneRead);
        QCOMPARE(p.overlay.underlinePanels().size(), std::size_t(2));
        QVERIFY(p.overlay.badgePanel());
    }

    void scrollingWithAReadInFlightDrawsNoUnderlines() {
        Presenting p;
        const auto s = p.session(2s);
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.presenter->suspend(OverlaySuspension::scrolling(), u"scroll_started"_s);
        // Starting to scroll cancels the read in flight, whose rectangles would be out of date by
        // the time it returned.
        QVERIFY(!p.presenter->isPresenting());
        // A request made while scrolling is still read and drawn, since the badge may stay; it
        // just gets no underlines.
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(p.presenter->isPresenting());
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2)); // changes nothing
        p.settle();
        QVERIFY(p.overlay.badgePanel());
        QVERIFY(p.overlay.underlinePanels().empty());
        // The session is 2 s old, so a card would be due at once; scrolling has to prevent it from
        // being scheduled, not merely delay it.
        QVERIFY(!p.presenter->hasPendingAutoReview());
        p.clock.advance(5s);
        QCOMPARE(p.requested, 0);
    }

    // The age of a session is measured on the wall date, which the user can set back: a session
    // created 0.3 s ago by the clock of then must not wait the hour the clock went back.
    void autoReviewAfterTheWallClockWentBack() {
        Presenting p;
        const auto s = p.session(300ms);
        // The session now seems to have been created 59 min 59.7 s in the future. Taken as it is,
        // that negative age would make the wait an hour longer.
        p.clock.setWallTime(p.clock.wallTime() - std::chrono::hours(1));
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        QVERIFY(p.presenter->hasPendingAutoReview());
        // A negative age counts as zero at worst, so the wait is at most the full 1200 ms.
        p.clock.advance(1200ms);
        QCOMPARE(p.requested, 1);
    }

    void autoReviewWaitsOutTheFirstSecond() {
        Presenting p;
        const auto s = p.session(300ms);
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        // 300 + 899 = 1199 ms of age, one short of the 1200 at which the card opens.
        p.clock.advance(899ms);
        QCOMPARE(p.requested, 0);
        p.clock.advance(1ms);
        QCOMPARE(p.requested, 1);
        // Seen: presenting the same findings again does not reopen; a new one does.
        p.presenter->present(s, Presenting::corrections(), OverlayBadgeStatus::fixes(2));
        p.settle();
        p.clock.advance(2s);
        QCOMPARE(p.requested, 1);
        // The two known findings stay in the list, so it is "parcel" alone that makes the card
        // open again.
        auto three = Presenting::corrections();
        three.append(overlayCorrection(u"c3"_s, 19, u"parcel"_s, u"parcels"_s));
        p.presenter->present(s, three, OverlayBadgeStatus::fixes(3));
        p.settle();
        // The session is far past its first 1200 ms by now, so the new request is due without any
        // delay.
        p.clock.advance(0ms);
        QCOMPARE(p.requested, 2);
    }
};

// Ends the file together with the include below it, which brings in the meta-object code for the
// class; that code needs the full class definition above it.
DZ_TEST_GUI_MAIN(OverlayReviewTest)
#include "tst_overlay_review.moc"
