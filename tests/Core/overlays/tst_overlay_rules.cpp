// The overlay layer's pure rules: the two screen spaces, which rectangles of another
// application are believed, window geometry, where the badge goes and when it stays, the word
// under the pointer, the badge's statuses and when the review card opens by itself.
#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "Core/Overlays/AutoReviewPolicy.h"
#include "Core/Overlays/BadgePlacement.h"
#include "Core/Overlays/HoverHitTest.h"
#include "Core/Overlays/OverlayBadgeStatus.h"
#include "Core/Overlays/ScreenCoordinates.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/TestMain.h"

#include <limits>

using namespace dz;
using namespace Qt::StringLiterals;

using Displays = std::vector<AXDisplayGeometry>;
using OptionalRect = std::optional<QRectF>;
using Findings = AutoReviewPolicy::Findings;
// The macro specialises a Qt template, so these lines must stand at global scope, outside the
// unnamed namespace below. The types travel through the data tables as columns and come back with
// QFETCH.
Q_DECLARE_METATYPE(Displays)
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(dz::OverlayBadgeStatus)
Q_DECLARE_METATYPE(Findings)

namespace {

// The first rectangle of a pair is in accessibility space, where y grows downwards from the
// primary display's top; the second is in AppKit space, where y grows upwards from its bottom. The
// secondary display ends at -300 + 900 = 600 going down, so its AppKit bottom is 1080 - 600 = 480.
const AXDisplayGeometry primary{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
const AXDisplayGeometry secondary{{1920, -300, 1440, 900}, {1920, 480, 1440, 900}};
// A HiDPI display: 2880 × 1800 native pixels shown as 1440 × 900 logical units.
const AXDisplayGeometry retina{{1920, 0, 2880, 1800}, {1920, 180, 1440, 900}};

// The text end is a 2 × 18 rectangle at y 250, so the tests vary only its x, the text length and
// the field. The number, identifier and role are repeated as literals in anchorMatches(), and the
// two places have to agree.
TextEndAnchor anchor(qreal minX, qint64 length, QRectF field = {100, 100, 400, 200}) {
    return {4242, u"org.example.editor"_s, u"AXTextArea"_s, field, QRectF(minX, 250, 2, 18), length};
}

// The id is derived from the two texts, so two corrections with the same original and replacement
// also share their id.
Correction correction(const QString &original, const QString &replacement) {
    Correction c;
    c.id = original + u"->"_s + replacement;
    c.original = original;
    c.replacement = replacement;
    return c;
}

Findings counts(std::initializer_list<std::pair<QString, int>> entries) {
    Findings map;
    for (const auto &[key, count] : entries) {
        map.insert(key, count);
    }
    return map;
}

// U+001F is a control character that ordinary text does not contain, so "ab" with "c" and "a" with
// "bc" remain different keys. The key is put together by hand here, which pins the format
// AutoReviewPolicy::findings() has to produce.
QString key(const QString &original, const QString &replacement) {
    return original + QChar(0x1F) + replacement;
}

} // namespace

// Qt Test pairs a slot with the one named the same plus _data and runs it once per row. Renaming
// just one of the two leaves QFETCH without its columns.
class OverlayRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appKitFrame_data() {
        QTest::addColumn<QRectF>("ax");
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<double>("primaryHeight");
        QTest::addColumn<QRectF>("expected");
        // The flip uses the rectangle's bottom edge: 1080 - 200 - 20 = 860. Leaving out the height
        // would place it 20 units too high.
        QTest::addRow("primary display") << QRectF(100, 200, 50, 20) << Displays{primary} << 1080.0
                                         << QRectF(100, 860, 50, 20);
        // The centre (2050, -190) lies in the secondary display. The rectangle starts 100 below
        // that display's top, which is 480 + 900 = 1380 in AppKit space, so y is 1380 - 100 - 20 =
        // 1260, above the primary's 1080.
        QTest::addRow("second display above the line") << QRectF(2000, -200, 100, 20) << Displays{primary, secondary}
                                                       << 1080.0 << QRectF(2000, 1260, 100, 20);
        // The centre (3410, 105) is 50 to the right of the secondary, which ends at 3360, and 1490
        // from the primary. The secondary's mapping is therefore used: 1380 - 400 - 10 = 970.
        QTest::addRow("centre in no display: the nearest")
            << QRectF(3400, 100, 20, 10) << Displays{primary, secondary} << 1080.0 << QRectF(3400, 970, 20, 10);
        // Without a display to map through, only the given primary height counts: 1000 - 200 - 20
        // = 780.
        QTest::addRow("no displays: flipped") << QRectF(100, 200, 50, 20) << Displays{} << 1000.0
                                              << QRectF(100, 780, 50, 20);
        // A scale taken from this display would divide by its width of 0, so the plain flip has to
        // step in: 1080 - 200 - 20 = 860.
        QTest::addRow("zero-sized display: flipped")
            << QRectF(100, 200, 50, 20) << Displays{{{0, 0, 0, 1080}, {0, 0, 1920, 1080}}} << 1080.0
            << QRectF(100, 860, 50, 20);
        // The offset from the display's origin is scaled, not the absolute position: x is 1920 +
        // 100 / 2 = 1970. The top is 1080 - 400 / 2 = 880, and with the halved height of 20 the
        // bottom lands at 860. A plain flip would give 1080 - 400 - 40 = 640.
        QTest::addRow("scale 2 display halves") << QRectF(2020, 400, 200, 40) << Displays{primary, retina} << 1080.0
                                                << QRectF(1970, 860, 100, 20);
    }
    void appKitFrame() {
        QFETCH(QRectF, ax);
        QFETCH(Displays, displays);
        QFETCH(double, primaryHeight);
        QFETCH(QRectF, expected);
        QCOMPARE(AXScreenCoordinates::appKitFrame(ax, displays, primaryHeight), expected);
    }

