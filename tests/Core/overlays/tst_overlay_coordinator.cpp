// The overlay coordinator on the offscreen platform: which windows exist where, what a badge
// press asks for, what is logged, and what geometry of another application is not believed.
#include "OverlayTestSupport.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "support/GuiTestMain.h"

#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

// The status is a column type in aBadgePressAsksForTheCard_data(), and QTest handles its data
// columns through Qt's meta-type system.
Q_DECLARE_METATYPE(dz::OverlayBadgeStatus)

namespace {

// The window geometry an AppKit rectangle gets on the default 1080-high primary display.
QRect window(const QRectF &appKit) { return windowGeometry(appKit, 1080); }

} // namespace

// Most tests follow one path: a fixture supplies geometry in accessibility coordinates, with y
// downwards, present() turns it into windows, and the test reads back panels, hover targets and
// log entries. Expected frames are written in AppKit coordinates, with y upwards, and pass through
// window() before they are compared with a real window's geometry. A second present() on the same
// coordinator shows what is kept, moved or closed.
class OverlayCoordinatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drawsUnderlinesAndTheBadge() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        const auto field = overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // present() returns the field's frame in AppKit coordinates. The y value is the display
        // height less the frame's top and height: 1080 - 200 - 100 = 780.
        QCOMPARE(field, QRectF(100, 780, 400, 100));
        QCOMPARE(overlay->underlinePanels().size(), std::size_t(2));
        // "recieve" (150, 220, 56, 18): AppKit (150, 842, 56, 18); its strip straddles the lower edge.
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s)->geometry(), window(QRectF(150, 839, 56, 6)));
        QVERIFY(overlay->underlinePanels().at(u"c1"_s)->isVisible());
        QVERIFY(overlay->badgePanel());
        // After the text end (300, 220, 2, 18): AppKit (300, 842, 2, 18), a 24 pt badge beside it.
        QCOMPARE(overlay->badgePanel()->geometry(), window(QRectF(306, 839, 24, 24)));
        QCOMPARE(overlay->badgeStatus(), OverlayBadgeStatus::fixes(2));
        QCOMPARE(overlay->hoverPreview().targets().size(), 2);
        QCOMPARE(overlay->hoverPreview().targets().value(u"c2"_s).replacement, u"the"_s);
        // The two words share one pointer monitor.
        QVERIFY(f.input.mouseMovedMonitorCount() == 1);
    }

    void overlayWindowsNeverTakeTheFocus() {
        // The flags are compared as a whole, so an added or dropped one fails here. Bypassing the
        // window manager matters on X11, where it would otherwise manage the window and could
        // activate it.
        QCOMPARE(overlayWindowFlags(OverlayWindowKind::interactive),
                 Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowDoesNotAcceptFocus);
        QVERIFY(overlayWindowFlags(OverlayWindowKind::passThrough).testFlag(Qt::WindowTransparentForInput));
        QVERIFY(overlayWindowFlags(OverlayWindowKind::passThrough).testFlag(Qt::WindowDoesNotAcceptFocus));
        // Window types are bit patterns that overlap, so the type is masked out and compared
        // instead of being tested as a single flag.
        QCOMPARE(overlayWindowFlags(OverlayWindowKind::passThrough) & Qt::WindowType_Mask, Qt::ToolTip);
    }

    // Presenting again with equal input must leave the windows alone: the draw count, the panel's
    // address, its geometry and the number of log entries are checked separately, since each could
    // change without the others.
    void anIdenticalPresentationMovesNothingAndLogsOnce() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        const auto *underline = overlay->underlinePanels().at(u"c1"_s).get();
        const QRect before = underline->geometry();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->drawnPresentationCount(), 1);
        // The same address means that the panel was reused and not recreated. This check comes
        // before the old pointer is used again on the next line.
        QCOMPARE(overlay->underlinePanels().at(u"c1"_s).get(), underline);
        QCOMPARE(underline->geometry(), before);
        QCOMPARE(f.log.named(u"corrections.presented"_s).size(), 1);
        // The serious flag is part of what is drawn.
        overlay->isSerious = [] { return true; };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->drawnPresentationCount(), 2);
        QVERIFY(overlay->badgeSerious());
    }

    void aNarrowWordGetsATenPointUnderline() {
        OverlayFixture f;
        auto geometry = f.geometry();
        geometry.correctionFrames[u"c2"_s] = QRectF(212, 220, 4, 18);
        auto overlay = f.makeCoordinator();
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // The 4-point word gets a strip 10 points wide that still begins at the word's left edge,
        // 212; the extra width goes to the right and is not shared between the sides.
        QCOMPARE(overlay->underlinePanels().at(u"c2"_s)->geometry(), window(QRectF(212, 839, 10, 6)));
    }

    void anUnderlineOutsideTheContainerGetsNoWindowNorTarget() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        auto geometry = f.geometry();
        // "teh" moves to y 270 to 288, still inside the field, which ends at 300. The first
        // presentation shows that the word does get an underline there, so its later absence is
        // due to the container.
        geometry.correctionFrames[u"c2"_s] = QRectF(212, 270, 24, 18);
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->underlinePanels().count(u"c2"_s), std::size_t(1));
        // Scrolled: the container shows the field's upper half only; "teh" is below it.
        geometry.visibleContainerFrame = QRectF(100, 200, 400, 50);
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(overlay->underlinePanels().count(u"c2"_s), std::size_t(0));
        QCOMPARE(overlay->underlinePanels().count(u"c1"_s), std::size_t(1));
        QVERIFY(!overlay->hoverPreview().targets().contains(u"c2"_s));
        const auto logged = f.log.named(u"corrections.presented"_s);
        // The log keeps the two numbers apart: one underline visible out of two corrections passed
        // in.
        QCOMPARE(logged.back().metadata.value(u"visibleUnderlineCount"_s), u"1"_s);
        QCOMPARE(logged.back().metadata.value(u"correctionCount"_s), u"2"_s);
    }

    void withoutUnderlinesTheBadgeStays() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // The last argument turns the underlines off while the corrections are still passed, so
        // the badge keeps its status. The hover preview loses its targets as well and stops
        // watching the pointer.
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, false);
        QVERIFY(overlay->underlinePanels().empty());
        QVERIFY(overlay->badgePanel() && overlay->badgePanel()->isVisible());
        QVERIFY(!overlay->hoverPreview().isMonitoring());
    }

    void whiteSpaceOnlyTextClosesTheBadge() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // The text comes from the session, not from the geometry or the corrections. Those stay as
        // they were, so the blank text alone has to close the windows.
        const auto blank = overlaySession(u"  \n\t "_s);
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *blank, true);
        QVERIFY(!overlay->badgePanel());
        QVERIFY(overlay->underlinePanels().empty());
        QCOMPARE(f.log.named(u"corrections.presented"_s).back().metadata.value(u"reason"_s), u"noActualText"_s);
    }

    void theBadgeMustFitTheContainer_data() {
        QTest::addColumn<double>("containerWidth");
        QTest::addColumn<bool>("shown");
        // Without a text end the badge is (470, 850, 26, 26): its right edge at 496.
        QTest::addRow("fits exactly") << 396.0 << true;
        // The container ends at 495.5, and half a point of overhang is enough: the badge is left
        // out as a whole, not clipped or moved inwards.
        QTest::addRow("half a point out") << 395.5 << false;
    }
    void theBadgeMustFitTheContainer() {
        QFETCH(double, containerWidth);
        QFETCH(bool, shown);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        auto geometry = f.geometry();
        // Without a text end the badge falls back to the field's corner: 4 points in from the
        // right edge at 500 and 4 below the top at AppKit y 880.
        geometry.textEndFrame.reset();
        geometry.visibleContainerFrame = QRectF(100, 200, containerWidth, 100);
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(bool(overlay->badgePanel()), shown);
        QCOMPARE(f.log.named(u"corrections.presented"_s).back().metadata.value(u"reason"_s),
                 shown ? u"presented"_s : u"badgeOffscreen"_s);
    }

    void aStatusChangeWhileHoveredKeepsTheGrownSize() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), {}, OverlayBadgeStatus::processing(), *f.session, true);
        OverlayBadgeWindow *badge = overlay->badgePanel();
        // The resting frame is kept before hovering because it is the base for both later checks:
        // the grown size and the size after the pointer leaves.
        const QRectF resting = badge->appKitFrame();
        badge->setIconHovered(true);
        QCOMPARE(badge->geometry(), window(OverlayBadgeWindow::shownFrame(resting, true)));
        QCOMPARE(badge->geometry().width(), 30); // 24 pt grown by 3 pt on each side
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // The hover state belongs to the badge window, so the status change has to reconfigure
        // this window; a new one would start at its resting size under the pointer.
        QCOMPARE(overlay->badgePanel(), badge);
        // One configuration for each of the two statuses; hovering changed the size without adding
        // another.
        QCOMPARE(badge->configureCount(), 2);
        QCOMPARE(badge->status(), OverlayBadgeStatus::fixes(2));
        QCOMPARE(badge->geometry(), window(OverlayBadgeWindow::shownFrame(resting, true)));
        badge->setIconHovered(false);
        QCOMPARE(badge->geometry(), window(resting));
    }

    // The status alone decides the outcome, since the rows share the same corrections. A count of
    // zero fixes asks for nothing, although the same kind with two asks for the review.
    void aBadgePressAsksForTheCard_data() {
        QTest::addColumn<OverlayBadgeStatus>("status");
        QTest::addColumn<int>("press"); // -1 nothing, 0 review, 1 rewrite
        QTest::addRow("fixes(2)") << OverlayBadgeStatus::fixes(2) << 0;
        QTest::addRow("error") << OverlayBadgeStatus::error(u"<b>down</b>"_s) << 0;
        QTest::addRow("clear") << OverlayBadgeStatus::clear() << 1;
        QTest::addRow("userEdited") << OverlayBadgeStatus::userEdited() << 1;
        QTest::addRow("fixes(0)") << OverlayBadgeStatus::fixes(0) << -1;
        QTest::addRow("typing") << OverlayBadgeStatus::typing() << -1;
        QTest::addRow("processing") << OverlayBadgeStatus::processing() << -1;
        QTest::addRow("withheld") << OverlayBadgeStatus::withheld() << -1;
    }
    void aBadgePressAsksForTheCard() {
        QFETCH(OverlayBadgeStatus, status);
        QFETCH(int, press);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        QList<int> presses;
        overlay->badgeAction = [&](OverlayBadgePress p) { presses.append(int(p)); };
        overlay->present(f.geometry(), f.corrections, status, *f.session, true);
        // The panel is used without a null check because a badge is drawn for each of these
        // statuses, also for those whose press does nothing.
        overlay->badgePanel()->click();
        QCOMPARE(presses, press < 0 ? QList<int>{} : QList<int>{press});
        // The enabled state has to agree with the action, so that a badge that does nothing does
        // not present itself as a button.
        QCOMPARE(overlay->badgePanel()->isEnabled(), press >= 0);
    }

    void aPressAfterStopDoesNothing() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        int presses = 0;
        overlay->badgeAction = [&](OverlayBadgePress) { ++presses; };
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        // stop() is final, unlike hideCorrections(): it closes the badge, and a later present()
        // does not bring it back.
        overlay->stop();
        QVERIFY(!overlay->badgePanel());
        // With the badge gone there is nothing left to click, so the handler is called directly to
        // stand for a press that arrives late.
        overlay->badgePressed();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QVERIFY(!overlay->badgePanel());
        QCOMPARE(presses, 0);
    }

    void theTooltipIsTheLabelAndPlainText() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::error(u"<b>Service down</b>"_s), *f.session,
                         true);
        OverlayBadgeWindow *badge = overlay->badgePanel();
        // The message is carried over with its tags intact, so text from a failing service shows
        // as typed and cannot format the tooltip.
        QCOMPARE(badge->toolTip(), u"DazEviza error: <b>Service down</b>"_s);
        QCOMPARE(badge->title(), badge->toolTip());
        // The offscreen platform has no real pointer over the badge, so the enter and leave events
        // are made by hand and sent straight to the window.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(badge, &enter);
        QVERIFY(badge->isIconHovered());
        // The tooltip waits 700 ms: at 690 its panel does not exist yet, and 10 ms more bring it
        // up.
        f.clock.advance(std::chrono::milliseconds(690));
        QVERIFY(!overlay->tooltipPanel());
        f.clock.advance(std::chrono::milliseconds(10));
        QVERIFY(overlay->tooltipPanel() && overlay->tooltipPanel()->isVisible());
        QCOMPARE(overlay->tooltipPanel()->text(), badge->toolTip());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(badge, &leave);
        // Leaving hides the panel but keeps the object, so the pointer can be used here without a
        // null check.
        QVERIFY(!overlay->tooltipPanel()->isVisible());
        QVERIFY(!badge->isIconHovered());
    }

    void masksOnlyWithoutACompositorAndOnlyWhenTheSizeChanges() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        const auto *underline = overlay->underlinePanels().at(u"c1"_s).get();
        QVERIFY(!underline->isTranslucent());
        // A mask is what shapes the window when there is no compositor to blend it, and setting
        // one is counted so that needless reshaping shows.
        QCOMPARE(underline->maskUpdateCount(), 1);
        QVERIFY(!underline->shapeMask().isEmpty());
        QVERIFY(underline->shapeMask().boundingRect().height() <= 6);
        // Scrolled by 30 pt: every window moves, none is reshaped.
        auto geometry = f.geometry();
        for (auto it = geometry.correctionFrames.begin(); it != geometry.correctionFrames.end(); ++it) {
            // Moving up subtracts in the accessibility space and adds in AppKit: the strip's y
            // goes from 839 to 869.
            it.value().translate(0, -30);
        }
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(underline->geometry().y(), window(QRectF(150, 869, 56, 6)).y());
        QCOMPARE(underline->maskUpdateCount(), 1);
        // The width goes from 56 to 80, so the old mask no longer matches the window and exactly
        // one more update is due.
        geometry.correctionFrames[u"c1"_s].setWidth(80);
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QCOMPARE(underline->maskUpdateCount(), 2);

        // Compositing is switched on before a second coordinator is made, so its windows are
        // created translucent. They need an alpha channel in their format and no mask.
        f.screens.setCompositing(true);
        auto translucent = f.makeCoordinator();
        translucent->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        QVERIFY(translucent->underlinePanels().at(u"c1"_s)->isTranslucent());
        QVERIFY(translucent->underlinePanels().at(u"c1"_s)->shapeMask().isEmpty());
        QVERIFY(translucent->badgePanel()->requestedFormat().hasAlpha());
    }

    void unbelievableGeometryIsAbsentAndLoggedOncePerField_data() {
        QTest::addColumn<QRectF>("fieldFrame");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addRow("NaN") << QRectF(nan, 200, 400, 100);
        QTest::addRow("infinite") << QRectF(100, 200, std::numeric_limits<double>::infinity(), 100);
        QTest::addRow("enormous") << QRectF(100, 200, 5e8, 100);
        // These numbers are plausible in themselves, but the frame starts at x 9000 and the
        // display is 1920 wide; the rows above fail already on their values.
        QTest::addRow("far beyond the display") << QRectF(9000, 200, 400, 100);
    }
    void unbelievableGeometryIsAbsentAndLoggedOncePerField() {
        QFETCH(QRectF, fieldFrame);
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        auto geometry = f.geometry();
        geometry.fieldFrame = fieldFrame;
        // The same bad rectangle is used for a correction, so two separate parts of the geometry
        // have to be refused.
        geometry.correctionFrames[u"c1"_s] = fieldFrame;
        // An empty result tells the caller that there is no field frame to work with.
        QVERIFY(!overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true));
        // Moving the text end by one point keeps the second call from being an exact repeat, so
        // the single log entry per field is not merely the result of an unchanged presentation.
        geometry.textEndFrame = QRectF(301, 220, 2, 18); // another presentation, the same lies
        QVERIFY(!overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true));
        QVERIFY(!overlay->badgePanel());
        QCOMPARE(overlay->underlinePanels().count(u"c1"_s), std::size_t(0));
        QVERIFY(!overlay->hoverPreview().targets().contains(u"c1"_s));
        const auto rejected = f.log.named(u"geometry.rejected"_s);
        // Two presentations with two bad parts each would give four entries if every refusal were
        // logged.
        QCOMPARE(rejected.size(), 2);
        QCOMPARE(rejected[0].metadata.value(u"field"_s), u"fieldFrame"_s);
        QCOMPARE(rejected[1].metadata.value(u"field"_s), u"correctionFrames"_s);
    }

    void outcomesAreLoggedByChangeAndLevel() {
        OverlayFixture f;
        auto overlay = f.makeCoordinator();
        overlay->present(f.geometry(), f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        auto geometry = f.geometry();
        // Dropping one frame leaves one visible underline out of two, which is a different outcome
        // and earns the second log entry.
        geometry.correctionFrames.remove(u"c2"_s);
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        geometry.textEndFrame = QRectF(304, 220, 2, 18); // drawn again, the same outcome
        overlay->present(geometry, f.corrections, OverlayBadgeStatus::fixes(2), *f.session, true);
        const auto logged = f.log.named(u"corrections.presented"_s);
        // Three presentations give two entries: the third moved the badge but ended with the same
        // counts and reason as the second.
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged[1].level, DiagnosticLogLevel::info);
        QCOMPARE(logged[1].metadata.value(u"visibleUnderlineCount"_s), u"1"_s);
        overlay->hideCorrections(u"field_offscreen"_s);
        const auto hidden = f.log.named(u"hide.requested"_s);
        QCOMPARE(hidden.size(), 1);
        // The entry describes what was on screen when the hide was asked for, one underline and a
        // visible badge, although the badge is gone when the call returns.
        QCOMPARE(hidden[0].metadata.value(u"underlineCount"_s), u"1"_s);
        QCOMPARE(hidden[0].metadata.value(u"badgeVisible"_s), u"true"_s);
        QVERIFY(!overlay->badgePanel());
        QVERIFY(overlay->lastTextEndAnchor()); // survives the hide
    }
};

DZ_TEST_GUI_MAIN(OverlayCoordinatorTest)
#include "tst_overlay_coordinator.moc"
