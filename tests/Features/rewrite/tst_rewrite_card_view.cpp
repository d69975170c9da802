// test-needs: peer
// The rewrite card's view hosted in its panel, offscreen, over the real controller: Translate and
// Back never send a request, the tone pad's release sends one at once, the subtitle and the
// width hold in every phase, the service's text is plain text, and Undo and Copy reach the
// controller.
#include "Features/rewrite/RewriteTestSupport.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = RewritePanelController::Phase::Kind;

// Null when the card has no panel yet or no item bears the name. shows(), textOf() and click()
// handle that, while a direct find(...)->height() in a test relies on the item being there.
QQuickItem *find(const RewriteFixture &r, const QString &name) {
    SuggestionPanel *panel = r.card->panel();
    return panel ? findItem(panel->contentItem(), name) : nullptr;
}

// isVisible() is the effective visibility in Qt Quick, so an item whose own flag is set still
// counts as not shown when a parent is hidden.
bool shows(const RewriteFixture &r, const QString &name) {
    QQuickItem *item = find(r, name);
    return item && item->isVisible();
}

// Emits the item's clicked signal by name and sends no mouse event, so neither the item's position
// nor its enabled state plays a part. A failed QVERIFY2 returns from this helper only, and the
// calling test runs on although it is already marked as failed.
void click(const RewriteFixture &r, const QString &name) {
    QQuickItem *button = find(r, name);
    QVERIFY2(button, qPrintable(name));
    QVERIFY2(button->isVisible(), qPrintable(name));
    QMetaObject::invokeMethod(button, "clicked");
}

// The marker keeps an absent item apart from one whose text is empty, and it shows up in the
// QCOMPARE failure message.
QString textOf(const RewriteFixture &r, const QString &name) {
    QQuickItem *item = find(r, name);
    return item ? item->property("text").toString() : u"<missing>"_s;
}

} // namespace

