// The review card's view hosted in its panel, offscreen: the face follows the controller
// (outcome over prompt over review), the buttons reach the controller, the field's words are
// plain text, and the card reports its size to the panel.
#include "ReviewTestSupport.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;

namespace {

QQuickItem *find(const ReviewFixture &f, const QString &name) {
    SuggestionPanel *panel = f.card->panel();
    return panel ? panel->contentItem()->findChild<QQuickItem *>(name) : nullptr;
}

bool shows(const ReviewFixture &f, const QString &name) {
    QQuickItem *item = find(f, name);
    return item && item->isVisible();
}

void click(const ReviewFixture &f, const QString &name) {
    QQuickItem *button = find(f, name);
    QVERIFY2(button, qPrintable(name));
    QMetaObject::invokeMethod(button, "clicked");
}

} // namespace

class ReviewCardViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFaceFollowsTheController() {
        KitEngine kit;
        ReviewFixture f(&kit.engine());
        f.found({f.c1, f.c2});
        f.card->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.card->panel()));
        QVERIFY(shows(f, u"suggestion.review"_s));
        QVERIFY(!shows(f, u"suggestion.outcome"_s));
        QCOMPARE(f.card->panel()->appKitFrame().size(), find(f, u"suggestion.card"_s)->size());
        saveGallery(u"review"_s, u"SuggestionCard"_s, u"review-skeleton"_s, f.card->panel()->grabWindow());

        click(f, u"suggestion.accept"_s);
        QCOMPARE(f.coordinator->applied, (QList<QList<Correction>>{{f.c1}}));
        QVERIFY(shows(f, u"suggestion.outcome"_s));
        QVERIFY(!shows(f, u"suggestion.review"_s));
        QCOMPARE(find(f, u"suggestion.outcome.message"_s)->property("text").toString(), u"Squashing…"_s);

        // Outcome over prompt: the notice replaces the result, then the review returns.
        f.coordinator->finish(CorrectionApplyResult::failed(u"No <b>way</b>."_s, u"copy"_s));
        QCOMPARE(find(f, u"suggestion.outcome.message"_s)->property("text").toString(), u"No <b>way</b>."_s);
        QVERIFY(shows(f, u"suggestion.copyFix"_s));
        click(f, u"suggestion.copyFix"_s);
        QCOMPARE(f.pasteboard.plainText(), u"copy"_s);
        QCOMPARE(find(f, u"suggestion.copyFix"_s)->property("text").toString(), u"Copied ✓"_s);
    }

    void pagerAndFixAllFromTwoCorrections_data() {
        QTest::addColumn<int>("count");
        QTest::addRow("one correction: no pager, no Fix all") << 1;
        QTest::addRow("two: 1 of 2") << 2;
    }
    void pagerAndFixAllFromTwoCorrections() {
        QFETCH(int, count);
        KitEngine kit;
        ReviewFixture f(&kit.engine());
        f.found(count == 1 ? QList<Correction>{f.c1} : QList<Correction>{f.c1, f.c2});
        f.card->show();
        QCOMPARE(shows(f, u"suggestion.pager"_s), count >= 2);
        QCOMPARE(shows(f, u"suggestion.fixAll"_s), count >= 2);
        if (count >= 2) {
            QCOMPARE(find(f, u"suggestion.pager"_s)->property("text").toString(), u"1 of 2"_s);
            f.store->selectNext();
            f.settle();
            QCOMPARE(find(f, u"suggestion.pager"_s)->property("text").toString(), u"2 of 2"_s);
        }
    }

    // The field's text is escaped into the sentence's markup: it shows, it is not obeyed.
    void theSentenceEscapesTheFieldsText() {
        KitEngine kit;
        ReviewFixture f(&kit.engine());
        f.coordinator->session = reviewSession(u"say <b>hi</b> & recieve"_s);
        const Correction c = reviewCorrection(u"m"_s, 16, u"recieve"_s, u"receive"_s);
        f.found({c});
        f.card->show();
        QVERIFY(shows(f, u"suggestion.applyPreview"_s));
        const QString html = find(f, u"suggestion.applyPreview"_s)->property("text").toString();
        QVERIFY2(html.contains(u"&lt;b&gt;hi&lt;/b&gt; &amp;"_s), qPrintable(html));
        QVERIFY(!html.contains(u"<b>hi"_s));
        saveGallery(u"review"_s, u"SuggestionCard"_s, u"review-sentence"_s, f.card->panel()->grabWindow());
    }

    void theAddWordQuestionShowsTheWordAsPlainText() {
        KitEngine kit;
        ReviewFixture f(&kit.engine());
        const Correction word = reviewCorrection(u"w"_s, 7, u"<i>x</i>"_s, u"y"_s);
        f.found({word, f.c2});
        f.card->show();
        f.card->dismiss(word);
        f.card->dismiss(word);
        QVERIFY(shows(f, u"suggestion.addWord"_s));
        QQuickItem *question = find(f, u"suggestion.addWord.question"_s);
        QCOMPARE(question->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(question->property("text").toString().contains(u"<i>x</i>"_s));
        click(f, u"suggestion.notNow"_s);
        QCOMPARE(f.card->prompt(), std::nullopt);
        QVERIFY(shows(f, u"suggestion.review"_s));
    }
};

DZ_TEST_GUI_MAIN(ReviewCardViewTest)
#include "tst_review_card_view.moc"
