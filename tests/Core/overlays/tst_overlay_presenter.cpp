// The drawing presenter over the simulated desktop, the real accessibility service on its
// executor and the overlay windows on the offscreen platform: stale and off-screen
// presentations, the suspension bits and auto review on the manual clock.
#include "OverlayTestSupport.h"

#include "Core/Overlays/OverlayPresenter.h"
#include "Core/Transcription/DictationController.h"
#include "Core/accessibility/AccessibilityTestSupport.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using OptionalRect = std::optional<QRectF>;
// Registers the optional rectangle with Qt's meta-type system so that the offScreen table can
// carry it in a column; an empty optional in a row stands for a frame that could not be read.
Q_DECLARE_METATYPE(OptionalRect)

namespace {

// The members build on each other in declaration order: input and log take the clock, the
// coordinator takes screens, input, clock and log, and the presenter takes references to the
// service, coordinator, dictation controller and clock. Moving a member up past something it
// refers to would hand out a reference to an object not yet constructed.
struct PresenterFixture {
    ManualClock clock;
    AccessibilityFixture ax{true, u"I will recieve teh parcel"_s};
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    LogRecorder log{clock};
    OverlayCoordinator overlay{{screens, input, nullptr, clock, log.log, nullptr}};
    DictationController dictation;
    OverlayPresenter presenter{{*ax.service, overlay, dictation, clock}};
    QList<std::shared_ptr<FieldSession>> requested;

    // Stands in for the code that opens the review card: a request is recorded, so a test can
    // count requests and see which session they were for.
    PresenterFixture() {
        // The handler captures the fixture's address, so the fixture has to stay where it was
        // constructed.
        presenter.reviewRequested = [this](const std::shared_ptr<FieldSession> &session) { requested.append(session); };
    }

    // A session of the focused field, created `age` ago.
    std::shared_ptr<FieldSession> session(Duration age = 0s) {
        // The service is called on its executor through on(), which hands the snapshot back before
        // the test continues.
        const auto snapshot = ax.on([&] {
            return ax.service->focusedEditableField(AccessibilityFixture::editorProcessID, false, false, true, false);
        });
        // QVERIFY cannot be used here, since it expands to a plain return and this function
        // returns a value. Without a field no test could go on, so the run is aborted.
        if (!snapshot) {
            qFatal("no field");
        }
        const QString text = snapshot->text;
        // The segment covers the whole text from offset 0. The age is subtracted from the wall
        // time, so session(300ms) looks as if it had been created 0.3 s ago; the auto review delay
        // is measured from that moment.
        return std::make_shared<FieldSession>(*snapshot, TextSegment{text, 0, {}, {}}, clock.wallTime() - age);
    }
    QList<Correction> corrections(int count = 2) const {
        QList<Correction> list{overlayCorrection(u"c1"_s, 7, u"recieve"_s, u"receive"_s),
                               overlayCorrection(u"c2"_s, 15, u"teh"_s, u"the"_s),
                               overlayCorrection(u"c3"_s, 19, u"parcel"_s, u"parcels"_s)};
        return list.mid(0, count);
    }
    // Lets the geometry read run and its result come back.
    void drain() {
        // Turns the event loop until the presenter has no read outstanding, for at most 5 s. On a
        // timeout the macro marks the test as failed and returns from this helper alone; the
        // calling test keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(!presenter.isPresenting(), 5000);
        // One more pass for events that were posted while the result was being handled.
        QCoreApplication::processEvents();
    }
    // present() merely starts the geometry read, so nothing can be checked on the windows until
    // drain() has let the result arrive.
    void presentAndDraw(const std::shared_ptr<FieldSession> &s, const QList<Correction> &c,
                        const OverlayBadgeStatus &status) {
        presenter.present(s, c, status);
        drain();
    }
};

} // namespace

