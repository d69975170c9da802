// The onboarding window's pages as pictures for review (build/gallery/onboarding/): the meet page
// with the demo in four phases, the practice page in each of its states, the sign-in page, light
// and dark, and reduce motion. Each picture also checks what it must show.
#include "Features/Onboarding/TypoDemoModel.h"
#include "Features/onboarding/OnboardingViewSupport.h"
#include "support/GuiTestMain.h"

#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The current data row's tag, used as the picture's name.
QString tag() { return QString::fromUtf8(QTest::currentDataTag()); }

} // namespace

// Each test builds its own harness, so nothing is shared between rows. Step, appearance and the
// prepared answer or failure are set first, then open() and settled() bring the page up, and only
// then are items looked up and the picture taken.
class OnboardingWindowGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void meet_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reduceMotion");
        // Each name here must also be a key of the map in meet(), whose at() throws for an unknown
        // one.
        for (const QString &phase : {u"typing"_s, u"found"_s, u"splat"_s, u"fixed"_s}) {
            QTest::addRow("%s", qPrintable(phase)) << phase << false << false;
        }
        QTest::addRow("found-dark") << u"found"_s << true << false;
        QTest::addRow("fixed-reduce-motion") << u"fixed"_s << false << true;
    }
    void meet() {
        QFETCH(QString, phase);
        QFETCH(bool, dark);
        QFETCH(bool, reduceMotion);
        OnboardingHarness h;
        h.kit->appearance().setDark(dark);
        h.kit->appearance().setReduceMotion(reduceMotion);
        QVERIFY(h.open());
        QVERIFY(h.settled(u"onboarding.meetPage"_s));
        // The page makes the demo's model itself, so the test reaches it through the item's model
        // property. The cast gives null if another type is there.
        auto *demo = qobject_cast<TypoDemoModel *>(
            h.find(u"onboarding.typoDemo"_s)->property("model").value<QObject *>());
        QVERIFY(demo);
        const std::map<QString, TypoDemoModel::Phase> phases{
            {u"typing"_s, {TypoDemoModel::Kind::typing, 12}},
            {u"found"_s, {TypoDemoModel::Kind::found}},
            {u"splat"_s, {TypoDemoModel::Kind::splat}},
            {u"fixed"_s, {TypoDemoModel::Kind::fixed}}};
        // Puts the demo straight into the wanted phase, so the picture does not depend on when the
        // demo would get there.
        demo->showPhase(phases.at(phase));
        QTest::qWait(300); // the splats' entrance
        // The splat is tested by its presence, not its visibility: outside its phase the item must
        // not exist at all.
        QCOMPARE(h.find(u"onboarding.typoDemo.splat"_s) != nullptr, phase == u"splat"_s);
        QCOMPARE(h.find(u"onboarding.typoDemo.caption"_s)->property("text").toString(),
                 TypoDemoModel::captionOf(phases.at(phase).kind));
        // The title is white in both appearances here, unlike on the sign-in page.
        QCOMPARE(h.find(u"onboarding.title"_s)->property("color").value<QColor>(), QColor(Qt::white));
        saveGallery(u"onboarding"_s, u"meet"_s, tag(), h.grab());
    }

    void practice_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        for (const QString &state :
             {u"trying"_s, u"checking"_s, u"one"_s, u"five"_s, u"withheld"_s, u"flawless"_s, u"failed"_s, u"done"_s}) {
            QTest::addRow("%s", qPrintable(state)) << state << false;
        }
        QTest::addRow("five-dark") << u"five"_s << true;
        QTest::addRow("done-dark") << u"done"_s << true;
    }
    // The answer or failure chosen before open() decides most states; "flawless" keeps the
    // harness's defaults. "trying" and "checking" are caught midway by leaving the test clock
    // alone, and "done" goes one click further than "one".
    void practice() {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        OnboardingHarness h(OnboardingStep::practice);
        h.kit->appearance().setDark(dark);
        h.kit->appearance().setReduceMotion(true); // settled pictures
        if (state == u"one"_s || state == u"done"_s) {
            h.answer = practiceFindings(1);
        } else if (state == u"five"_s) {
            h.answer = practiceFindings(5);
        } else if (state == u"withheld"_s) {
            // A single finding whose source is local is what makes this state differ from "one".
            Correction local = practiceFinding(u"l"_s, 2, u"cant"_s, u"can’t"_s);
            local.source = CorrectionSource::local;
            h.answer = QList<Correction>{local};
        } else if (state == u"failed"_s) {
            // The tags are there so the picture shows what the page does with markup in a failure
            // message.
            h.failure = u"The service is busy. <b>Try again</b> in a moment."_s;
        }
        QVERIFY(h.open());
        QVERIFY(h.settled(u"onboarding.practicePage"_s));
        if (state == u"trying"_s) {
            QQuickItem *editor = h.find(u"onboarding.practice"_s);
            // Sets the text directly instead of sending keys. The clock is not advanced
            // afterwards, so the sniffing item is still expected below.
            editor->setProperty("text", u"Type somthing mesy here"_s);
        } else if (state != u"checking"_s) {
            // Moves the test clock, not real time, past the wait before the check. The result then
            // arrives through the event loop, so the next line polls for the sniffing item to go.
            h.kit->clock().advance(350ms);
            QTRY_VERIFY(!h.find(u"onboarding.sniffing"_s));
        }
        if (state == u"done"_s) {
            h.click(u"onboarding.fix"_s);
            // The next button appears only some time after the fix, so it is polled for before the
            // title is read.
            QTRY_VERIFY(h.find(u"onboarding.practiceNext"_s));
            QCOMPARE(h.find(u"onboarding.title"_s)->property("text").toString(), u"That’s the trick!"_s);
        }
        // This also guards the pictures: a check that ended too early, or never ended, fails here.
        QCOMPARE(h.find(u"onboarding.sniffing"_s) != nullptr, state == u"checking"_s || state == u"trying"_s);
        // "Fix all" must be offered for five findings but not for a single one.
        QCOMPARE(h.find(u"onboarding.fixAll"_s) != nullptr, state == u"five"_s);
        saveGallery(u"onboarding"_s, u"practice"_s, tag(), h.grab());
    }

    void signIn_data() {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    // Reduce motion is not set here, so the picture relies on settled() to wait for the page.
    void signIn() {
        QFETCH(bool, dark);
        OnboardingHarness h(OnboardingStep::signIn);
        h.kit->appearance().setDark(dark);
        QVERIFY(h.open());
        QVERIFY(h.settled(u"onboarding.signInPage"_s));
        QCOMPARE(h.find(u"onboarding.signInButtons"_s)->width(), 330.0);
        // Dark text is not demanded, only that the title is not white, so one check fits both
        // appearances.
        QVERIFY(h.find(u"onboarding.title"_s)->property("color").value<QColor>() != QColor(Qt::white));
        saveGallery(u"onboarding"_s, u"sign-in"_s, tag(), h.grab());
    }
};

DZ_TEST_GUI_MAIN(OnboardingWindowGalleryTest)
#include "tst_onboarding_window_gallery.moc"