// Each test builds its own peer, engine and fixture. The KitEngine is declared before the fixture,
// so it is destroyed after the card that was given its engine.
class RewriteCardViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void translateAndBackSendNothing() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        QVERIFY(r.open());
        QVERIFY(QTest::qWaitForWindowExposed(r.card->panel()));
        QVERIFY(shows(r, u"rewrite.choices"_s));
        for (const QString &action : {u"improve"_s, u"rephrase"_s, u"confident"_s, u"translate"_s}) {
            QVERIFY2(shows(r, u"rewrite.action."_s + action), qPrintable(action));
        }
        QCOMPARE(textOf(r, u"rewrite.action.improve"_s), u"Improve it"_s);
        click(r, u"rewrite.action.translate"_s);
        QVERIFY(shows(r, u"rewrite.languages"_s));
        QVERIFY(!shows(r, u"rewrite.choices"_s));
        // Pins entry 1 to French, because the translation further down picks its language by that
        // same number.
        QCOMPARE(textOf(r, u"rewrite.language.1"_s), u"French"_s);
        click(r, u"rewrite.language.back"_s);
        QCOMPARE(r.card->phase().kind, Kind::choosing);
        // Work the two clicks may have queued has to run before the journal is counted.
        r.f.drain();
        QCOMPARE(r.requests().size(), 0);

        // A language sends a translation into it.
        QVERIFY(r.script(QJsonArray{writingAnswer(u"Bonjour le monde."_s)}));
        r.card->showLanguages();
        click(r, u"rewrite.language.1"_s);
        QVERIFY(r.waitForPhase(Kind::result));
        // first() is this translation, since the journal was still empty after Back.
        QCOMPARE(r.requests().first().value(u"targetLanguage"_s).toString(), u"French"_s);
        QCOMPARE(textOf(r, u"rewrite.resultTitle"_s), u"TRANSLATE TO FRENCH"_s);
    }

    void tonePadReleaseSendsAtOnce() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        // The answer is scripted before the card opens because the release below sends its request
        // at once.
        QVERIFY(r.script(QJsonArray{writingAnswer(u"Hello there, world."_s)}));
        QVERIFY(r.open());
        QQuickItem *pad = find(r, u"rewrite.tonePad"_s);
        QVERIFY(pad);
        QCOMPARE(pad->size(), QSizeF(168, 168));
        // Formality goes first and length second, as the request's adjustment shows. invokeMethod
        // returns false if the pad has no release taking two doubles, so a changed signature fails
        // here.
        QVERIFY(QMetaObject::invokeMethod(pad, "release", Q_ARG(double, -0.5), Q_ARG(double, 1.0)));
        // No drain or wait comes before this check, so the release alone must have started the
        // request.
        QCOMPARE(r.card->phase().kind, Kind::loading);
        QVERIFY(r.waitForPhase(Kind::result));
        const QJsonObject adjustment = r.requests().first().value(u"adjustment"_s).toObject();
        QCOMPARE(adjustment.value(u"formality"_s).toDouble(), -0.5);
        QCOMPARE(adjustment.value(u"length"_s).toDouble(), 1.0);
        // Back at the choices, the pad shows the last adjustment.
        r.card->backToChoices();
        // Reads through the pointer found before the request, so the pad item must live on through
        // the loading and result phases.
        const QVariantMap selected = pad->property("selected").toMap();
        QCOMPARE(selected.value(u"formality"_s).toDouble(), -0.5);
    }

    void subtitleAndWidthInEveryPhase_data() {
        QTest::addColumn<bool>("selection");
        QTest::addRow("selected text") << true;
        QTest::addRow("whole text") << false;
    }
    void subtitleAndWidthInEveryPhase() {
        QFETCH(bool, selection);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        if (selection) {
            // Keeps the text and selects units 0 to 4, "Helo". It has to happen before open(),
            // when the card picks its target.
            r.f.desktop->userEdit(r.f.field, r.f.text(), UTF16Range{0, 4});
            r.f.drain();
        }
        QVERIFY(r.script({writingAnswer(u"Hello"_s)}));
        QVERIFY(r.open());
        const QString expected = selection ? u"Selected text"_s : u"Whole text"_s;
        // The name of the phase is the failure message. A failed check leaves only the lambda, so
        // the test goes on to the next phase.
        const auto check = [&](const char *where) {
            QVERIFY2(textOf(r, u"rewrite.subtitle"_s) == expected, where);
            QVERIFY2(find(r, u"rewrite.card"_s)->width() == 440, where);
            QVERIFY2(r.card->panel()->appKitFrame().width() == 440, where);
        };
        check("choosing");
        r.card->showLanguages();
        check("languages");
        r.card->rewrite({WritingAction::improve, std::nullopt, std::nullopt});
        // Loading can be checked without a race: the loop has not turned since rewrite(), so no
        // answer can have arrived.
        check("loading");
        QVERIFY(shows(r, u"rewrite.progress"_s));
        QVERIFY(r.waitForPhase(Kind::result));
        check("result");
        r.card->replace();
        // The clock has not moved since replace(), so the card is still applying. stepUntilPhase
        // then moves the clock so that the write can finish.
        check("applying");
        QVERIFY(r.stepUntilPhase(Kind::applied));
        check("applied");
        QVERIFY(shows(r, u"rewrite.applied"_s));
    }

    void serviceTextIsPlainText() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        QVERIFY(r.open());
        // Read as rich text this would show as "Hello & world" with formatting; as plain text the
        // tags and the entity stay visible.
        const QString markup = u"<b>Hello</b> &amp; <i>world</i>"_s;
        QVERIFY(r.resultOf(markup));
        QQuickItem *preview = find(r, u"rewrite.preview"_s);
        QVERIFY(preview);
        QCOMPARE(preview->property("text").toString(), markup);
        QCOMPARE(preview->property("textFormat").toInt(), 0); // TextEdit.PlainText
        QCOMPARE(preview->property("readOnly").toBool(), true);
        QCOMPARE(preview->property("selectByMouse").toBool(), true);
        QCOMPARE(find(r, u"rewrite.resultTitle"_s)->property("textFormat").toInt(), 0);

        click(r, u"rewrite.copy"_s);
        // The pasteboard gets the service's text unchanged, tags and entity included.
        QCOMPARE(r.pasteboard.plainText(), std::optional(markup));
        QCOMPARE(textOf(r, u"rewrite.copy"_s), u"Copied ✓"_s);
        click(r, u"rewrite.more"_s);
        QCOMPARE(r.card->phase().kind, Kind::choosing);
    }

    void longResultScrollsAt220() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        // Kept as a number, because the same item is measured again with the long text.
        const qreal shortHeight = find(r, u"rewrite.scroll"_s)->height();
        QVERIFY(shortHeight < 60);
        QVERIFY(!shows(r, u"rewrite.scrollIndicator"_s));
        QString longText;
        // 44 characters 40 times make 1760, far more than fits in 220. The text ends in a space,
        // so resultOf also requires that the replacement is not trimmed.
        for (int i = 0; i < 40; ++i) {
            longText += u"Hello world, this is a rather long rewrite. "_s;
        }
        // Starts from the result phase. If rewrite() did not leave it at once, the wait would end
        // on the old result and the text comparison would fail.
        QVERIFY(r.resultOf(longText));
        QCOMPARE(find(r, u"rewrite.scroll"_s)->height(), 220.0);
        QVERIFY(shows(r, u"rewrite.scrollIndicator"_s));
    }

    void messageButtonsAndUndo() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        // Changes the field after the card read it. The length stays at 10, so only comparing the
        // content can tell that the text is no longer the expected one.
        r.f.setText(u"Helo wrld!"_s);
        click(r, u"rewrite.replace"_s);
        QVERIFY(r.stepUntilPhase(Kind::message));
        QVERIFY(!shows(r, u"rewrite.messageRetry"_s));
        QVERIFY(shows(r, u"rewrite.copyRewrite"_s));
        QVERIFY(shows(r, u"rewrite.close"_s));
        click(r, u"rewrite.copyRewrite"_s);
        QCOMPARE(textOf(r, u"rewrite.copyRewrite"_s), u"Copied ✓"_s);
        click(r, u"rewrite.close"_s);
        QVERIFY(!r.card->isVisible());

        // Puts the starting text back, so the second half replaces and undoes from a known state.
        // open() then reads the field anew.
        r.f.setText(u"Helo wrld."_s);
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        click(r, u"rewrite.replace"_s);
        QVERIFY(r.stepUntilPhase(Kind::applied));
        QVERIFY(find(r, u"rewrite.undo"_s)->isEnabled());
        click(r, u"rewrite.undo"_s);
        QVERIFY(!r.card->isVisible());
        // The card closes at once, but the undo's edit needs the clock to move before the field
        // can be compared.
        r.f.runFor(1s);
        QCOMPARE(r.f.text(), u"Helo wrld."_s);
    }
};

DZ_TEST_GUI_MAIN(RewriteCardViewTest)
#include "tst_rewrite_card_view.moc"
