// test-needs: peer
// The rewrite card as it is drawn, for visual review: build/gallery/rewrite/RewriteCard-<state>.png,
// one picture per phase and message, with and without a tone-pad adjustment, a short and a
// scrolling result, "Copied ✓", and the languages in a French interface. Each picture is checked
// to be the card's width and to hold the card's colour.
#include "Features/rewrite/RewriteTestSupport.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = RewritePanelController::Phase::Kind;
using Step = std::function<void(RewriteFixture &)>;

// Draws the rewrite card in a given phase and keeps the picture. Each row of card_data() carries a
// field text and a step, a function that card() runs on a fixture of its own to bring the card to
// the phase. The steps script the peer's answers before the request that uses them, and change
// field, focus or credentials at the moment the phase depends on. A failed QVERIFY returns just
// from the function it stands in, here or in a step, so card() asks afterwards whether the test
// has failed. frenchInterface() stands apart because it changes the process-wide default locale.
void result(RewriteFixture &r, const QString &text, RewriteChoice choice = {}) {
    QVERIFY(r.resultOf(text, choice));
}

// The sentence with its closing space is 100 characters, so 14 rounds give 1400.
QString longText() {
    QString text;
    for (int i = 0; i < 14; ++i) {
        text += u"Thanks for the quick reply. I will send the signed copy by Friday, and we can talk it through then. "_s;
    }
    return text;
}

} // namespace

// Lets a test-data column hold the function type. The macro belongs at global scope, so it stands
// after the namespace has closed.
Q_DECLARE_METATYPE(Step)

class RewriteGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The lambdas are just stored here and run later in card(). The row's tag becomes the
    // picture's name, so renaming a row renames its file.
    void card_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<Step>("step");
        const QString field = u"Helo wrld, I wil send it tomorow."_s;
        const Step open = [](RewriteFixture &r) { QVERIFY(r.open()); };
        QTest::addRow("choosing") << field << open;
        QTest::addRow("choosing-adjusted") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            // The adjustment is made through a real result first; going back to the choices
            // afterwards leaves the card choosing with that adjustment behind it.
            result(r, u"Hello world, I shall send it tomorrow."_s,
                   {WritingAction::adjust, std::nullopt, WritingAdjustment{1, -0.5}});
            r.card->backToChoices();
        });
        QTest::addRow("selected") << field << Step([](RewriteFixture &r) {
            // The text stays the same and just the selection changes: 0 to 10 covers "Helo wrld,".
            // It is set and drained before the card opens, so that the card finds the selection in
            // place.
            r.f.desktop->userEdit(r.f.field, r.f.text(), UTF16Range{0, 10});
            r.f.drain();
            QVERIFY(r.open());
        });
        QTest::addRow("languages") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            r.card->showLanguages();
        });
        QTest::addRow("loading") << field << Step([](RewriteFixture &r) {
            // The peer stalls before it sends headers, so the request gets no answer and the card
            // is still loading when it is drawn.
            QVERIFY(r.script({QJsonObject{{u"stall"_s, u"beforeHeaders"_s}}}));
            QVERIFY(r.open());
            r.card->rewrite({WritingAction::confident, std::nullopt, std::nullopt});
        });
        QTest::addRow("result-short") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
        });
        QTest::addRow("result-scrolling") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            // The answer is English although French is chosen; what counts here is a text long
            // enough to scroll.
            result(r, longText(), {WritingAction::translate, WritingLanguage::french, std::nullopt});
        });
        QTest::addRow("result-copied") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
            r.card->copy();
        });
        QTest::addRow("applying") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
            // The hold must come before replace(), or the edit could be through before the picture
            // is taken. card() releases it after the checks.
            r.f.hold();
            r.card->replace();
        });
        QTest::addRow("applied") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
            r.card->replace();
            QVERIFY(r.stepUntilPhase(Kind::applied));
        });
        QTest::addRow("message-no-field") << field << Step([](RewriteFixture &r) {
            // Focus moves to the window itself, which leaves no text field focused. The card is
            // then shown directly instead of through the open() helper.
            r.f.desktop->setFocusedElement(r.f.window);
            r.f.runFor(1s);
            r.card->show();
            r.f.drain();
        });
        // The field holds three spaces, so there is text but nothing to rewrite.
        QTest::addRow("message-nothing") << u"   "_s << Step([](RewriteFixture &r) {
            r.card->show();
            r.f.drain();
        });
        QTest::addRow("message-keep") << field << Step([](RewriteFixture &r) {
            // The peer answers with exactly the field's own text, so there is no change to offer
            // and the card ends in a message instead of a result.
            QVERIFY(r.script(QJsonArray{writingAnswer(r.f.text())}));
            QVERIFY(r.open());
            r.card->rewrite({});
            QVERIFY(r.waitForPhase(Kind::message));
        });
        QTest::addRow("message-sign-in") << field << Step([](RewriteFixture &r) {
            // The stored credentials are removed before the card opens, so the rewrite starts
            // without a sign-in.
            r.f.credentials->stored = std::nullopt;
            QVERIFY(r.open());
            r.card->rewrite({});
            QVERIFY(r.waitForPhase(Kind::message));
        });
        QTest::addRow("message-connection") << field << Step([](RewriteFixture &r) {
            // The peer drops the connection before answering.
            QVERIFY(r.script(QJsonArray{QJsonObject{{u"drop"_s, u"before"_s}}}));
            QVERIFY(r.open());
            r.card->rewrite({});
            QVERIFY(r.waitForPhase(Kind::message));
        });
        QTest::addRow("message-edit-failed") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
            // The field changes between result and replacement, so the text the result was made
            // from is gone when replace() looks for it.
            r.f.setText(u"Something else entirely."_s);
            r.card->replace();
            QVERIFY(r.stepUntilPhase(Kind::message));
        });
        QTest::addRow("message-edit-failed-copied") << field << Step([](RewriteFixture &r) {
            QVERIFY(r.open());
            result(r, u"Hello world, I will send it tomorrow."_s);
            r.f.setText(u"Something else entirely."_s);
            r.card->replace();
            QVERIFY(r.stepUntilPhase(Kind::message));
            // Copying comes after the failure, so the picture shows the message with its text
            // copied.
            r.card->copy();
        });
    }
    void card() {
        QFETCH(QString, field);
        QFETCH(Step, step);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        KitEngine kit;
        RewriteFixture r(*peer, field, &kit.engine());
        step(r);
        // A QVERIFY that failed inside the step has ended just the step, so without this check the
        // card would be drawn in the wrong phase.
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(r.card->panel());
        QVERIFY(QTest::qWaitForWindowExposed(r.card->panel()));
        QTest::qWait(400); // the mascot's change of pose
        const QImage image = r.card->panel()->grabWindow();
        saveGallery(u"rewrite"_s, u"RewriteCard"_s, QString::fromLatin1(QTest::currentDataTag()), image);
        // Width in logical units, whatever the screen's scale: 880 pixels at a ratio of 2 give
        // 440.
        QCOMPARE(image.width() / image.devicePixelRatio(), 440.0);
        // A picture that lost its drawing is one colour.
        QSet<QRgb> colours;
        // Every fourth pixel in both directions is enough: 440 by 300 pixels give 110 × 75 = 8250
        // samples.
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
        // Comparing with a QByteArray compares the characters; two plain char pointers would
        // compare addresses.
        if (QTest::currentDataTag() == QByteArray("applying")) {
            r.f.release();
        }
    }

    void frenchInterface() {
        // A default-constructed QLocale is the current default, kept here to be set again at the
        // end. The French default is in place before the engine and the card are built.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        {
            // The inner block ends the life of fixture and engine before the default locale is
            // changed back.
            KitEngine kit;
            RewriteFixture r(*peer, u"Helo wrld."_s, &kit.engine());
            QVERIFY(r.open());
            r.card->showLanguages();
            QVERIFY(QTest::qWaitForWindowExposed(r.card->panel()));
            // value() gives an empty string for an index past the end, so a list that is too short
            // fails the comparison instead of asserting.
            QCOMPARE(r.card->languageTitles().value(0), u"Anglais"_s);
            QCOMPARE(r.card->languageTitles().value(4), u"Allemand"_s);
            saveGallery(u"rewrite"_s, u"RewriteCard"_s, u"languages-french"_s, r.card->panel()->grabWindow());
            QVERIFY(r.script(QJsonArray{writingAnswer(u"Bonjour le monde."_s)}));
            // Index 4 is the entry checked above as "Allemand", and that name returns in the
            // choice's title below.
            r.card->rewriteLanguage(4);
            QVERIFY(r.waitForPhase(Kind::result));
            QCOMPARE(r.card->choiceTitle(), u"Translate to Allemand"_s);
            saveGallery(u"rewrite"_s, u"RewriteCard"_s, u"result-french"_s, r.card->panel()->grabWindow());
        }
        QLocale::setDefault(before);
    }
};

DZ_TEST_GUI_MAIN(RewriteGalleryTest)
#include "tst_rewrite_gallery.moc"
