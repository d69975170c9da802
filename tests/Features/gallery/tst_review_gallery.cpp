// The review card as it is drawn, for visual review: build/gallery/review/card-<state>.png.
// Every face (review with one and five corrections, the explanation hidden and revealed, the
// unavailable reason, each variant of the further-actions row; the add-word question, the send
// guard's notice; applying, applied once and three times, failed with and without a copy text,
// copied), light, dark and serious. A picture whose card lost its colour fails.
#include "../review/ReviewTestSupport.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "Features/Common/CorrectionViews.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>

using namespace dz;
using namespace dz::test;

namespace {

// Builds one review card per data row, drives it into the row's state, saves a picture and
// compares one pixel with the theme's card colour. The card() slot sets up store and session
// before the corrections arrive, shows the panel, then replays the calls that lead to the state:
// accept, finish, dismiss or a property set on the root item. Items are looked up by object name
// below the panel's content item, so these names tie the test to the QML. Fixture and engine are
// built anew for each row, so no state carries over.
QQuickItem *find(const ReviewFixture &f, const QString &name) {
    return f.card->panel()->contentItem()->findChild<QQuickItem *>(name);
}

// Takes the correction by value, so the caller's object stays as it was and the changed copy is
// returned.
Correction explained(Correction c, const QString &why) {
    c.explanation = why;
    return c;
}

} // namespace

class ReviewGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { registerCorrectionViews(); }

    void card_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("look"); // light, dark, serious
        const QStringList states{u"review-1"_s,          u"review-5"_s,         u"review-hint"_s,
                                 u"review-revealed"_s,   u"review-unavailable"_s, u"review-brief"_s,
                                 u"review-minimal"_s,    u"review-change-label"_s, u"add-word"_s,
                                 u"send-guard"_s,        u"applying"_s,         u"applied-1"_s,
                                 u"applied-3"_s,         u"failed-copy"_s,      u"failed"_s,
                                 u"copied"_s};
        // 16 states in two looks give 32 rows, and the two serious rows below bring the total to
        // 34.
        for (const QString &state : states) {
            for (const QString &look : {u"light"_s, u"dark"_s}) {
                QTest::addRow("%s-%s", qPrintable(state), qPrintable(look)) << state << look;
            }
        }
        for (const QString &state : {u"review-5"_s, u"applied-3"_s}) {
            QTest::addRow("%s-serious", qPrintable(state)) << state << u"serious"_s;
        }
    }
    void card() {
        QFETCH(QString, state);
        QFETCH(QString, look);
        KitEngine kit;
        // A serious row is drawn light, since just "dark" turns the dark appearance on.
        kit.appearance().setDark(look == u"dark"_s);
        ReviewFixture f(&kit.engine());
        f.coordinator->session = reviewSession(u"We will definately recieve teh the parcel tomorow, said the courier."_s);
        const QList<Correction> five{
            explained(reviewCorrection(u"a"_s, 8, u"definately"_s, u"definitely"_s),
                      u"“Definitely” is spelled with an i before the t."_s),
            reviewCorrection(u"b"_s, 19, u"recieve"_s, u"receive"_s),
            reviewCorrection(u"c"_s, 27, u"teh the"_s, u"the"_s, CorrectionCategory::grammar),
            reviewCorrection(u"d"_s, 42, u"tomorow"_s, u"tomorrow"_s),
            reviewCorrection(u"e"_s, 50, u"said"_s, u"told"_s, CorrectionCategory::wordChoice)};
        // five.mid(0, 1) keeps the first correction alone, "definately" at 8, which is the length
        // of "We will ".
        const QList<Correction> list = state == u"review-1"_s || state == u"review-unavailable"_s ? five.mid(0, 1) : five;
        f.store->setKeyTapActive(state == u"review-hint"_s || state == u"review-revealed"_s);
        f.store->setExplanationRevealed(state == u"review-revealed"_s);
        f.found(list);
        // The session's text is replaced after the corrections were found, so the card then holds
        // corrections for a text that is no longer there.
        if (state == u"review-change-label"_s) {
            f.coordinator->session = reviewSession(u"Another text now."_s);
        }
        f.card->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.card->panel()));
        QQuickItem *root = find(f, u"suggestion.card"_s);
        root->setProperty("serious", look == u"serious"_s);

        if (state == u"review-unavailable"_s) {
            f.store->setCorrectionApplicationUnavailableReason(u"This field can’t be edited from outside."_s);
        } else if (state == u"review-brief"_s || state == u"review-minimal"_s) {
            // One unit less than a measured label row no longer fits it: a full row of 300 gets
            // 299 and has to fall back to a shorter variant. The widths are read from the live
            // items, so a change of font or wording needs no new number here.
            const qreal full = find(f, u"suggestion.measure.full"_s)->implicitWidth();
            const qreal brief = find(f, u"suggestion.measure.brief"_s)->implicitWidth();
            root->setProperty("actionsWidth", state == u"review-brief"_s ? full - 1 : brief - 1);
        } else if (state == u"add-word"_s) {
            // The same correction is dismissed, found again and dismissed a second time; the
            // question belongs to that repeat.
            f.card->dismiss(five.at(1));
            f.found(five);
            f.card->dismiss(five.at(1));
        } else if (state == u"send-guard"_s) {
            f.card->showSendPeek(5, std::nullopt);
        } else if (state != u"review-1"_s && !state.startsWith(u"review"_s)) {
            const bool three = state == u"applied-3"_s;
            // "applying" ends with this call: the coordinator is never told to finish, so the edit
            // is still pending in the picture.
            f.card->accept(three ? five.mid(0, 3) : five.mid(0, 1), false);
            if (state.startsWith(u"applied"_s)) {
                f.coordinator->finish(CorrectionApplyResult::applied(three ? 3 : 1));
                f.store->setCanUndoCorrection(true);
                f.recheck({});
            } else if (state != u"applying"_s) {
                // Just "failed" goes without a copy text. "failed-copy" and "copied" both carry
                // one, and "copied" then uses it through copyFailedFix().
                f.coordinator->finish(CorrectionApplyResult::failed(
                    u"Zeziz couldn’t confirm the edit. Check your text before trying again."_s,
                    state == u"failed"_s ? std::nullopt : std::optional(u"We will definitely receive the parcel."_s)));
                if (state == u"copied"_s) {
                    f.card->copyFailedFix();
                }
            }
        }
        f.settle();
        // A new pose fades in: the picture shows it arrived.
        QQuickItem *art = find(f, u"zeziz.art"_s);
        QVERIFY(QTest::qWaitFor([&] { return !art->isVisible() || art->opacity() > 0.99; }));
        const QImage image = f.card->panel()->grabWindow();
        saveGallery(u"review"_s, u"card"_s, state + u"-"_s + look, image);
        QQuickItem *card = find(f, u"suggestion.cardBackground"_s);
        // The sample point lies 6 units in from the left edge at half height, clear of the rounded
        // corners, and is mapped to the root's coordinates.
        const QPointF inside = card->mapToItem(root, QPointF(6, card->height() / 2));
        // The grabbed image is in device pixels, the items in logical units: an 800 pixel image of
        // a 400 wide root gives 2, so the point (10, 50) is read at (20, 100).
        const qreal ratio = image.width() / root->width();
        QCOMPARE(image.pixelColor((inside * ratio).toPoint()).rgb(),
                 zuvNamedColor(ZuvColorName::card, look == u"dark"_s).rgb());
    }
};

DZ_TEST_GUI_MAIN(ReviewGalleryTest)
#include "tst_review_gallery.moc"
