// The headless overlay presenter keeps the suspension as the drawing one does, so the main
// loop's tests see what the user would have seen; and the dictation controller forgets the
// dictated session when a run returns to idle.
#include "Core/Overlays/HeadlessOverlayPresenter.h"
#include "Core/Transcription/DictationController.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// Each call makes a new object. The contents are equal, but the presenter tests compare sessions
// by pointer, so two calls stand for two different sessions.
std::shared_ptr<FieldSession> session() {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 4242;
    snapshot.fieldHandle = {4242, 3, 7, u"AXTextArea"_s, QString(), std::nullopt};
    snapshot.text = u"I saw teh cat"_s;
    // QString counts UTF-16 units, so its size is the document length in the unit the snapshot
    // wants.
    snapshot.documentUTF16Length = snapshot.text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{snapshot.text, 0, {}, {}}, WallTime{});
}

using Kind = HeadlessOverlayPresenter::Event::Kind;

} // namespace

class HeadlessOverlayPresenterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownApplicationInFrontHidesInsteadOfPresenting() {
        HeadlessOverlayPresenter presenter;
        // Suspending for the own application is itself recorded as a hide, under the reason passed
        // in.
        presenter.suspend(OverlaySuspension::ownApplicationFrontmost(), u"dazeviza_became_active"_s);
        // The suspension turns this presentation into a second hide with the fixed reason
        // presentation_suspended. It does not stop a dictation and does not count as presented.
        presenter.present(session(), {}, OverlayBadgeStatus::fixes(1));
        QCOMPARE(presenter.hideReasons(), (QStringList{u"dazeviza_became_active"_s, u"presentation_suspended"_s}));
        QCOMPARE(presenter.events.back().stoppingDictation, false);
        QCOMPARE(presenter.presentationCount(), std::size_t(0));
        QVERIFY(!presenter.isShowing);
    }

    // A long headless run keeps a bounded record: the newest events, and the count of them all.
    void theRecordKeepsOnlyTheNewestEvents() {
        HeadlessOverlayPresenter presenter;
        const auto field = session();
        // Four times the limit makes sure that old events have been discarded more than once over
        // before the checks.
        const std::size_t shown = HeadlessOverlayPresenter::eventLimit * 4;
        for (std::size_t i = 0; i < shown; ++i) {
            presenter.present(field, {}, OverlayBadgeStatus::fixes(1));
        }
        presenter.hide(u"last"_s, false);
        QCOMPARE(presenter.events.size(), HeadlessOverlayPresenter::eventLimit);
        QCOMPARE(presenter.events.back().reason, u"last"_s);
        // The count comes from its own tally, not from the kept events, so it still holds every
        // presentation after most of them have left the record. The final hide does not add to it.
        QCOMPARE(presenter.presentationCount(), shown);
        QCOMPARE(presenter.hideReasons(), QStringList{u"last"_s});
    }

    void scrollingHidesOnlyTheUnderlines() {
        HeadlessOverlayPresenter presenter;
        const auto field = session();
        presenter.present(field, {}, OverlayBadgeStatus::fixes(2));
        QVERIFY(presenter.isShowing && presenter.showsUnderlines);

        // Scrolling records underlinesHidden rather than a hide: the badge stays up and
        // hideReasons stays empty.
        presenter.suspend(OverlaySuspension::scrolling(), u"scroll_started"_s);
        QCOMPARE(presenter.events.back().kind, Kind::underlinesHidden);
        QVERIFY(presenter.isShowing && !presenter.showsUnderlines);
        QVERIFY(presenter.hideReasons().isEmpty());

        presenter.present(field, {}, OverlayBadgeStatus::fixes(2)); // while scrolling: badge only
        QCOMPARE(presenter.lastPresentation->showsUnderlines, false);
        // Lifting the suspension shows nothing by itself here; the underlines return with the next
        // presentation.
        presenter.suspension.remove(OverlaySuspension::scrolling());
        presenter.present(field, {}, OverlayBadgeStatus::fixes(2));
        QCOMPARE(presenter.lastPresentation->showsUnderlines, true);
        // The badge-only presentation made during scrolling counts like the other two.
        QCOMPARE(presenter.presentationCount(), std::size_t(3));
    }

    void presentationKeepsWhatWasShownAndClearsOffScreen() {
        HeadlessOverlayPresenter presenter;
        const auto shown = session();
        std::shared_ptr<FieldSession> current = shown;
        // The presenter asks this callback before it shows a session. It captures current by
        // reference and compares pointers, so equal contents are not enough.
        presenter.isCurrent = [&](const std::shared_ptr<FieldSession> &s) { return s == current; };
        // Inserted directly into the set, so no event is recorded and only the later calls change
        // what the checks see.
        presenter.suspension.insert(OverlaySuspension::fieldOffScreen());

        // The refusal comes before anything else is touched: the off-screen mark survives a
        // session that is no longer current.
        presenter.present(session(), {}, OverlayBadgeStatus::clear()); // not the current session: dropped
        QCOMPARE(presenter.presentationCount(), std::size_t(0));
        QVERIFY(presenter.suspension.contains(OverlaySuspension::fieldOffScreen()));

        // Presenting the current session is taken as proof that the field is back, which removes
        // the off-screen mark.
        presenter.present(shown, {}, OverlayBadgeStatus::error(u"offline"_s));
        QCOMPARE(presenter.lastPresentation->session, shown);
        QCOMPARE(presenter.lastPresentation->status, OverlayBadgeStatus::error(u"offline"_s));
        QVERIFY(presenter.suspension.isEmpty());

        presenter.hide(u"field_changed"_s, true);
        QVERIFY(!presenter.isShowing);
        QCOMPARE(presenter.events.back().stoppingDictation, true);
        QCOMPARE(presenter.lastPresentation->session, shown); // kept for inspection
    }

    // The payload takes part in equality, so a changed count or message is a new status. The
    // signature puts the payload in parentheses and leaves them out for a status that has none.
    void badgeStatusEqualityAndSignature() {
        QVERIFY(OverlayBadgeStatus::fixes(2) != OverlayBadgeStatus::fixes(3));
        QVERIFY(OverlayBadgeStatus::error(u"a"_s) != OverlayBadgeStatus::error(u"b"_s));
        QVERIFY(OverlayBadgeStatus::typing() != OverlayBadgeStatus::processing());
        QCOMPARE(OverlayBadgeStatus::fixes(3).signature(), u"fixes(3)"_s);
        QCOMPARE(OverlayBadgeStatus::error(u"offline"_s).signature(), u"error(offline)"_s);
        QCOMPARE(OverlayBadgeStatus::userEdited().signature(), u"userEdited"_s);
    }

    void dictationForgetsItsSessionAtIdle() {
        DictationController dictation;
        dictation.activeSession = session();
        dictation.update(LiveTranscriptionStatus::listening(), u"hel"_s);
        QVERIFY(dictation.status.isActive());
        QVERIFY(dictation.activeSession);
        // An error ends the activity but keeps the session; only the step to idle below releases
        // it.
        dictation.update(LiveTranscriptionStatus::error(u"no microphone"_s), QString());
        QVERIFY(!dictation.status.isActive());
        QVERIFY(dictation.activeSession); // a failed field keeps its retry
        dictation.update(LiveTranscriptionStatus::idle(), QString());
        QVERIFY(!dictation.activeSession);
        // The diagnostic name leaves out the message, so the error text does not reach the log
        // through it.
        QCOMPARE(LiveTranscriptionStatus::error(u"x"_s).diagnosticName(), u"error"_s);
    }
};

DZ_TEST_MAIN(HeadlessOverlayPresenterTest)
#include "tst_headless_overlay_presenter.moc"
