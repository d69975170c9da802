// The review card's controller where it is easiest to get wrong: a card waiting for the re-check
// that is shown again or given the send guard's notice, the held key after the user moved on,
// the controller going while its waits and the coordinator's completion are pending, a wall
// clock set back, the sentence around a correction at the edges of its window, skipped words,
// and the ways the card closes in each of its faces.
#include "ReviewTestSupport.h"
#include "support/GuiTestMain.h"

#include "DazEvizaUI/ZuvRunText.h"
#include "Features/Common/CorrectionViews.h"

#include <QTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Card = SuggestionPanelController;

// Runs as text: removals in [-…], insertions in {+…}.
QString flat(const ZuvRuns &runs) {
    QString out;
    for (const ZuvRun &run : runs) {
        switch (run.kind) {
        case ZuvRunKind::removed: out += u"[-"_s + run.text + u"]"_s; break;
        case ZuvRunKind::inserted: out += u"{+"_s + run.text + u"}"_s; break;
        case ZuvRunKind::separator: break;
        default: out += run.text; break;
        }
    }
    return out;
}

} // namespace

class ReviewCardReviewTest : public QObject {
    Q_OBJECT

private:
    // A fix of c1 landed with c2 left: the card waits for the field's next check.
    static void advancing(ReviewFixture &f) {
        f.found({f.c1, f.c2});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        ReviewFixture::settle();
        QVERIFY(f.card->isAdvancing());
        QVERIFY(f.visible());
    }

private Q_SLOTS:
    // A badge click while the card waits for the re-check: the card follows the store again, so
    // the corrections going away close it.
    void shownAgainWhileAdvancingFollowsTheStore() {
        ReviewFixture f;
        advancing(f);
        f.store->showCorrections({f.c2});
        ReviewFixture::settle();
        f.card->show();
        QVERIFY(!f.card->isAdvancing());
        QCOMPARE(f.reviewedID(), u"c2"_s);
        f.store->setCorrections({});
        ReviewFixture::settle();
        QVERIFY(!f.visible());
        QVERIFY(f.closedByUser.isEmpty());
    }

    // The notice on a card waiting for the re-check, kept editing: the card reviews what the
    // store holds and follows its later changes.
    void noticeWhileAdvancingThenKeepEditingFollowsTheStore() {
        ReviewFixture f;
        advancing(f);
        f.store->showCorrections({f.c2}); // the re-check's session is not there yet
        ReviewFixture::settle();
        QVERIFY(f.card->isAdvancing());
        f.card->showSendPeek(1, 4s);
        QVERIFY(!f.card->isAdvancing());
        f.recheck({f.c2});
        f.card->respondToPeek(Card::PeekAnswer::keepEditing);
        QVERIFY(f.visible());
        QCOMPARE(f.reviewedID(), u"c2"_s);
        QCOMPARE(f.held.events, QStringList{u"discard@0"_s});
        f.found({});
        QVERIFY(!f.visible());
    }

