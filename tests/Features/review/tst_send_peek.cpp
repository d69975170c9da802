// The send guard's notice on the review card: for every way the notice can end, whether the
// held send key is typed again (and when) or dropped, and which state the card is left in.
#include "ReviewTestSupport.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;

namespace {

using Answer = SuggestionPanelController::PeekAnswer;

// One value for each way the notice can end. heldKey() turns it into the steps to take, while the
// expected events and visibility come from the data row.
enum class Path {
    noCorrections,
    fixAndSendLands,
    fixAndSendFails,
    fixAndSendWhileAnotherFixRuns,
    fixAndSendCardClosedBeforeResult,
    sendAnyway,
    keepEditing,
    noAnswer,
    reviewRequest,
    closedOtherwise,
};

} // namespace

// QTest columns carry their values in a QVariant, which needs the type declared to Qt. The macro
// belongs at global scope, after the enum and before its first use in addColumn.
Q_DECLARE_METATYPE(Path)

class SendPeekTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heldKey_data() {
        // An event reads as what happened to the key, then the clock time in milliseconds, with
        // the notice shown at 0. So post@1250 is a result at 1000 plus the delay of 250.
        // visibleAfter is looked at 10 s after the last step.
        QTest::addColumn<Path>("path");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addRow("guard without corrections: dropped at once") << Path::noCorrections << QStringList{u"discard@0"_s} << false;
        QTest::addRow("fix and send lands: posted 0.25 s after the result") << Path::fixAndSendLands << QStringList{u"post@1250"_s} << false;
        QTest::addRow("fix and send fails: dropped") << Path::fixAndSendFails << QStringList{u"discard@1000"_s} << true;
        QTest::addRow("fix and send while another fix runs: dropped") << Path::fixAndSendWhileAnotherFixRuns << QStringList{u"discard@0"_s} << true;
        QTest::addRow("fix and send, card closed before the result: dropped then")
            << Path::fixAndSendCardClosedBeforeResult << QStringList{u"discard@1000"_s} << false;
        QTest::addRow("send anyway: posted at once") << Path::sendAnyway << QStringList{u"post@0"_s} << false;
        QTest::addRow("keep editing: dropped") << Path::keepEditing << QStringList{u"discard@0"_s} << false;
        QTest::addRow("no answer in 4 s: dropped") << Path::noAnswer << QStringList{u"discard@4000"_s} << false;
        QTest::addRow("review request during the notice: dropped") << Path::reviewRequest << QStringList{u"discard@0"_s} << true;
        QTest::addRow("card closed otherwise: dropped") << Path::closedOtherwise << QStringList{u"discard@0"_s} << false;
    }
    void heldKey() {
        QFETCH(Path, path);
        QFETCH(QStringList, events);
        QFETCH(bool, visibleAfter);
        ReviewFixture f;
        if (path != Path::noCorrections) {
            f.found({f.c1, f.c2});
        }
        // Set before the notice appears: the answer then finds a fix already running, starts none
        // of its own and must let go of the key at once, as no result will come for it.
        if (path == Path::fixAndSendWhileAnotherFixRuns) {
            f.store->setApplicationInProgress(true);
        }
        f.card->showSendPeek(2, 4s);
        switch (path) {
        case Path::noCorrections:
            QCOMPARE(f.card->prompt(), std::nullopt);
            break;
        case Path::fixAndSendLands:
        case Path::fixAndSendFails:
        case Path::fixAndSendCardClosedBeforeResult:
            f.card->respondToPeek(Answer::fixAndSend);
            QCOMPARE(f.coordinator->applied, (QList<QList<Correction>>{{f.c1, f.c2}}));
            // Closing the card does not settle the key while the fix is under way. It is dropped
            // when the result arrives, at 1000 and not at 0; this row gets a failed result too.
            if (path == Path::fixAndSendCardClosedBeforeResult) {
                f.card->close(false);
            }
            f.advance(1s);
            f.coordinator->finish(path == Path::fixAndSendLands ? CorrectionApplyResult::applied(2)
                                                                : CorrectionApplyResult::failed(u"No."_s, std::nullopt));
            // Times after the result: nothing at 249 ms, the key at 250, the card still visible at
            // 899 and due to close at 900. The key must go out first, while the card is still up.
            if (path == Path::fixAndSendLands) {
                QCOMPARE(f.card->outcome(), SuggestionPanelController::Outcome::applied(2));
                f.advance(249ms);
                QVERIFY(f.held.events.isEmpty());
                f.advance(1ms);
                f.advance(649ms);
                QVERIFY(f.visible());
                f.advance(1ms); // 0.9 s after the result
            }
            break;
        case Path::fixAndSendWhileAnotherFixRuns:
            f.card->respondToPeek(Answer::fixAndSend);
            QVERIFY(f.coordinator->applied.isEmpty());
            break;
        case Path::sendAnyway:
            f.card->respondToPeek(Answer::sendAnyway);
            break;
        case Path::keepEditing:
            f.card->respondToPeek(Answer::keepEditing);
            break;
        case Path::noAnswer:
            // Nothing may happen to the key up to 3999 ms; the last millisecond ends the notice.
            f.advance(3999ms);
            QVERIFY(f.held.events.isEmpty());
            f.advance(1ms);
            break;
        case Path::reviewRequest:
            f.card->show();
            QVERIFY(f.card->isReviewing());
            break;
        case Path::closedOtherwise:
            f.card->close(false);
            break;
        }
        // Long enough for any timer left over from the notice to fire. As the whole list is
        // compared, a second post or discard for the same key would fail the row.
        f.advance(10s);
        QCOMPARE(f.held.events, events);
        QCOMPARE(f.visible(), visibleAfter);
    }

    // The notice opened the card by itself, so when its time is up there is no review to go back
    // to. The card closes and hands over both findings, although isReviewing() was false
    // throughout.
    void noticeOnAHiddenCardEndsAsTheUsersClose() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->showSendPeek(2, 4s);
        QVERIFY(f.card->isPeekVisible());
        QVERIFY(!f.card->isReviewing());
        QCOMPARE(f.card->anchor(), f.badge);
        f.advance(4s);
        QVERIFY(!f.visible());
        QCOMPARE(f.closedByUser, (QList<QList<Correction>>{{f.c1, f.c2}}));
    }

    // Two guarded keys before the first notice was answered: the card is still the notice's own,
    // so keeping editing closes it as the user's close.
    void aSecondNoticeOnTheCardOpenedForTheFirst() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->showSendPeek(2, 4s);
        // If this call took the visible card for one the user had opened, keepEditing would go
        // back to a review, as it does in the next test.
        f.card->showSendPeek(2, 4s);
        QVERIFY(f.card->isPeekVisible());
        f.card->respondToPeek(Answer::keepEditing);
        QVERIFY(!f.visible());
        QCOMPARE(f.closedByUser, (QList<QList<Correction>>{{f.c1, f.c2}}));
    }

    // Here the review was open before the notice, so keepEditing restores it at the same
    // correction and nothing is reported as closed by the user.
    void noticeOnAReviewingCardReturnsToTheReview() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        f.card->showSendPeek(2, 4s);
        f.card->respondToPeek(Answer::keepEditing);
        QVERIFY(f.card->isReviewing());
        QCOMPARE(f.reviewedID(), u"c1"_s);
        QVERIFY(f.closedByUser.isEmpty());
        // A late answer, and the time-out of the ended notice, do nothing.
        f.card->respondToPeek(Answer::sendAnyway);
        // Passes the 4 s of the ended notice. The single discard shows that neither the late
        // sendAnyway nor the old time-out touched the key or the card again.
        f.advance(5s);
        QCOMPARE(f.held.events, QStringList{u"discard@0"_s});
        QVERIFY(f.card->isReviewing());
    }

    void noticeReplacesAResultAndItsPendingClose() {
        ReviewFixture f;
        // Without a session the fix goes straight to applied with its 2.2 s close, the pending
        // timer this test needs.
        f.coordinator->session.reset();
        f.found({f.c1, f.c2});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::applied(1)); // closes in 2.2 s
        // New findings do not push the result off the card; only the notice below does.
        f.store->showCorrections({f.c2});
        f.settle();
        QCOMPARE(f.card->outcome(), SuggestionPanelController::Outcome::applied(1));
        // This notice has no time limit, so a close within the next 3 s could come only from the
        // old 2.2 s timer, which the notice has to cancel.
        f.card->showSendPeek(1, std::nullopt);
        QCOMPARE(f.card->outcome(), std::nullopt);
        f.advance(3s);
        QVERIFY(f.card->isPeekVisible());
    }

    // An empty store closes a reviewing card but not a notice, since a held key still waits for
    // the answer. Once answered, the card closes.
    void storeChangesLeaveTheNoticeAlone() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->showSendPeek(2, 4s);
        f.found({});
        QVERIFY(f.card->isPeekVisible());
        f.card->respondToPeek(Answer::keepEditing);
        QVERIFY(!f.visible());
    }
};

DZ_TEST_GUI_MAIN(SendPeekTest)
#include "tst_send_peek.moc"