// Every slot builds its own objects, so the tests share no state and can run in any order or
// alone.
class OverlayPresenterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPresentationDrawsAfterTheRead() {
        PresenterFixture f;
        const auto s = f.session();
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        // A new session has no frame; the presenter stores the one it read. This check comes first
        // because the next line dereferences the optional.
        QVERIFY(s->fieldFrame);
        QCOMPARE(*s->fieldFrame, QRectF(120, 140, 400, 200));
        QVERIFY(f.overlay.badgePanel() && f.overlay.badgePanel()->isVisible());
        QCOMPARE(f.overlay.badgeStatus(), OverlayBadgeStatus::fixes(2));
        QCOMPARE(f.dictation.presentedSession, s);
        // The session keeps the accessibility rectangle, with y counted down from the top, while
        // dictation gets the AppKit one, with y counted up: 1080 − 140 − 200 = 740.
        QCOMPARE(f.dictation.presentedFieldFrame, QRectF(120, 740, 400, 200));
        QCOMPARE(f.presenter.presentedField(), s->fieldHandle);
    }

    void aSecondPresentCancelsTheFirst() {
        PresenterFixture f;
        const auto s = f.session();
        f.presenter.present(s, f.corrections(), OverlayBadgeStatus::processing());
        // The event loop has not turned since the first call, so that read's result cannot have
        // been drawn yet. The two statuses differ, which shows below which of the requests reached
        // the windows.
        f.presenter.present(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        f.drain();
        QCOMPARE(f.overlay.drawnPresentationCount(), 1);
        QCOMPARE(f.overlay.badgeStatus(), OverlayBadgeStatus::fixes(2));
    }

    void aSessionNoLongerCurrentIsDropped() {
        PresenterFixture f;
        const auto s = f.session();
        // The presenter asks this callback whether the session still matters. Answering no must
        // keep the result off the screen and also out of the session, whose fieldFrame stays
        // empty.
        f.presenter.isCurrent = [](const std::shared_ptr<FieldSession> &) { return false; };
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(!f.overlay.badgePanel());
        QVERIFY(!s->fieldFrame);
    }

    void offScreen_data() {
        QTest::addColumn<OptionalRect>("field");
        QTest::addColumn<OptionalRect>("container");
        QTest::addColumn<bool>("offScreen");
        // The field ends at x = 500 and y = 300. A container starting at (498, 298) therefore
        // shares exactly 2 × 2 pt with it, which still counts as visible; starting at 498.1 in
        // either direction leaves 1.9 pt, which does not.
        const QRectF field(100, 100, 400, 200);
        QTest::addRow("no field frame") << OptionalRect() << OptionalRect() << true;
        QTest::addRow("empty field frame") << OptionalRect(QRectF(100, 100, 0, 20)) << OptionalRect() << true;
        // A missing container clips nothing, so the field's own frame decides.
        QTest::addRow("no container") << OptionalRect(field) << OptionalRect() << false;
        QTest::addRow("2 × 2 pt visible") << OptionalRect(field) << OptionalRect(QRectF(498, 298, 10, 10)) << false;
        QTest::addRow("1.9 pt wide") << OptionalRect(field) << OptionalRect(QRectF(498.1, 298, 10, 10)) << true;
        QTest::addRow("1.9 pt high") << OptionalRect(field) << OptionalRect(QRectF(498, 298.1, 10, 10)) << true;
        QTest::addRow("container elsewhere") << OptionalRect(field) << OptionalRect(QRectF(900, 900, 10, 10)) << true;
    }
    void offScreen() {
        QFETCH(OptionalRect, field);
        QFETCH(OptionalRect, container);
        QFETCH(bool, offScreen);
        QCOMPARE(OverlayPresenter::isOffScreen(field, container), offScreen);
    }

    void anOffScreenFieldHidesEverythingUntilItComesBack() {
        PresenterFixture f;
        const auto s = f.session();
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(f.overlay.badgePanel());
        // A frame without any area is read successfully but counts as off screen.
        f.ax.desktop.setFrame(f.ax.field, QRectF(120, 140, 0, 0));
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(!f.overlay.badgePanel());
        QVERIFY(f.presenter.suspension.contains(OverlaySuspension::fieldOffScreen()));
        // Dictation must not keep pointing at a field whose overlays are gone.
        QVERIFY(!f.dictation.presentedSession);
        // Another application's lie is no frame at all.
        f.ax.desktop.setFrame(f.ax.field, QRectF(1e9, 140, 400, 200));
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(!f.overlay.badgePanel());
        const auto rejected = f.log.named(u"geometry.rejected"_s);
        QVERIFY(!rejected.isEmpty());
        QCOMPARE(rejected.front().metadata.value(u"field"_s), u"fieldFrame"_s);
        // The status changes so that this is not a repeat of the previous request, yet the same
        // bad frame adds no second log entry.
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(1));
        QCOMPARE(f.log.named(u"geometry.rejected"_s).size(), rejected.size()); // once per field
        // Nobody clears the suspension bit by hand: presentations still read the geometry while it
        // is set, and the first usable frame removes it.
        f.ax.desktop.setFrame(f.ax.field, QRectF(120, 140, 400, 200));
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(f.overlay.badgePanel());
        QVERIFY(!f.presenter.suspension.contains(OverlaySuspension::fieldOffScreen()));
    }

    void suspensionBits() {
        PresenterFixture f;
        const auto s = f.session();
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        // Scrolling: the underlines go, the badge stays; a presentation meanwhile draws no underline.
        f.presenter.suspend(OverlaySuspension::scrolling(), u"scroll_started"_s);
        QVERIFY(f.overlay.underlinePanels().empty());
        QVERIFY(f.overlay.badgePanel());
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(f.overlay.underlinePanels().empty());
        // The first drawing was free to schedule an auto review; neither that wait nor a new one
        // may be pending while the field scrolls.
        QVERIFY(!f.presenter.hasPendingAutoReview());
        // Removed directly so that the next check sees the effect of the other bit alone.
        f.presenter.suspension.remove(OverlaySuspension::scrolling());
        // This application in front: everything hides, nothing is drawn while it lasts.
        f.presenter.suspend(OverlaySuspension::ownApplicationFrontmost(), u"dazeviza_became_active"_s);
        QVERIFY(!f.overlay.badgePanel());
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        QVERIFY(!f.overlay.badgePanel());
    }

    void autoReviewWaitsForTheSessionToBeOneSecondOld() {
        PresenterFixture f;
        const auto s = f.session(300ms);
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        // The session is 300 ms old when drawn and the card opens at 1200 ms, so 900 ms remain:
        // 899 ms must not be enough, and one more has to be.
        f.clock.advance(899ms);
        QVERIFY(f.requested.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.requested.size(), 1);
        QCOMPARE(f.requested.front(), s);
    }

    void anOlderSessionOpensTheCardAtOnce() {
        PresenterFixture f;
        const auto s = f.session(2s);
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        // At 2 s the session is past the delay, so the wait is due at once. Advancing by zero lets
        // the manual clock release it without moving time.
        f.clock.advance(0ms);
        QCoreApplication::processEvents();
        QCOMPARE(f.requested.size(), 1);
    }

    void seenFindingsDoNotReopenTheCard() {
        PresenterFixture f;
        const auto s = f.session(2s);
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        f.clock.advance(0ms);
        QCOMPARE(f.requested.size(), 1); // opened automatically: both findings seen
        // Closing the card reports the corrections it showed, and they stay seen: the next
        // presentation brings no request even after 2 s.
        f.presenter.reviewClosedByUser(f.corrections());
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        f.clock.advance(2s);
        QCOMPARE(f.requested.size(), 1);
        // A third, new finding opens it again.
        f.presentAndDraw(s, f.corrections(3), OverlayBadgeStatus::fixes(3));
        f.clock.advance(0ms);
        QCOMPARE(f.requested.size(), 2);
        // "teh" disappears and comes back: new again.
        f.presentAndDraw(s, {f.corrections(3)[0], f.corrections(3)[2]}, OverlayBadgeStatus::fixes(2));
        // Both remaining findings were seen before, so no card opens. This presentation matters
        // because it makes the presenter forget "teh", which is missing from it.
        f.clock.advance(1s);
        QCOMPARE(f.requested.size(), 2);
        f.presentAndDraw(s, f.corrections(3), OverlayBadgeStatus::fixes(3));
        f.clock.advance(0ms);
        QCOMPARE(f.requested.size(), 3);
    }

    void aVisibleCardCountsAsSeenAndOtherStatusesNeverOpen() {
        PresenterFixture f;
        const auto s = f.session(2s);
        // With a card already on screen the findings are marked as seen without a request, so they
        // do not open it after it has gone.
        f.presenter.isReviewVisible = [] { return true; };
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        f.presenter.isReviewVisible = [] { return false; };
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        f.clock.advance(2s);
        QVERIFY(f.requested.isEmpty());
        const auto other = f.session(2s);
        // The list includes "parcel", which has not been presented before, so it is the status
        // that has to keep the card closed. Even fixes(0) with three corrections must not open it.
        for (const OverlayBadgeStatus &status :
             {OverlayBadgeStatus::typing(), OverlayBadgeStatus::processing(), OverlayBadgeStatus::error(u"x"_s),
              OverlayBadgeStatus::userEdited(), OverlayBadgeStatus::withheld(), OverlayBadgeStatus::fixes(0)}) {
            f.presentAndDraw(other, f.corrections(3), status);
            f.clock.advance(2s);
        }
        QVERIFY(f.requested.isEmpty());
    }

    void aHiddenBadgeOpensNoCard() {
        PresenterFixture f;
        const auto s = f.session(300ms);
        f.presentAndDraw(s, f.corrections(), OverlayBadgeStatus::fixes(2));
        // Hiding has to cancel the wait of 900 ms still running for this session; the 2 s below
        // would otherwise let it fire.
        f.presenter.hide(u"field_session_replaced"_s, false);
        f.clock.advance(2s);
        QVERIFY(f.requested.isEmpty());
    }

    void nothingRunsAfterThePresenterIsGone() {
        ManualClock clock;
        AccessibilityFixture ax{true, u"I will recieve teh parcel"_s};
        SimulatedScreenGeometry screens;
        SimulatedInputMonitor input{clock};
        OverlayCoordinator overlay{{screens, input, nullptr, clock, nullptr, nullptr}};
        DictationController dictation;
        {
            // The presenter lives in an inner block so that it dies while its read is outstanding
            // and everything it refers to still exists. PresenterFixture could not show this, as
            // its members go together.
            OverlayPresenter presenter{{*ax.service, overlay, dictation, clock}};
            const auto snapshot = ax.on([&] {
                return ax.service->focusedEditableField(AccessibilityFixture::editorProcessID, false, false, true, false);
            });
            QVERIFY(snapshot);
            presenter.present(std::make_shared<FieldSession>(*snapshot, TextSegment{snapshot->text, 0, {}, {}},
                                                             clock.wallTime()),
                              {}, OverlayBadgeStatus::fixes(1));
        }
        // An empty job queued behind the read: once it has run, the read is over as well. The
        // event pass after it would deliver a late result to the destroyed presenter if the read
        // still held on to it.
        ax.on([] {});
        QCoreApplication::processEvents();
        QVERIFY(!overlay.badgePanel());
    }
};

// The class declares Q_OBJECT in a source file, so its generated meta-object code has to be
// included below, after the class definition.
DZ_TEST_GUI_MAIN(OverlayPresenterTest)
#include "tst_overlay_presenter.moc"
