// The review card's controller on the simulated desktop: the wait for the re-check after a fix
// and the timed closes, a card presented again while it waits, skips and the dictionary
// question, the context of a correction, and when closing counts as the user's.
#include "ReviewTestSupport.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;

namespace {

using Kind = SuggestionPanelController::Outcome::Kind;

// Drops the payload of an outcome, such as the count in applying(1), so a test can compare the
// state alone. A card without an outcome gives nullopt, which compares unequal to every kind.
std::optional<Kind> outcomeKind(const SuggestionPanelController &card) {
    return card.outcome() ? std::optional(card.outcome()->kind) : std::nullopt;
}

// Unchanged text as it is, a removal as [-x], an insertion as [+x].
QString render(const ZuvRuns &runs) {
    // Adds no separators of its own: the blank in "[-recieve] [+receive]" has to come from a run
    // that is neither removed nor inserted. The expected strings therefore also pin the spacing
    // between the two words.
    QString out;
    for (const ZuvRun &run : runs) {
        switch (run.kind) {
        case ZuvRunKind::removed: out += u"[-"_s + run.text + u"]"_s; break;
        case ZuvRunKind::inserted: out += u"[+"_s + run.text + u"]"_s; break;
        default: out += run.text; break;
        }
    }
    return out;
}

} // namespace

