// The review card's view hosted in its panel, offscreen: the face follows the controller
// (outcome over prompt over review), the buttons reach the controller, what shows depends on
// the store's flags, the further-actions row shortens to fit, the field's words are plain text,
// and the card reports its size to the panel.
#include "ReviewTestSupport.h"
#include "Features/Common/CorrectionViews.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;

namespace {

// Searches the panel's item tree by object name at any depth. Gives null when the card has no
// panel or no item has that name. Tests that read properties straight from the result need the
// item to exist, so renaming an item in the view means renaming it here too.
QQuickItem *find(const ReviewFixture &f, const QString &name) {
    SuggestionPanel *panel = f.card->panel();
    return panel ? panel->contentItem()->findChild<QQuickItem *>(name) : nullptr;
}

// isVisible is the effective state, so an item inside a hidden parent counts as not shown. A
// missing item also counts as not shown, which lets a face leave out a part instead of hiding it.
bool shows(const ReviewFixture &f, const QString &name) {
    QQuickItem *item = find(f, name);
    return item && item->isVisible();
}

// A missing item ends the run here instead of returning false, because false would let a "must be
// disabled" check pass on a button that does not exist. As with visibility, a disabled parent
// makes the item disabled.
bool enabled(const ReviewFixture &f, const QString &name) {
    QQuickItem *item = find(f, name);
    if (!item) {
        qFatal("no %s on the card", qPrintable(name));
    }
    return item->isEnabled();
}

// A missing item yields a marker with its name, so a failed comparison tells which item was absent
// instead of showing an empty string.
QString text(const ReviewFixture &f, const QString &name) {
    QQuickItem *item = find(f, name);
    return item ? item->property("text").toString() : u"<missing "_s + name + u">"_s;
}

// Emits the button's clicked signal by name, with no pointer event. The handlers run before this
// returns, so callers can check the effect on the next line. Position, overlap and the enabled
// state play no part; tests that care about those check them separately. A failed QVERIFY2 leaves
// only this helper, and the calling test runs on.
void click(const ReviewFixture &f, const QString &name) {
    QQuickItem *button = find(f, name);
    QVERIFY2(button, qPrintable(name));
    QMetaObject::invokeMethod(button, "clicked");
}

QQuickItem *cardRoot(const ReviewFixture &f) { return find(f, u"suggestion.card"_s); }

// The kit's engine with the application's correction views.
struct CardEngine {
    // The fixture's card is built on this engine, so each test declares its CardEngine before its
    // ReviewFixture: locals are destroyed in reverse order, and the engine must go last.
    KitEngine kit;
    CardEngine() { registerCorrectionViews(); }
    QQmlEngine *engine() { return &kit.engine(); }
};

} // namespace

class ReviewCardViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Walks one card through review, applying, send notice and back to review. The order matters:
    // each step starts from the face the previous one left.
    void theFaceFollowsTheController() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.card->panel()));
        QVERIFY(shows(f, u"suggestion.review"_s));
        QVERIFY(!shows(f, u"suggestion.outcome"_s));
        // The panel must take exactly the size of the card's root item; a difference would clip
        // the card or leave an empty margin.
        QCOMPARE(f.card->panel()->appKitFrame().size(), cardRoot(f)->size());
        QCOMPARE(cardRoot(f)->width(), 392.0);
        QCOMPARE(find(f, u"suggestion.mascot"_s)->property("pose").toString(), u"oops"_s);

        // Accept applies only the selected correction, c1, although two were found. The
        // coordinator holds the completion until finish is called, so the card stays in its
        // applying face for the checks below.
        click(f, u"suggestion.accept"_s);
        QCOMPARE(f.coordinator->applied, (QList<QList<Correction>>{{f.c1}}));
        QVERIFY(shows(f, u"suggestion.outcome"_s));
        QVERIFY(!shows(f, u"suggestion.review"_s));
        QCOMPARE(text(f, u"suggestion.outcome.title"_s), u"Squashing…"_s);
        QCOMPARE(text(f, u"suggestion.outcome.detail"_s), u"Fixing it right in your text."_s);
        QVERIFY(shows(f, u"suggestion.progress"_s));
        // While the fix runs there is nothing to undo yet and no close button, only the progress.
        QVERIFY(!shows(f, u"suggestion.undo"_s));
        QVERIFY(!shows(f, u"suggestion.close"_s));
        QCOMPARE(find(f, u"suggestion.mascot"_s)->property("pose").toString(), u"think"_s);

        // Outcome over prompt: the notice replaces the result; the result face's failure
        // replaces the notice; the review returns when both are gone.
        f.card->showSendPeek(2, std::nullopt);
        QVERIFY(shows(f, u"suggestion.sendPeek"_s));
        QVERIFY(!enabled(f, u"suggestion.fixAndSend"_s)); // the fix still runs
        QVERIFY(enabled(f, u"suggestion.sendAnyway"_s));
        // The failure arrives while the notice shows and does not take its place. What changes is
        // that no fix is running any more, so "fix and send" can be used again.
        f.coordinator->finish(CorrectionApplyResult::failed(u"No."_s, std::nullopt));
        QVERIFY(shows(f, u"suggestion.sendPeek"_s));
        QVERIFY(enabled(f, u"suggestion.fixAndSend"_s));
        // Keep editing leads to the review, not to the face of the failure that arrived under the
        // notice.
        click(f, u"suggestion.keepEditing"_s);
        QVERIFY(shows(f, u"suggestion.review"_s));
    }

    void resultTitlesAndDetails_data() {
        QTest::addColumn<int>("corrections");
        QTest::addColumn<QString>("title");
        QTest::addRow("one fix") << 1 << u"Squashed! ✨"_s;
        QTest::addRow("two fixes") << 2 << u"2 typos squashed! ✨"_s;
    }
    void resultTitlesAndDetails() {
        QFETCH(int, corrections);
        QFETCH(QString, title);
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        // Takes the first one or two corrections in store order: with 1 only c1 is applied and c2
        // remains, with 2 nothing remains.
        f.card->accept(f.store->corrections().mid(0, corrections), false);
        f.coordinator->finish(CorrectionApplyResult::applied(corrections));
        // The empty re-check matters for the one-fix row: with c2 still in the store the card
        // would wait to move on to it instead of staying on the result.
        f.recheck({});
        QCOMPARE(text(f, u"suggestion.outcome.title"_s), title);
        QCOMPARE(text(f, u"suggestion.outcome.detail"_s), u"Zeziz fixed it right in your text."_s);
        QCOMPARE(find(f, u"suggestion.mascot"_s)->property("pose").toString(), u"celebrate"_s);
        QVERIFY(shows(f, u"suggestion.undo"_s));
        // Undo is visible as soon as the result is, but stays disabled until the store says that
        // the correction can be undone.
        QVERIFY(!enabled(f, u"suggestion.undo"_s));
        f.store->setCanUndoCorrection(true);
        QVERIFY(enabled(f, u"suggestion.undo"_s));
        click(f, u"suggestion.undo"_s);
        QCOMPARE(f.coordinator->undos, 1);
        // Undo closes the card without reporting a close by the user, which is kept for the user
        // turning away from corrections they saw.
        QVERIFY(!f.visible());
        QVERIFY(f.closedByUser.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<std::optional<QString>>("copyText");
        QTest::addColumn<QString>("detail");
        const QString message = u"Zeziz couldn’t confirm the edit. Check your text before trying again."_s;
        // The copy text carries markup so that the pasteboard check below proves it is copied
        // character for character. With copy text, the detail gains a sentence that says what to
        // do with it.
        QTest::addRow("with copy text") << std::optional<QString>(u"I will <b>receive</b>"_s)
                                        << message + u" Copy the fix and paste it in yourself."_s;
        QTest::addRow("without") << std::optional<QString>() << message;
    }
    void failures() {
        QFETCH(std::optional<QString>, copyText);
        QFETCH(QString, detail);
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1});
        f.card->show();
        click(f, u"suggestion.accept"_s);
        f.coordinator->finish(CorrectionApplyResult::failed(
            u"Zeziz couldn’t confirm the edit. Check your text before trying again."_s, copyText));
        QCOMPARE(text(f, u"suggestion.outcome.title"_s), u"Zeziz couldn’t edit this field"_s);
        QCOMPARE(text(f, u"suggestion.outcome.detail"_s), detail);
        QCOMPARE(find(f, u"suggestion.outcome.detail"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        // The copy button exists for the user only when the failure brought a text to copy; the
        // close button is there in both cases.
        QCOMPARE(shows(f, u"suggestion.copyFix"_s), copyText.has_value());
        QVERIFY(shows(f, u"suggestion.close"_s));
        if (copyText) {
            QCOMPARE(text(f, u"suggestion.copyFix"_s), u"Copy fix"_s);
            click(f, u"suggestion.copyFix"_s);
            QCOMPARE(f.pasteboard.plainText(), *copyText);
            // The label confirms the copy in place, and the card stays open until it is closed.
            QCOMPARE(text(f, u"suggestion.copyFix"_s), u"Copied ✓"_s);
        }
        click(f, u"suggestion.close"_s);
        QVERIFY(!f.visible());
    }

    void pagerAndFixAllFromTwoCorrections_data() {
        QTest::addColumn<int>("count");
        QTest::addRow("one correction: no pager, no Fix all") << 1;
        QTest::addRow("two: 1 of 2") << 2;
    }
    void pagerAndFixAllFromTwoCorrections() {
        QFETCH(int, count);
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found(count == 1 ? QList<Correction>{f.c1} : QList<Correction>{f.c1, f.c2});
        f.card->show();
        QCOMPARE(shows(f, u"suggestion.pager"_s), count >= 2);
        QCOMPARE(shows(f, u"suggestion.fixAll"_s), count >= 2);
        if (count >= 2) {
            QCOMPARE(text(f, u"suggestion.pager"_s), u"1 of 2"_s);
            click(f, u"suggestion.next"_s);
            // Settling lets the store's change of selection reach the card before the pager is
            // read.
            f.settle();
            QCOMPARE(text(f, u"suggestion.pager"_s), u"2 of 2"_s);
            click(f, u"suggestion.next"_s); // wraps around
            f.settle();
            QCOMPARE(text(f, u"suggestion.pager"_s), u"1 of 2"_s);
            // Stepping back from the first correction wraps to the last, so both directions go
            // round: 1, 2, 1, then back to 2.
            click(f, u"suggestion.previous"_s);
            f.settle();
            QCOMPARE(text(f, u"suggestion.pager"_s), u"2 of 2"_s);
            click(f, u"suggestion.fixAll"_s);
            // Fix all takes every correction in store order, c1 first, even though the second one
            // is selected at this point.
            QCOMPARE(f.coordinator->applied, (QList<QList<Correction>>{{f.c1, f.c2}}));
        }
    }

    void onlySpellingOffersTheDictionary_data() {
        QTest::addColumn<CorrectionCategory>("category");
        QTest::addColumn<bool>("offered");
        QTest::addRow("spelling") << CorrectionCategory::spelling << true;
        QTest::addRow("grammar") << CorrectionCategory::grammar << false;
        QTest::addRow("word choice") << CorrectionCategory::wordChoice << false;
    }
    void onlySpellingOffersTheDictionary() {
        QFETCH(CorrectionCategory, category);
        QFETCH(bool, offered);
        CardEngine e;
        ReviewFixture f(e.engine());
        const Correction c = reviewCorrection(u"k"_s, 7, u"recieve"_s, u"receive"_s, category);
        f.found({c});
        f.card->show();
        QCOMPARE(shows(f, u"suggestion.addToDictionary"_s), offered);
        // Ignoring the rule is offered for all three categories; only the dictionary depends on
        // the correction being a spelling one.
        QVERIFY(shows(f, u"suggestion.ignoreRule"_s));
        if (offered) {
            click(f, u"suggestion.addToDictionary"_s);
            QCOMPARE(f.coordinator->added, QStringList{u"k"_s});
        }
        // The card is still on the same correction after the word was added, since the test's
        // coordinator records the request and the store is left as it was.
        click(f, u"suggestion.ignoreRule"_s);
        QCOMPARE(f.coordinator->ignored, QStringList{u"k"_s});
    }

    // Without the key tap ⌥ cannot reveal anything: the explanation shows at once and no key
    // caps are drawn; with it, the hint stands in until ⌥ is held.
    void keyCapsAndTheExplanation_data() {
        QTest::addColumn<bool>("keyTap");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<bool>("textShown");
        QTest::addColumn<bool>("hintShown");
        QTest::addRow("key tap off") << false << false << u"Spelled with ie."_s << true << false;
        QTest::addRow("key tap on, ⌥ up") << true << false << u"Spelled with ie."_s << false << true;
        QTest::addRow("key tap on, ⌥ held") << true << true << u"Spelled with ie."_s << true << false;
        // With no explanation there is nothing to reveal, so the hint must be absent as well. In
        // the other rows exactly one of text and hint shows: the text when the key tap is off or ⌥
        // is held, otherwise the hint.
        QTest::addRow("no explanation") << true << false << QString() << false << false;
    }
    void keyCapsAndTheExplanation() {
        QFETCH(bool, keyTap);
        QFETCH(bool, revealed);
        QFETCH(QString, explanation);
        QFETCH(bool, textShown);
        QFETCH(bool, hintShown);
        CardEngine e;
        ReviewFixture f(e.engine());
        Correction c1 = f.c1;
        c1.explanation = explanation;
        f.store->setKeyTapActive(keyTap);
        f.store->setExplanationRevealed(revealed);
        // Two corrections are needed for the pager to appear, and with it the pager's key caps.
        f.found({c1, f.c2});
        f.card->show();
        QCOMPARE(shows(f, u"suggestion.explanation"_s), textShown);
        QCOMPARE(shows(f, u"suggestion.explanationHint"_s), hintShown);
        QCOMPARE(shows(f, u"suggestion.acceptKeys"_s), keyTap);
        QCOMPARE(shows(f, u"suggestion.dismissKeys"_s), keyTap);
        QCOMPARE(shows(f, u"suggestion.pagerKeys"_s), keyTap);
    }

    // Only what applies a correction waits for a running apply.
    void disabledWhileAnApplyRuns() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        // Sets the flag on the store directly instead of accepting a correction, so that the card
        // keeps its review face and the buttons can be looked at while an apply counts as running.
        f.store->setApplicationInProgress(true);
        for (const QString &name : {u"suggestion.applyPreview"_s, u"suggestion.accept"_s, u"suggestion.fixAll"_s}) {
            QVERIFY2(!enabled(f, name), qPrintable(name));
        }
        for (const QString &name : {u"suggestion.dismiss"_s, u"suggestion.rewrite"_s, u"suggestion.ignoreRule"_s,
                                    u"suggestion.addToDictionary"_s, u"suggestion.previous"_s, u"suggestion.next"_s}) {
            QVERIFY2(enabled(f, name), qPrintable(name));
        }
        f.store->setApplicationInProgress(false);
        // The preview applies the selected correction alone, just as the accept button does.
        click(f, u"suggestion.applyPreview"_s);
        QCOMPARE(f.coordinator->applied, (QList<QList<Correction>>{{f.c1}}));
    }

    void theUnavailableReasonIsAWarningLine() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1});
        f.card->show();
        QVERIFY(!shows(f, u"suggestion.unavailableReason"_s));
        f.store->setCorrectionApplicationUnavailableReason(u"This field is <i>read-only</i>."_s);
        QVERIFY(shows(f, u"suggestion.unavailableReason"_s));
        QCOMPARE(text(f, u"suggestion.unavailableReason.text"_s), u"This field is <i>read-only</i>."_s);
        // The reason warns but does not block: accept stays enabled while the line shows.
        QVERIFY(enabled(f, u"suggestion.accept"_s));
    }

    // The first variant of the further-actions row that fits is shown; the other labels never shorten.
    void theActionsRowShortensToFit_data() {
        QTest::addColumn<QString>("room"); // "full", "just under full", "just under brief"
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QString>("rewrite");
        QTest::addColumn<QString>("dictionary");
        QTest::addRow("room for full") << u"full"_s << u"full"_s << u"Rewrite"_s << u"Add to dictionary"_s;
        // The variants give up text in steps: brief shortens only the dictionary label, and
        // minimal also drops the word from the rewrite button.
        QTest::addRow("just under full") << u"underFull"_s << u"brief"_s << u"Rewrite"_s << u"Add word"_s;
        QTest::addRow("just under brief") << u"underBrief"_s << u"minimal"_s << QString() << u"Add word"_s;
    }
    void theActionsRowShortensToFit() {
        QFETCH(QString, room);
        QFETCH(QString, labels);
        QFETCH(QString, rewrite);
        QFETCH(QString, dictionary);
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        QQuickItem *card = cardRoot(f);
        // The measuring items give the width each variant needs whichever one is on show, so the
        // test follows the font in use instead of fixed numbers.
        const qreal full = find(f, u"suggestion.measure.full"_s)->implicitWidth();
        const qreal brief = find(f, u"suggestion.measure.brief"_s)->implicitWidth();
        QVERIFY(brief < full);
        // One unit less than a variant needs is enough to rule it out: full - 1 must give brief,
        // and brief - 1 must give minimal.
        const qreal width = room == u"full"_s ? full : room == u"underFull"_s ? full - 1 : brief - 1;
        card->setProperty("actionsWidth", width);
        (void)f.card->panel()->grabWindow(); // rows are laid out when the frame is polished
        QCOMPARE(card->property("actionLabels").toString(), labels);
        QCOMPARE(find(f, u"suggestion.rewrite"_s)->property("label").toString(), rewrite);
        QCOMPARE(find(f, u"suggestion.addToDictionary"_s)->property("label").toString(), dictionary);
        QCOMPARE(find(f, u"suggestion.fixAll"_s)->property("label").toString(), u"Fix all 2"_s);
        QCOMPARE(find(f, u"suggestion.ignoreRule"_s)->property("label").toString(), u"Always ignore"_s);
        // The row really shown has to fit as well, not just the measured variant it was chosen by.
        QVERIFY(find(f, u"suggestion.actions"_s)->implicitWidth() <= width);
    }

    void twoAppliedOutcomesBurstTwice() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        QCOMPARE(cardRoot(f)->property("confetti").toInt(), 0);
        f.card->accept({f.c1}, false);
        // The view counts applied outcomes, and the confetti item bursts when its trigger changes.
        // A plain yes or no would not change on a second success in a row, so the count has to
        // reach 2 below.
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        f.recheck({});
        QCOMPARE(cardRoot(f)->property("confetti").toInt(), 1);
        QCOMPARE(find(f, u"suggestion.confetti"_s)->property("trigger").toInt(), 1);
        // Presented again over the applied face, then "Fix all" lands too.
        f.coordinator->session = reviewSession(u"I will receive teh parcel"_s);
        // Both spellings of the fixed word have seven letters, so the text after it keeps its
        // offsets and c2 can be used unchanged with the new session text.
        f.found({f.c2});
        f.card->show();
        f.card->fixAll();
        f.coordinator->finish(CorrectionApplyResult::applied(1));
        f.recheck({});
        QCOMPARE(cardRoot(f)->property("confetti").toInt(), 2);
    }

    // The field's text is escaped into the sentence's markup: it shows, it is not obeyed.
    void theSentenceEscapesTheFieldsText() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.coordinator->session = reviewSession(u"say <b>hi</b> & recieve"_s);
        // The word starts at unit 16: "say " takes 4, "<b>hi</b>" 9 and " & " 3. The position
        // counts the raw text, before any escaping.
        const Correction c = reviewCorrection(u"m"_s, 16, u"recieve"_s, u"receive"_s);
        f.found({c});
        f.card->show();
        QVERIFY(shows(f, u"suggestion.sentence"_s));
        QVERIFY(!shows(f, u"suggestion.changeLabel"_s));
        const QString html = text(f, u"suggestion.sentence"_s);
        QVERIFY2(html.contains(u"&lt;b&gt;hi&lt;/b&gt; &amp;"_s), qPrintable(html));
        // Looks for the tag together with the field's own word, since the sentence is markup and
        // may hold tags of the card's making.
        QVERIFY(!html.contains(u"<b>hi"_s));
        // The text moved: the change label stands in.
        f.coordinator->session = reviewSession(u"say it"_s);
        // The session text is now 6 units long and the correction still starts at 16, so no
        // sentence can be built around it.
        f.found({c});
        f.card->show();
        QVERIFY(!shows(f, u"suggestion.sentence"_s));
        QVERIFY(shows(f, u"suggestion.changeLabel"_s));
    }

    void theAddWordQuestionShowsTheWordAsPlainText() {
        CardEngine e;
        ReviewFixture f(e.engine());
        // The word holds markup and a curly apostrophe but no space, since a phrase would not
        // raise the question.
        const Correction word = reviewCorrection(u"w"_s, 7, u"<i>x’s</i>"_s, u"y"_s);
        f.found({word, f.c2});
        f.card->show();
        f.card->dismiss(word);
        // The second skip of the same spelling raises the question; c2 is in the store so that a
        // review is left to return to after the answer.
        f.card->dismiss(word);
        QVERIFY(shows(f, u"suggestion.addWordPrompt"_s));
        QCOMPARE(find(f, u"suggestion.mascot"_s)->property("pose").toString(), u"think"_s);
        QQuickItem *question = find(f, u"suggestion.addWord.question"_s);
        QCOMPARE(question->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(question->property("text").toString(), u"Add “<i>x’s</i>” to your words?"_s);
        click(f, u"suggestion.notNow"_s);
        QCOMPARE(f.card->prompt(), std::nullopt);
        QVERIFY(shows(f, u"suggestion.review"_s));
    }

    // The mascot takes no clicks: a click where it overlaps the card reaches the card.
    void theMascotTakesNoClicks() {
        CardEngine e;
        ReviewFixture f(e.engine());
        f.found({f.c1});
        f.card->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.card->panel()));
        QQuickItem *mascot = find(f, u"suggestion.mascot"_s);
        // A disabled item receives no pointer events, so they go on to whatever lies beneath it.
        QVERIFY(!mascot->isEnabled());
        QCOMPARE(mascot->y(), 0.0);
        // The mascot's right edge sits 34 units inside the card's: on a card 392 wide it ends at
        // 358.
        QCOMPARE(mascot->x() + mascot->width(), cardRoot(f)->width() - 16 - 18);
    }
};

// The class with Q_OBJECT lives in this source file, so its generated moc code has to be included
// after the class definition, as below.
DZ_TEST_GUI_MAIN(ReviewCardViewTest)
#include "tst_review_card_view.moc"