    // An answer after the corrections went while the notice showed: nothing is left to review,
    // so the card does not stay open on an empty review, and nothing is sent.
    void answerWithNothingLeftCloses_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("keep editing") << int(Card::PeekAnswer::keepEditing);
        QTest::newRow("fix and send") << int(Card::PeekAnswer::fixAndSend);
    }
    void answerWithNothingLeftCloses() {
        QFETCH(int, answer);
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        f.card->showSendPeek(1, 4s);
        f.found({});
        QVERIFY(f.visible()); // the notice is not moved by the store
        f.card->respondToPeek(Card::PeekAnswer(answer));
        QVERIFY(!f.visible());
        QVERIFY(f.closedByUser.isEmpty());
        QCOMPARE(f.held.events, QStringList{u"discard@0"_s});
    }

    // The notice on a card waiting for the re-check, which arrives as a new session; the notice
    // times out: the card reviews the new session's corrections and keeps following the store
    // (stepping to the next one does not close it).
    void noticeWhileAdvancingTimesOutOnTheNewSession() {
        ReviewFixture f;
        advancing(f);
        f.store->showCorrections({f.c2});
        ReviewFixture::settle();
        f.card->showSendPeek(1, 4s);
        const Correction c3 = reviewCorrection(u"c3"_s, 19, u"parcel"_s, u"parcels"_s);
        f.recheck({f.c2, c3});
        f.advance(4s);
        QCOMPARE(f.held.events, QStringList{u"discard@4000"_s});
        QCOMPARE(f.reviewedID(), u"c2"_s);
        f.store->selectNext();
        ReviewFixture::settle();
        QVERIFY(f.visible());
        QCOMPARE(f.reviewedID(), u"c3"_s);
    }

    // Every wait and the coordinator's completion end with the controller: nothing runs on it,
    // nothing is posted.
    void destroyedWhileWaiting_data() {
        QTest::addColumn<QString>("pending");
        QTest::newRow("replay of the send key") << u"replay"_s;
        QTest::newRow("timed close after a result") << u"close"_s;
        QTest::newRow("safety close while advancing") << u"advancing"_s;
        QTest::newRow("apply completion") << u"apply"_s;
        QTest::newRow("notice time-out") << u"peek"_s;
    }
    void destroyedWhileWaiting() {
        QFETCH(QString, pending);
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        if (pending == u"replay"_s) {
            f.card->showSendPeek(2, 4s);
            f.card->respondToPeek(Card::PeekAnswer::fixAndSend);
            f.coordinator->finish(CorrectionApplyResult::applied(2));
        } else if (pending == u"close"_s) {
            f.coordinator->session.reset();
            f.card->accept({f.c1}, false);
            f.coordinator->finish(CorrectionApplyResult::applied(1));
        } else if (pending == u"advancing"_s) {
            f.card->accept({f.c1}, false);
            f.coordinator->finish(CorrectionApplyResult::applied(1));
        } else if (pending == u"apply"_s) {
            f.card->accept({f.c1}, false);
        } else {
            f.card->showSendPeek(2, 4s);
        }
        const QStringList before = f.held.events;
        f.card.reset();
        if (!f.coordinator->pending.isEmpty()) {
            f.coordinator->finish(CorrectionApplyResult::applied(1));
        }
        f.advance(10s);
        QCOMPARE(f.held.events, before);
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
    }

    // The waits are on monotonic time: a wall clock set back an hour changes nothing.
    void wallClockSetBackDuringTheTimers() {
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        f.card->showSendPeek(1, 4s);
        f.card->respondToPeek(Card::PeekAnswer::fixAndSend);
        f.clock.setWallTime(f.clock.wallTime() - 1h);
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        f.clock.setWallTime(f.clock.wallTime() - 1h);
        f.advance(250ms);
        QCOMPARE(f.held.events, QStringList{u"post@250"_s});
        QVERIFY(f.visible());
        f.advance(650ms);
        QVERIFY(!f.visible());
    }

    // The sentence around a correction, cut at its ±48-unit window.
    void contextAtTheEdges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("base");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("expected");
        const QString face = u"\U0001F600"_s; // one surrogate pair
        QTest::newRow("within the first 48 units, no leading ellipsis")
            << u"I will recieve teh parcel"_s << qsizetype(0) << qint64(7) << u"recieve"_s
            << u"I will [-recieve]{+receive} teh parcel"_s;
        QTest::newRow("line feeds as spaces")
            << u"Hello\nI will recieve\nit"_s << qsizetype(0) << qint64(13) << u"recieve"_s
            << u"Hello I will [-recieve]{+receive} it"_s;
        // The pair at units 47-48, the correction at 96: the window starts at 48, inside the pair.
        QTest::newRow("surrogate pair at the window's start kept whole")
            << (QString(47, u'x') + face + QString(47, u'z') + u"recieve"_s) << qsizetype(0) << qint64(96)
            << u"recieve"_s << (u"…"_s + face + QString(47, u'z') + u"[-recieve]{+receive}"_s);
        // The window ends at 7 + 48 = 55, inside the pair at units 54-55.
        QTest::newRow("surrogate pair at the window's end kept whole")
            << (u"recieve"_s + QString(47, u'y') + face + u"zz"_s) << qsizetype(0) << qint64(0) << u"recieve"_s
            << (u"[-recieve]{+receive}"_s + QString(47, u'y') + face + u"…"_s);
        QTest::newRow("partial words dropped at both ends")
            << (QString(60, u'a') + u" one recieve two "_s + QString(60, u'b')) << qsizetype(0) << qint64(65)
            << u"recieve"_s << u"…one [-recieve]{+receive} two…"_s;
        QTest::newRow("session text starting further in the field")
            << u"I will recieve"_s << qsizetype(100) << qint64(107) << u"recieve"_s
            << u"I will [-recieve]{+receive}"_s;
    }
    void contextAtTheEdges() {
        QFETCH(QString, text);
        QFETCH(qsizetype, base);
        QFETCH(qint64, location);
        QFETCH(QString, original);
        QFETCH(QString, expected);
        ReviewFixture f;
        f.coordinator->session = reviewSession(text, base);
        const auto runs = f.card->context(reviewCorrection(u"c"_s, location, original, u"receive"_s));
        QVERIFY(runs.has_value());
        QCOMPARE(flat(*runs), expected);
    }

    void contextNone_data() {
        QTest::addColumn<qint64>("location");
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("session");
        QTest::newRow("original no longer at its range") << qint64(7) << u"teh"_s << true;
        QTest::newRow("before the session text") << qint64(-1) << u"I"_s << true;
        QTest::newRow("beyond the session text") << qint64(24) << u"lx"_s << true;
        QTest::newRow("no session") << qint64(7) << u"recieve"_s << false;
    }
    void contextNone() {
        QFETCH(qint64, location);
        QFETCH(QString, original);
        QFETCH(bool, session);
        ReviewFixture f;
        if (!session) {
            f.coordinator->session.reset();
        }
        QVERIFY(!f.card->context(reviewCorrection(u"c"_s, location, original, u"x"_s)).has_value());
    }

    // Markup in the field's text stays text: it reaches the card as plain runs.
    void markupInTheFieldIsText() {
        ReviewFixture f;
        const QString text = u"<b>x</b> &amp; recieve"_s;
        f.coordinator->session = reviewSession(text);
        const auto runs = f.card->context(reviewCorrection(u"c"_s, 15, u"recieve"_s, u"receive"_s));
        QVERIFY(runs.has_value());
        QCOMPARE(flat(*runs), u"<b>x</b> &amp; [-recieve]{+receive}"_s);
        const QString html = zuvRunsHtml(zuvEmphasis(*runs, 17), false);
        QVERIFY2(html.contains(u"&lt;b&gt;x&lt;/b&gt; &amp;amp;"_s), qPrintable(html));
        QVERIFY(!html.contains(u"<b>"_s));
    }

    // A spelling word skipped twice asks once; "Not now" keeps every case of it from asking again.
    void skippedWords() {
        ReviewFixture f;
        const Correction a = reviewCorrection(u"a"_s, 7, u"recieve"_s, u"receive"_s);
        const Correction b = reviewCorrection(u"b"_s, 7, u"recieve"_s, u"receive"_s);
        const Correction upper = reviewCorrection(u"u"_s, 7, u"Recieve"_s, u"Receive"_s);
        const Correction upper2 = reviewCorrection(u"u2"_s, 7, u"RECIEVE"_s, u"RECEIVE"_s);
        f.found({a, b, upper, upper2, f.c2});
        f.card->show();
        f.card->dismiss(a);
        ReviewFixture::settle();
        QVERIFY(!f.card->prompt().has_value());
        f.card->dismiss(b);
        ReviewFixture::settle();
        QCOMPARE(f.card->prompt(), Card::Prompt::addWord(u"recieve"_s));
        f.card->answerAddWord(false);
        QVERIFY(f.card->isReviewing());
        f.card->dismiss(upper);
        f.card->dismiss(upper2);
        ReviewFixture::settle();
        QVERIFY(!f.card->prompt().has_value());
        QVERIFY(f.preferences->dictionaryWords().isEmpty());
    }

    void grammarAndPhrasesNeverAsk_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<int>("category");
        QTest::newRow("grammar") << u"recieve"_s << int(CorrectionCategory::grammar);
        QTest::newRow("a phrase") << u"teh cat"_s << int(CorrectionCategory::spelling);
    }
    void grammarAndPhrasesNeverAsk() {
        QFETCH(QString, original);
        QFETCH(int, category);
        ReviewFixture f;
        QList<Correction> all;
        for (int i = 0; i < 3; ++i) {
            all.append(reviewCorrection(u"g%1"_s.arg(i), 0, original, u"x"_s, CorrectionCategory(category)));
        }
        f.found(all);
        f.card->show();
        for (const Correction &c : all) {
            f.card->dismiss(c);
            ReviewFixture::settle();
        }
        QVERIFY(!f.card->prompt().has_value());
    }

    // Escape, an outside click and another application in each face: only a reviewing card (or a
    // question) reports the corrections the user saw; a result stays on another application.
    void closingInEachFace_data() {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("byUser");
        const QStringList faces{u"reviewing"_s, u"applying"_s, u"advancing"_s, u"failed"_s, u"asking"_s, u"notice"_s};
        for (const QString &face : faces) {
            const bool outcome = face == u"applying"_s || face == u"advancing"_s || face == u"failed"_s;
            QTest::addRow("%s, Escape", qPrintable(face)) << face << u"escape"_s << true << !outcome;
            QTest::addRow("%s, outside click", qPrintable(face)) << face << u"click"_s << true << !outcome;
            QTest::addRow("%s, another application", qPrintable(face)) << face << u"app"_s << !outcome << false;
            QTest::addRow("%s, the field's application", qPrintable(face)) << face << u"own"_s << false << false;
        }
    }
    void closingInEachFace() {
        QFETCH(QString, face);
        QFETCH(QString, how);
        QFETCH(bool, closes);
        QFETCH(bool, byUser);
        ReviewFixture f;
        const Correction a = reviewCorrection(u"a"_s, 7, u"recieve"_s, u"receive"_s);
        const Correction b = reviewCorrection(u"b"_s, 7, u"recieve"_s, u"receive"_s);
        f.found({a, b, f.c2});
        f.card->show();
        if (face == u"applying"_s) {
            f.card->accept({f.c2}, false);
        } else if (face == u"advancing"_s) {
            f.card->accept({f.c2}, false);
            f.coordinator->finish(CorrectionApplyResult::applied(1));
        } else if (face == u"failed"_s) {
            f.card->accept({f.c2}, false);
            f.coordinator->finish(CorrectionApplyResult::failed(u"No"_s, std::nullopt));
        } else if (face == u"asking"_s) {
            f.card->dismiss(a);
            f.card->dismiss(b);
            QVERIFY(f.card->prompt().has_value());
        } else if (face == u"notice"_s) {
            f.card->showSendPeek(1, 4s);
        }
        ReviewFixture::settle();
        QVERIFY(f.visible());
        if (how == u"escape"_s) {
            f.input.postGlobalEvent({MonitoredEvent::Type::keyDown, 53});
        } else if (how == u"click"_s) {
            f.input.movePointer(QPointF(5, 5));
            f.input.postGlobalEvent({MonitoredEvent::Type::leftMouseDown, 0});
        } else if (how == u"app"_s) {
            f.workspace.activateApplication(std::int32_t(999));
        } else {
            f.workspace.activateApplication(fieldProcess);
        }
        ReviewFixture::settle();
        QCOMPARE(f.visible(), !closes);
        QCOMPARE(!f.closedByUser.isEmpty(), byUser);
        if (face == u"notice"_s && closes) {
            QCOMPARE(f.held.events, QStringList{u"discard@0"_s});
        }
    }
};

DZ_TEST_GUI_MAIN(ReviewCardReviewTest)
#include "tst_review_card_review.moc"