// Each test builds its own ReviewFixture, so no store, clock or card state passes from one test or
// data row to the next. Time moves by f.advance(), which lets the limits be checked to the
// millisecond.
class ReviewControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixing c1 while c2 is still open must keep one card on screen from the fix through the
    // re-check to the next correction. The side it opened on is remembered first, because the card
    // may not flip over the badge when its content changes.
    void fixOfOneOfSeveralShowsTheNextInTheSameCard() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        QVERIFY(f.visible());
        QCOMPARE(f.card->anchor(), f.badge);
        const bool side = f.card->opensAbove();
        QCOMPARE(f.reviewedID(), u"c1"_s);

        // The coordinator gives no result until finish() is called, which leaves the applying
        // state in between open to inspection.
        f.card->accept({*f.card->reviewedCorrection()}, false);
        QCOMPARE(f.card->outcome(), SuggestionPanelController::Outcome::applying(1));
        // A successful fix does not show as applied while a re-check is expected: the outcome
        // stays at applying and isAdvancing() tells the wait apart from a fix still running.
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        QVERIFY(f.card->isAdvancing());
        QCOMPARE(outcomeKind(*f.card), Kind::applying);

        // The next check runs, then finds the other one: the card waits, then shows it.
        f.recheck({}, AnalysisPhase::analyzing());
        // An empty list during analyzing means only that nothing is known yet. Taking it for a
        // clean result would end the wait too early and close the card before c2 arrives.
        QVERIFY(f.card->isAdvancing());
        QVERIFY(f.visible());
        f.found({f.c2});
        QVERIFY(!f.card->isAdvancing());
        QVERIFY(f.visible());
        QCOMPARE(f.card->outcome(), std::nullopt);
        QCOMPARE(f.reviewedID(), u"c2"_s);
        QCOMPARE(f.card->opensAbove(), side);
        // Ten seconds is longer than the 8 s limit of the wait, so a timer that survived the
        // arrival of c2 would close the card here.
        f.advance(10s);
        QVERIFY(f.visible());
    }

    // How the wait after a fix ends, and when the card closes.
    void waitAfterFixEnds_data() {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<int>("phase"); // the re-check: -1 none, else AnalysisPhase::Kind
        QTest::addColumn<bool>("applied");
        // Counted from the last thing that happened, the result or the re-check; 0 means the card
        // must be gone without the clock moving at all.
        QTest::addColumn<int>("closesAfterMs");
        QTest::addRow("clean re-check: applied, closed 2.2 s later") << true << int(AnalysisPhase::Kind::completed) << true << 2200;
        QTest::addRow("no session: applied, closed 2.2 s later") << false << -1 << true << 2200;
        QTest::addRow("failed re-check: closed at once") << true << int(AnalysisPhase::Kind::failed) << false << 0;
        QTest::addRow("nothing arrives: closed after 8 s") << true << -1 << false << 8000;
    }
    void waitAfterFixEnds() {
        QFETCH(bool, withSession);
        QFETCH(int, phase);
        QFETCH(bool, applied);
        QFETCH(int, closesAfterMs);
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        // With no session there is no re-check to wait for, so the result itself has to put the
        // card into its applied state and start the 2.2 s close.
        if (!withSession) {
            f.coordinator->session.reset();
        }
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        // The failed phase carries a message and is made by its factory; the other kinds are built
        // from the number in the row with an empty second member. A phase of -1 sends no re-check.
        if (phase >= 0) {
            f.recheck({}, phase == int(AnalysisPhase::Kind::failed) ? AnalysisPhase::failed(u"offline"_s)
                                                                  : AnalysisPhase{AnalysisPhase::Kind(phase), {}});
        }
        // Checked only where the row promises it. The failed re-check has already closed the card
        // here, and the row without an answer is still waiting.
        if (applied) {
            QCOMPARE(f.card->outcome(), SuggestionPanelController::Outcome::applied(1));
        }
        if (closesAfterMs > 0) {
            // Stops one millisecond short and then takes the last step: for 2200 the card must be
            // visible at 2199 and gone at 2200. A close that comes early fails as surely as one
            // that comes late.
            f.advance(std::chrono::milliseconds(closesAfterMs - 1));
            QVERIFY(f.visible());
            f.advance(1ms);
        }
        QVERIFY(!f.visible());
        // Closes by timer or by a failed re-check must not reach the closedByUser list, which
        // stands for findings the user has seen and put away.
        QVERIFY(f.closedByUser.isEmpty());
    }

    // Unlike a success, a failure has no timed close: 30 s is well past both the 2.2 s and the 8 s
    // limits, and the card is still there with its message and the text to copy.
    void failedFixStaysWithItsCopyText() {
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::failed(u"The field is read-only."_s, u"I will receive"_s));
        QCOMPARE(f.card->outcome(), SuggestionPanelController::Outcome::failed(u"The field is read-only."_s, u"I will receive"_s));
        f.advance(30s);
        QVERIFY(f.visible());

        // Makes just the next write fail. copied() must follow the result of the write, not the
        // click, so the first copyFix leaves it false and the second, with the same text, turns it
        // true.
        f.pasteboard.failWrites(1);
        f.card->copyFix(u"I will receive"_s);
        QVERIFY(!f.card->copied());
        f.card->copyFix(u"I will receive"_s);
        QVERIFY(f.card->copied());
        QCOMPARE(f.pasteboard.plainText(), u"I will receive"_s);
    }

    // The result comes after the card was closed and shown again, so it belongs to a fix the new
    // presentation knows nothing of. Accepting it would put "applied" on a fresh review, or start
    // a wait that nobody asked for.
    void completionAfterTheCardMovedOnIsDropped() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.card->close(false);
        f.card->show();
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        QCOMPARE(f.card->outcome(), std::nullopt);
        QVERIFY(!f.card->isAdvancing());
    }

    // While the card waits for the fixed field's re-check, the user is in another field with
    // findings of its own and asks for the review there: the card must follow the store again.
    void presentedAgainWhileAdvancingFollowsTheStore() {
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        // Findings that arrive for a different session, here 8, do not end the wait for the fixed
        // field. In the several-corrections test the same kind of list, coming from the fixed
        // field, does.
        f.recheck({f.c2}, AnalysisPhase::completed(), 8);
        QVERIFY(f.card->isAdvancing());
        f.card->show(); // the badge, or the review shortcut
        QCOMPARE(f.reviewedID(), u"c2"_s);
        // This tells the two modes apart: a waiting card sits through an empty list during
        // analyzing, while a reviewing card closes on it. Closing here proves that show() ended
        // the wait.
        f.found({}, AnalysisPhase::analyzing());
        QVERIFY(!f.visible());
    }

    // The notice interrupts the wait for good. Since the card was already open, keepEditing leads
    // back to a review instead of closing it, and that review shows what the store holds now, c2,
    // not the c1 that was fixed.
    void noticeWhileAdvancingThenKeepEditingFollowsTheStore() {
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        f.recheck({f.c2}, AnalysisPhase::completed(), 8);
        f.card->showSendPeek(1, 4s);
        f.card->respondToPeek(SuggestionPanelController::PeekAnswer::keepEditing);
        QVERIFY(f.visible());
        QCOMPARE(f.reviewedID(), u"c2"_s); // the fix shortcut acts on what the card shows
        f.advance(10s);                     // no safety close of the ended wait
        QVERIFY(f.visible());
        // An emptied store closes the card, which shows that it follows the store again after the
        // notice.
        f.found({});
        QVERIFY(!f.visible());
    }

    // Within one session a new selection moves the card along; findings under another session
    // close it, since the card was opened for the field that is no longer under review.
    void storeChangesMoveOnlyAReviewingCard() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        f.store->selectNext();
        f.settle();
        QCOMPARE(f.reviewedID(), u"c2"_s);
        // Another field's session: the card closes, not as the user's close.
        f.coordinator->session = reviewSession(u"I will recieve teh parcel"_s, 0, 8);
        f.store->showCorrections({f.c1});
        f.settle();
        QVERIFY(!f.visible());
        QVERIFY(f.closedByUser.isEmpty());
    }

    // With nothing to review, show() stops before a panel exists, so panel() is still null and not
    // merely hidden.
    void showWithoutCorrectionsDoesNothing() {
        ReviewFixture f;
        f.card->show();
        QCOMPARE(f.card->panel(), nullptr);
    }

    // The dictionary question comes on the second skip of the same single word. Skips of grammar
    // corrections and of phrases never lead to it, a declined word is not asked about again, and
    // an accepted one stops being counted.
    void skipsAndTheDictionaryQuestion() {
        ReviewFixture f;
        const Correction wordA = reviewCorrection(u"a"_s, 7, u"recieve"_s, u"receive"_s);
        const Correction wordB = reviewCorrection(u"b"_s, 7, u"Recieve"_s, u"Receive"_s);
        const Correction grammar = reviewCorrection(u"g"_s, 15, u"teh"_s, u"the"_s, CorrectionCategory::grammar);
        const Correction phrase = reviewCorrection(u"p"_s, 2, u"will recieve"_s, u"will receive"_s);
        f.found({wordA, wordB, grammar, phrase});
        f.card->show();

        // Both are skipped twice, the number that would bring up the question if they counted. The
        // grammar one is ruled out by its category, the phrase by being two words.
        f.card->dismiss(grammar);
        f.card->dismiss(grammar);
        f.card->dismiss(phrase);
        f.card->dismiss(phrase);
        QCOMPARE(f.card->prompt(), std::nullopt);
        f.card->dismiss(wordA);
        QCOMPARE(f.card->prompt(), std::nullopt);
        f.card->dismiss(wordB); // the same word, folded
        // The question quotes the word as it was last skipped, "Recieve", whereas the declined
        // list holds the folded "recieve". Code that looks a word up there must fold it first.
        QCOMPARE(f.card->prompt(), SuggestionPanelController::Prompt::addWord(u"Recieve"_s));
        f.card->answerAddWord(false);
        QCOMPARE(f.card->prompt(), std::nullopt);
        QVERIFY(f.preferences->declinedWords().contains(u"recieve"_s));
        // A third skip of the folded word after the refusal: without the declined list the
        // question would come back here.
        f.card->dismiss(wordA);
        QCOMPARE(f.card->prompt(), std::nullopt);

        // The same letters as the grammar correction above, but without that category, so now they
        // do count as a word. This correction was not among the ones handed to found(), so the
        // question hangs on the skips alone.
        const Correction other = reviewCorrection(u"o"_s, 15, u"teh"_s, u"the"_s);
        f.card->dismiss(other);
        f.card->dismiss(other);
        QCOMPARE(f.card->prompt(), SuggestionPanelController::Prompt::addWord(u"teh"_s));
        f.card->answerAddWord(true);
        QVERIFY(f.preferences->recordSkip(other) == std::nullopt); // in the dictionary now
        QCOMPARE(f.card->prompt(), std::nullopt);
        QVERIFY(!f.visible()); // every correction was skipped
    }

    // Locations and lengths count UTF-16 units. The location is in the field's coordinates and
    // base is where the session's text starts there, so the place in the text is location minus
    // base.
    void context_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("base");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("expected"); // "<none>": no context
        const QString longLine = u"The quick brown fox jumps over the lazy dog and then the fox sat down to recieve a "
                                 u"parcel from the neighbour who lives across the busy street today"_s;
        QTest::addRow("within the first 48 units: no leading ellipsis")
            << u"I will recieve teh parcel"_s << qsizetype(0) << qint64(7) << u"recieve"_s
            << u"I will [-recieve] [+receive] teh parcel"_s;
        // "recieve" starts at unit 73 of the line, past the 48 that fit in front. The context
        // begins at "over", unit 26, and "jumps" before it is left out; behind, it stops after
        // "across".
        QTest::addRow("partial words at both cut ends are dropped")
            << longLine << qsizetype(0) << qint64(longLine.indexOf(u"recieve"_s)) << u"recieve"_s
            << u"…over the lazy dog and then the fox sat down to [-recieve] [+receive] a parcel from the neighbour who lives across…"_s;
        // 107 - 100 = 7, the same place as in the first row, hence the same result.
        QTest::addRow("the session's base offset is taken off")
            << u"I will recieve teh parcel"_s << qsizetype(100) << qint64(107) << u"recieve"_s
            << u"I will [-recieve] [+receive] teh parcel"_s;
        // Unit 7 holds "receive" by now. The text at the range is compared with the original, so
        // an outdated correction gives no context instead of marking the wrong word.
        QTest::addRow("original no longer at its range")
            << u"I will receive teh parcel"_s << qsizetype(0) << qint64(7) << u"recieve"_s << u"<none>"_s;
        // 7 - 100 = -93 lies before the text, which has to be caught before any text is read at
        // that place.
        QTest::addRow("range before the session's text")
            << u"I will recieve teh parcel"_s << qsizetype(100) << qint64(7) << u"recieve"_s << u"<none>"_s;
        QTest::addRow("line feeds as spaces")
            << u"Hello,\nI will recieve\nit"_s << qsizetype(0) << qint64(14) << u"recieve"_s
            << u"Hello, I will [-recieve] [+receive] it"_s;
        // 49 units before the correction, the first being the low half of a pair: the cut moves
        // onto the pair's start and keeps it whole.
        const QString pair = u"\U0001F600"_s + QString(47, u'x') + u" recieve"_s;
        QTest::addRow("a surrogate pair at the window's edge is kept whole")
            << pair << qsizetype(0) << qint64(pair.indexOf(u"recieve"_s)) << u"recieve"_s
            << u"…[-recieve] [+receive]"_s;
    }
    void context() {
        QFETCH(QString, text);
        QFETCH(qsizetype, base);
        QFETCH(qint64, location);
        QFETCH(QString, original);
        QFETCH(QString, expected);
        ReviewFixture f;
        // Only the session is set, with no findings and no visible card: context() works from the
        // session's text and the correction it is given. Every row replaces by "receive".
        f.coordinator->session = reviewSession(text, base);
        const auto runs = f.card->context(reviewCorrection(u"x"_s, location, original, u"receive"_s));
        // The marker keeps "no context" apart from a context that renders as an empty string.
        QCOMPARE(runs ? render(*runs) : u"<none>"_s, expected);
        if (runs) {
            for (const ZuvRun &run : *runs) {
                // The test for an empty run has to come first, as front() and back() may not be
                // called on an empty string. The other two catch a run that starts or ends in the
                // middle of a surrogate pair.
                QVERIFY(!run.text.isEmpty() && !run.text.front().isLowSurrogate() && !run.text.back().isHighSurrogate());
            }
        }
    }

    // Escape on a review counts as the user's close and hands over the whole list, c2 included,
    // though only c1 was on display.
    void closingByTheUserHandsOverWhatWasSeen() {
        ReviewFixture f;
        f.found({f.c1, f.c2});
        f.card->show();
        f.input.postGlobalEvent({MonitoredEvent::Type::keyDown, escapeKeyCode});
        // The global key event does not take effect within the post call, so the event loop runs
        // until the card is gone, for up to 2 s of real time.
        QVERIFY(QTest::qWaitFor([&] { return !f.visible(); }, 2000));
        QCOMPARE(f.closedByUser, (QList<QList<Correction>>{{f.c1, f.c2}}));

        // A failure on the card: Escape closes it, but the findings were not reviewed.
        f.card->show();
        f.card->accept({f.c1}, false);
        f.coordinator->finish(CorrectionApplyResult::failed(u"No."_s, std::nullopt));
        QVERIFY(f.card->isVisible());
        // Sent as a local key this time, and the true result means that the card took it. The list
        // must stay at the one entry from the first close.
        QVERIFY(f.input.postLocalKeyDown(escapeKeyCode));
        QVERIFY(!f.visible());
        QCOMPARE(f.closedByUser.size(), 1);
    }

    void anotherApplicationActivated_data() {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<std::int32_t>("process");
        QTest::addColumn<bool>("closes");
        QTest::addRow("reviewing, another application") << false << 77 << true;
        QTest::addRow("reviewing, the field's own application") << false << fieldProcess << false;
        QTest::addRow("showing a failure, another application") << true << 77 << false;
    }
    void anotherApplicationActivated() {
        QFETCH(bool, failed);
        QFETCH(std::int32_t, process);
        QFETCH(bool, closes);
        ReviewFixture f;
        f.found({f.c1});
        f.card->show();
        if (failed) {
            f.card->accept({f.c1}, false);
            f.coordinator->finish(CorrectionApplyResult::failed(u"No."_s, std::nullopt));
        }
        // The bundle name is the same in all rows, so only the process number can decide whether
        // the activated application is the field's own.
        f.workspace.postNotification(Workspace::Notification::applicationActivated,
                                     {RunningApplication{process, u"org.example.other"_s, std::nullopt}});
        f.settle();
        QCOMPARE(f.visible(), !closes);
        // Switching applications closes a review, but not as the user's close, so the findings do
        // not count as seen.
        QVERIFY(f.closedByUser.isEmpty());
    }

    // The badge is asked for when the card is shown. Without one the anchor becomes a rectangle of
    // size zero at the pointer, so the card still has something to be placed against.
    void withoutABadgeTheCardOpensAtThePointer() {
        ReviewFixture f;
        f.found({f.c1});
        f.badge.reset();
        f.input.movePointer({300, 400});
        f.card->show();
        QVERIFY(f.card->anchor());
        QCOMPARE(f.card->anchor()->size(), QSizeF(0, 0));
        QVERIFY(f.card->panel()->isVisible());
    }
};

// The class with Q_OBJECT lives in this .cpp, so its moc output has to be included here, after the
// class is complete; without it the program does not link.
DZ_TEST_GUI_MAIN(ReviewControllerTest)
#include "tst_review_controller.moc"