    void displayChoice_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<int>("expected"); // index, -1 none
        const AXDisplayGeometry left{{0, 0, 100, 100}, {0, 0, 100, 100}};
        const AXDisplayGeometry right{{200, 0, 100, 100}, {200, 0, 100, 100}};
        QTest::addRow("empty list") << QPointF(5, 5) << Displays{} << -1;
        QTest::addRow("inside the second") << QPointF(250, 5) << Displays{left, right} << 1;
        // A display covers its minimum edge but not its maximum edge, so x = 100 is outside the
        // first and inside the second. Two adjoining displays thus never both claim a point.
        QTest::addRow("max edge belongs to the next") << QPointF(100, 5) << Displays{left, {{100, 0, 50, 100}, {}}}
                                                      << 1;
        // The point is 50 from the first display's edge at 100 and 50 from the second's at 200. A
        // tie goes to the earlier entry, which makes the list order matter.
        QTest::addRow("equal distance: the first") << QPointF(150, 50) << Displays{left, right} << 0;
        QTest::addRow("nearer to the second") << QPointF(160, 50) << Displays{left, right} << 1;
    }
    void displayChoice() {
        QFETCH(QPointF, point);
        QFETCH(Displays, displays);
        QFETCH(int, expected);
        const auto found = AXScreenCoordinates::display(point, displays);
        if (expected < 0) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            QCOMPARE(*found, displays[std::size_t(expected)]);
        }
    }

    // The same conversion is reached through a screen geometry object instead of a list. The first
    // case repeats the second-display row of appKitFrame_data().
    void conversionOverScreenGeometry() {
        SimulatedScreenGeometry screens;
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 1920, 1080, 1080),
                             SimulatedScreenGeometry::display(2, 1920, -300, 1440, 900, 1080)});
        QCOMPARE(dz::appKitFrame(QRectF(2000, -200, 100, 20), screens), QRectF(2000, 1260, 100, 20));
        // The display is now 960 × 540 logical units at scale 2, so input values halve: x 200 / 2
        // = 100, and y is 540 - 400 / 2 - 20 = 320. It also shows that replaced displays take
        // effect on the next call.
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 960, 540, 540, 2)});
        QCOMPARE(dz::appKitFrame(QRectF(200, 400, 100, 40), screens), QRectF(100, 320, 50, 20));
    }

    void windowGeometry_data() {
        QTest::addColumn<QRectF>("appKit");
        QTest::addColumn<double>("primaryHeight");
        QTest::addColumn<QRect>("expected");
        QTest::addRow("flipped against the primary") << QRectF(100, 860, 50, 20) << 1080.0 << QRect(100, 200, 50, 20);
        // Left 10.4 and right 20.6 round to 10 and 21, giving a width of 11, whereas rounding the
        // width 10.2 would give 10. Vertically, 94.4 and 100.4 become 94 and 100. Rounding edges
        // keeps rectangles that share an edge touching.
        QTest::addRow("edges rounded, not sizes") << QRectF(10.4, 99.6, 10.2, 6) << 200.0 << QRect(10, 94, 11, 6);
        // Both pairs of edges round to the same value, 5 and 5, 95 and 95, which would leave an
        // empty window; each side is raised to 1.
        QTest::addRow("at least one unit") << QRectF(5, 5, 0.2, 0) << 100.0 << QRect(5, 95, 1, 1);
        QTest::addRow("above the primary: negative top") << QRectF(2000, 1260, 100, 20) << 1080.0
                                                         << QRect(2000, -200, 100, 20);
    }
    void windowGeometry() {
        QFETCH(QRectF, appKit);
        QFETCH(double, primaryHeight);
        QFETCH(QRect, expected);
        QCOMPARE(dz::windowGeometry(appKit, primaryHeight), expected);
        // The round trip starts from the whole-number result, because the fractional input cannot
        // be recovered after rounding. Flipping it to AppKit space and back must return the same
        // rectangle.
        QCOMPARE(dz::windowGeometry(dz::appKitFrame(expected, primaryHeight), primaryHeight), expected);
    }

    void plausibleGeometry_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QRectF>("ax");
        QTest::addColumn<bool>("plausible");
        QTest::addRow("on the display") << QRectF(100, 200, 50, 20) << true;
        QTest::addRow("partly off the left edge") << QRectF(-40, 200, 50, 20) << true;
        // The allowance is one display size on each side: below the primary it reaches 1080 + 1080
        // = 2160, and this rectangle ends at 2120. To the right it reaches 3840, which the row at
        // 3900 passes.
        QTest::addRow("within one screen below") << QRectF(100, 2100, 50, 20) << true;
        QTest::addRow("more than one screen to the right") << QRectF(3900, 200, 50, 20) << false;
        QTest::addRow("more than one screen above") << QRectF(100, -1200, 50, 20) << false;
        // Every ordered comparison with NaN is false, so a range check alone could let such a
        // value through. The position and the size are tried separately for that reason.
        QTest::addRow("NaN x") << QRectF(nan, 200, 50, 20) << false;
        QTest::addRow("NaN width") << QRectF(100, 200, nan, 20) << false;
        QTest::addRow("infinite height") << QRectF(100, 200, 50, inf) << false;
        QTest::addRow("enormous width") << QRectF(0, 200, 1e9, 20) << false;
        // The right edge would be at 35000, past 32767, the largest value of X11's signed 16-bit
        // coordinates.
        QTest::addRow("beyond X11's coordinates") << QRectF(30000, 0, 5000, 20) << false;
        // The size of zero is finite here; it is the infinite origin that has to be noticed.
        QTest::addRow("the null rectangle") << QRectF(inf, inf, 0, 0) << false;
    }
    void plausibleGeometry() {
        QFETCH(QRectF, ax);
        QFETCH(bool, plausible);
        QCOMPARE(OverlayGeometryScreening::isPlausible(ax, {primary}), plausible);
    }

    // Screening works part by part: a bad rectangle is removed and the good ones beside it
    // survive. Among the correction frames just the entry "b" goes, yet the rejected list names
    // the whole member, not the correction's id.
    void screenedGeometryNamesWhatItDropped() {
        FieldOverlayGeometry geometry;
        geometry.fieldFrame = QRectF(100, 200, 400, 100);
        geometry.visibleContainerFrame = QRectF(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10);
        geometry.textEndFrame = QRectF(150, 210, 2, 18);
        geometry.correctionFrames.insert(u"a"_s, QRectF(120, 210, 30, 18));
        geometry.correctionFrames.insert(u"b"_s, QRectF(120, 210, 1e12, 18));
        QStringList rejected;
        const FieldOverlayGeometry kept = OverlayGeometryScreening::screened(geometry, {primary}, &rejected);
        QCOMPARE(kept.fieldFrame, geometry.fieldFrame);
        QVERIFY(!kept.visibleContainerFrame);
        QCOMPARE(kept.textEndFrame, geometry.textEndFrame);
        QCOMPARE(kept.correctionFrames.keys(), QList<QString>{u"a"_s});
        QCOMPARE(rejected, (QStringList{u"visibleContainerFrame"_s, u"correctionFrames"_s}));
    }

    // The previous anchor has its text end at x 300, y 250 and a length of 40. A text end that
    // suddenly jumps far left on its line while the text has not clearly shrunk is distrusted, and
    // the previous frame is kept.
    void continuity_data() {
        QTest::addColumn<OptionalRect>("candidate");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("keepsPrevious");
        QTest::addColumn<bool>("absent");
        const QRectF jumped(120, 250, 2, 18);
        QTest::addRow("jumped left on the same line, longer text") << OptionalRect(jumped) << qint64(41) << true << false;
        // A loss of three characters, 40 to 37, is enough to believe the jump; a loss of two, 40
        // to 38, is not.
        QTest::addRow("text shrank by three") << OptionalRect(jumped) << qint64(37) << false << false;
        QTest::addRow("text shrank by two") << OptionalRect(jumped) << qint64(38) << true << false;
        QTest::addRow("moved only 10 pt left") << OptionalRect(QRectF(290, 250, 2, 18)) << qint64(41) << false << false;
        QTest::addRow("on another line") << OptionalRect(QRectF(120, 220, 2, 18)) << qint64(41) << false << false;
        // With no new frame the old one is reused only while the length is unchanged. At length 41
        // the text end must have moved, so the old place would be wrong and the result is empty.
        QTest::addRow("absent, same length: kept") << OptionalRect() << qint64(40) << true << false;
        QTest::addRow("absent, other length: none") << OptionalRect() << qint64(41) << false << true;
    }
    void continuity() {
        QFETCH(OptionalRect, candidate);
        QFETCH(qint64, length);
        QFETCH(bool, keepsPrevious);
        QFETCH(bool, absent);
        const TextEndAnchor previous = anchor(300, 40);
        const auto resolved = BadgeAnchorContinuityPolicy::resolvedFrame(candidate, previous, length);
        if (absent) {
            QVERIFY(!resolved);
        } else {
            QCOMPARE(resolved, keepsPrevious ? OptionalRect(previous.textEndFrame) : candidate);
        }
        // Without a previous anchor there is nothing to compare with, so the candidate passes
        // through unchanged, an absent one included.
        QCOMPARE(BadgeAnchorContinuityPolicy::resolvedFrame(candidate, std::nullopt, length), candidate);
    }

    void anchorMatches_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("matches");
        QTest::addRow("same field") << QRectF(100, 100, 400, 200) << u"AXTextArea"_s << true;
        // All four values differ by exactly 2, so the tolerance includes its limit and applies to
        // position and size alike.
        QTest::addRow("moved by 2 pt") << QRectF(102, 98, 402, 198) << u"AXTextArea"_s << true;
        QTest::addRow("moved by 3 pt") << QRectF(103, 100, 400, 200) << u"AXTextArea"_s << false;
        QTest::addRow("another role") << QRectF(100, 100, 400, 200) << u"AXTextField"_s << false;
    }
    void anchorMatches() {
        QFETCH(QRectF, field);
        QFETCH(QString, role);
        QFETCH(bool, matches);
        QCOMPARE(BadgeAnchorContinuityPolicy::matches(anchor(300, 40), 4242, u"org.example.editor"_s, role, field),
                 matches);
    }

    void badgePlacement_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<OptionalRect>("textEnd");
        QTest::addColumn<QRectF>("expected");
        const QRectF f(100, 100, 400, 200);
        // The badge is 26 wide and keeps 4 from the field's edges: x is 500 - 4 - 26 = 470 and y
        // is 300 - 4 - 26 = 270. As y grows upwards, this is the top right corner.
        QTest::addRow("no text end: corner") << f << OptionalRect() << QRectF(470, 270, 26, 26);
        // A field 24 high cannot hold the badge, so it goes 4 beyond the right edge, at 404,
        // centred on the field's middle: 112 - 13 = 99.
        QTest::addRow("low field: beside it") << QRectF(100, 100, 300, 24) << OptionalRect()
                                              << QRectF(404, 99, 26, 26);
        // 34 is the smallest side that fits, 26 plus 4 on both sides. The next two rows fall 0.1
        // short in one direction each, and either is enough to move the badge outside.
        QTest::addRow("34 pt square: corner") << QRectF(100, 100, 34, 34) << OptionalRect() << QRectF(104, 104, 26, 26);
        QTest::addRow("33.9 pt wide: beside") << QRectF(100, 100, 33.9, 34) << OptionalRect()
                                              << QRectF(137.9, 104, 26, 26);
        QTest::addRow("33.9 pt high: beside") << QRectF(100, 100, 34, 33.9) << OptionalRect()
                                              << QRectF(138, 103.95, 26, 26);
        // x is the text end's right edge plus 4, 202 + 4 = 206. Vertically the badge is centred on
        // the text end: 259 - 12 = 247.
        QTest::addRow("after the text end") << f << OptionalRect(QRectF(200, 250, 2, 18)) << QRectF(206, 247, 24, 24);
        // Beside the text the badge would span 486 to 510 and leave the field at 500. It starts a
        // new line instead, 4 from the left edge, with its top 2 below the text end: 250 - 2 - 24
        // = 224.
        QTest::addRow("wraps below near the edge") << f << OptionalRect(QRectF(480, 250, 2, 18))
                                                   << QRectF(104, 224, 24, 24);
        QTest::addRow("50 pt text end: 40 pt badge") << f << OptionalRect(QRectF(200, 200, 2, 50))
                                                     << QRectF(206, 205, 40, 40);
        QTest::addRow("10 pt text end: 24 pt badge") << f << OptionalRect(QRectF(200, 250, 2, 10))
                                                     << QRectF(206, 243, 24, 24);
        // A height of zero says nothing about the text size, so the badge takes the 26 it has
        // without a text end: 250 - 13 = 237.
        QTest::addRow("0 pt text end: 26 pt badge") << f << OptionalRect(QRectF(200, 250, 2, 0))
                                                    << QRectF(206, 237, 26, 26);
        QTest::addRow("centre outside the field: unclamped") << f << OptionalRect(QRectF(600, 400, 2, 18))
                                                             << QRectF(606, 397, 24, 24);
        // Centring gives 110 - 12 = 98. The lower limit is 104 and the upper limit 120 - 4 - 24 =
        // 92, so they cross; applying the upper one last gives 92. A clamp that requires ordered
        // limits would not do here.
        QTest::addRow("too low a field: the upper limit wins")
            << QRectF(100, 100, 400, 20) << OptionalRect(QRectF(200, 102, 2, 16)) << QRectF(206, 92, 24, 24);
    }
    void badgePlacement() {
        QFETCH(QRectF, field);
        QFETCH(OptionalRect, textEnd);
        QFETCH(QRectF, expected);
        const QRectF frame = OverlayBadgePlacement::frame(field, textEnd);
        // Positions such as 103.95 have no exact binary form, hence the fuzzy comparison. It is
        // relative and unsuitable for an expected value of 0, so new rows should keep their
        // coordinates away from zero.
        QVERIFY2(qFuzzyCompare(frame.x(), expected.x()) && qFuzzyCompare(frame.y(), expected.y()) &&
                     frame.size() == expected.size(),
                 qPrintable(u"got %1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    }

    void hitTest_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("expected");
        // "teh" (100, 200, 30, 16), "recieve" (200, 200, 60, 16), and inside "recieve" a
        // smaller "cie" (215, 200, 15, 16); "aa" and "ab" overlap with equal areas.
        QTest::addRow("inside a word") << QPointF(110, 205) << u"teh"_s;
        // The word ends at 216, so 217.9 is inside the vertical tolerance of 2, and 198 in the
        // next row is exactly on its limit. There is no such tolerance sideways: 99 misses the
        // word that begins at 100.
        QTest::addRow("2 pt above the top edge") << QPointF(110, 217.9) << u"teh"_s;
        QTest::addRow("2 pt below the bottom edge") << QPointF(110, 198) << u"teh"_s;
        QTest::addRow("4 pt above: none") << QPointF(110, 220) << QString();
        QTest::addRow("1 pt left of the left edge: none") << QPointF(99, 205) << QString();
        // The point is in both "recieve", with area 960, and "cie", with area 240. Preferring the
        // smaller one keeps a nested word reachable.
        QTest::addRow("smaller area wins") << QPointF(220, 205) << u"cie"_s;
        QTest::addRow("equal areas: first id") << QPointF(405, 205) << u"aa"_s;
        QTest::addRow("between words: none") << QPointF(160, 205) << QString();
    }
    void hitTest() {
        QFETCH(QPointF, point);
        QFETCH(QString, expected);
        // QHash iterates in no fixed order, so equal areas need a rule of their own. "ab" and "aa"
        // both measure 320 and both contain x 405; the lower id decides, whatever order they come
        // in.
        const QHash<QString, QRectF> frames{{u"teh"_s, {100, 200, 30, 16}},  {u"recieve"_s, {200, 200, 60, 16}},
                                            {u"cie"_s, {215, 200, 15, 16}},  {u"ab"_s, {395, 200, 20, 16}},
                                            {u"aa"_s, {400, 200, 20, 16}}};
        QCOMPARE(HoverHitTest::correctionID(point, frames).value_or(QString()), expected);
    }

    void badgeStatus_data() {
        QTest::addColumn<OverlayBadgeStatus>("status");
        QTest::addColumn<bool>("actionable");
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("press"); // -1 none, 0 review, 1 rewrite
        QTest::addRow("fixes(3)") << OverlayBadgeStatus::fixes(3) << true << u"ZezizOops"_s << 0;
        // No fixes keeps the image of the fixes status but takes away the action, so the image
        // alone does not tell whether a press does anything.
        QTest::addRow("fixes(0)") << OverlayBadgeStatus::fixes(0) << false << u"ZezizOops"_s << -1;
        QTest::addRow("error") << OverlayBadgeStatus::error(QString()) << true << u"CuteFailed"_s << 0;
        QTest::addRow("typing") << OverlayBadgeStatus::typing() << false << u"CuteTyping"_s << -1;
        QTest::addRow("processing") << OverlayBadgeStatus::processing() << false << u"CuteProcessing"_s << -1;
        QTest::addRow("clear") << OverlayBadgeStatus::clear() << true << u"CuteDone"_s << 1;
        QTest::addRow("userEdited") << OverlayBadgeStatus::userEdited() << true << u"CuteDone"_s << 1;
        QTest::addRow("withheld") << OverlayBadgeStatus::withheld() << false << u"CuteFixes"_s << -1;
    }
    void badgeStatus() {
        QFETCH(OverlayBadgeStatus, status);
        QFETCH(bool, actionable);
        QFETCH(QString, image);
        QFETCH(int, press);
        QCOMPARE(status.isActionable(), actionable);
        QCOMPARE(status.cuteImageName(), image);
        // The cast ties the enumerators' numeric values to the table, so reordering them breaks
        // this test. An absent press is mapped to -1, which no enumerator in the table uses.
        QCOMPARE(status.press() ? int(*status.press()) : -1, press);
    }

    // Counting goes by the texts, not by the id or position: the two "teh" corrections become one
    // key with the count 2.
    void findingsCountTheTextTheyChange() {
        const auto findings = AutoReviewPolicy::findings(
            {correction(u"teh"_s, u"the"_s), correction(u"teh"_s, u"the"_s), correction(u"recieve"_s, u"receive"_s)});
        QCOMPARE(findings, counts({{key(u"teh"_s, u"the"_s), 2}, {key(u"recieve"_s, u"receive"_s), 1}}));
        QCOMPARE(key(u"a"_s, u"b"_s), u"a\u001Fb"_s);
    }

    void shouldOpen_data() {
        QTest::addColumn<OverlayBadgeStatus>("status");
        QTest::addColumn<Findings>("seen");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("opens");
        const Findings none;
        const Findings both = counts({{key(u"teh"_s, u"the"_s), 1}, {key(u"wrld"_s, u"world"_s), 1}});
        QTest::addRow("fixes, nothing seen") << OverlayBadgeStatus::fixes(2) << none << false << true;
        QTest::addRow("fixes, card visible") << OverlayBadgeStatus::fixes(2) << none << true << false;
        QTest::addRow("fixes, all seen") << OverlayBadgeStatus::fixes(2) << both << false << false;
        // One finding that has not been seen is enough: "teh" is covered, "wrld" is not, so the
        // card opens.
        QTest::addRow("fixes, one seen")
            << OverlayBadgeStatus::fixes(2) << counts({{key(u"teh"_s, u"the"_s), 1}}) << false << true;
        // The findings passed in are unseen in this row and the ones after it, so it is the status
        // alone that keeps the card closed.
        QTest::addRow("fixes(0)") << OverlayBadgeStatus::fixes(0) << none << false << false;
        QTest::addRow("typing") << OverlayBadgeStatus::typing() << none << false << false;
        QTest::addRow("processing") << OverlayBadgeStatus::processing() << none << false << false;
        QTest::addRow("error") << OverlayBadgeStatus::error(u"x"_s) << none << false << false;
        QTest::addRow("userEdited") << OverlayBadgeStatus::userEdited() << none << false << false;
        QTest::addRow("withheld") << OverlayBadgeStatus::withheld() << none << false << false;
        QTest::addRow("clear") << OverlayBadgeStatus::clear() << none << false << false;
    }
    void shouldOpen() {
        QFETCH(OverlayBadgeStatus, status);
        QFETCH(Findings, seen);
        QFETCH(bool, visible);
        QFETCH(bool, opens);
        const Findings findings = counts({{key(u"teh"_s, u"the"_s), 1}, {key(u"wrld"_s, u"world"_s), 1}});
        QCOMPARE(AutoReviewPolicy::shouldOpen(status, findings, seen, visible), opens);
    }

    // Pruning takes the smaller count and drops keys that are gone: a is min(3, 2) = 2, b
    // disappears, c stays 2 and d is not added. Merging takes the larger count over both maps, so
    // a stays 3 and c becomes 5; it does not add them up.
    void seenCountsArePrunedAndMerged() {
        const Findings seen = counts({{u"a"_s, 3}, {u"b"_s, 1}, {u"c"_s, 2}});
        const Findings now = counts({{u"a"_s, 2}, {u"c"_s, 5}, {u"d"_s, 1}});
        QCOMPARE(AutoReviewPolicy::pruned(seen, now), counts({{u"a"_s, 2}, {u"c"_s, 2}}));
        QCOMPARE(AutoReviewPolicy::merged(seen, now), counts({{u"a"_s, 3}, {u"b"_s, 1}, {u"c"_s, 5}, {u"d"_s, 1}}));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated moc code included after the class,
// as the next line does.
DZ_TEST_MAIN(OverlayRulesTest)
#include "tst_overlay_rules.moc"
