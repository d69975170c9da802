// The onboarding window's view on the offscreen platform: the page of the stored step, the
// dots, the moves through the pages' buttons, the practice page's findings and fixes, the
// sign-in page, the cross-fade under reduce motion, and typing into the practice editor.
#include "OnboardingViewSupport.h"
#include "support/GuiTestMain.h"

#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Each test builds its own harness, so no step, log or answer carries over. Two kinds of time are
// involved: the practice check waits on the kit's virtual clock, which the tests advance by hand,
// while QTRY_ macros and qWaitFor spend real time letting the event loop deliver the result.
class OnboardingViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theWindowShowsTheStoredStep() {
        // The step is stored before the window opens, so the sign-in page has to come up directly
        // and not by moving there from meet.
        OnboardingHarness h(OnboardingStep::signIn);
        QVERIFY(h.open());
        QQuickItem *view = h.window->view();
        QVERIFY(view);
        QCOMPARE(view->size(), QSizeF(780, 580));
        QCOMPARE(h.window->controller().window()->title(), u"Welcome to DazEviza"_s);
        QVERIFY(h.find(u"onboarding.signInPage"_s));
        QVERIFY(h.find(u"onboarding.signInButtons"_s));
        QVERIFY(h.find(u"onboarding.legalLinks"_s));
        // The dot of the current step is drawn wider, 26 against 9, which makes its width a way to
        // read which step is marked.
        QCOMPARE(h.find(u"onboarding.step.signIn"_s)->width(), 26.0);
        QCOMPARE(h.find(u"onboarding.step.meet"_s)->width(), 9.0);
        QCOMPARE(h.recorder.named(u"view.opened"_s).size(), 1);
    }

    void meetToPracticeToSignIn() {
        OnboardingHarness h;
        // Set before the window opens, so the answer is ready when the practice page asks for it.
        h.answer = practiceFindings(1);
        QVERIFY(h.open());
        QVERIFY(h.settled(u"onboarding.meetPage"_s));
        QVERIFY(h.find(u"onboarding.typoDemo"_s));
        QCOMPARE(h.recorder.named(u"typo_demo.started"_s).size(), 1);
        h.click(u"onboarding.start"_s);
        // The preference changes with the click itself, while the page arrives through a
        // transition; hence the separate wait for the page to settle.
        QCOMPARE(h.preferences->onboardingStep(), OnboardingStep::practice);
        QVERIFY(h.settled(u"onboarding.practicePage"_s));
        // The meet page went, and its demo stopped with it.
        QCOMPARE(h.recorder.named(u"typo_demo.stopped"_s).size(), 1);
        QCOMPARE(h.window->pages().practiceCheckerCount(), 1u);
        QVERIFY(h.find(u"onboarding.sniffing"_s));
        // The sniffing state is what shows until the check has run. Moving the virtual clock by
        // 350 ms lets the check start, and its answer then arrives through the event loop.
        h.kit->clock().advance(350ms);
        QTRY_VERIFY(h.find(u"onboarding.finding.f1"_s));
        QVERIFY(!h.find(u"onboarding.fixAll"_s)); // one finding: no fix-all
        QCOMPARE(h.find(u"onboarding.practiceIcon"_s)->property("name").toString(), u"CuteFixes"_s);
        h.click(u"onboarding.fix"_s);
        QTRY_VERIFY(h.find(u"onboarding.practiceNext"_s));
        // The confetti is fired by changing a number and not by a flag, so the first celebration
        // leaves it at 1.
        QCOMPARE(h.find(u"onboarding.confetti"_s)->property("trigger").toDouble(), 1.0);
        QVERIFY(!h.find(u"onboarding.practice"_s)); // done: the editor is gone
        h.click(u"onboarding.practiceNext"_s);
        QCOMPARE(h.preferences->onboardingStep(), OnboardingStep::signIn);
        QVERIFY(h.settled(u"onboarding.signInPage"_s));
        // The checker lives with its page: one while practising, none once the page has gone.
        QCOMPARE(h.window->pages().practiceCheckerCount(), 0u);
        QCOMPARE(h.recorder.named(u"practice.next_clicked"_s).size(), 1);
        const auto changed = h.recorder.named(u"step.changed"_s);
        // Two moves were made, meet to practice and practice to signIn. The buttons report them as
        // advance, unlike the dots.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().metadata.value(u"trigger"_s), u"advance"_s);
    }

    void fiveFindingsShowThreeAndFixAllTakesAll() {
        OnboardingHarness h(OnboardingStep::practice);
        h.answer = practiceFindings(5);
        QVERIFY(h.open());
        h.kit->clock().advance(350ms);
        QTRY_VERIFY(h.find(u"onboarding.fixAll"_s));
        // The list stops after three findings, yet the button counts and fixes all five, including
        // the two that are not shown.
        QVERIFY(h.find(u"onboarding.finding.f3"_s));
        QVERIFY(!h.find(u"onboarding.finding.f4"_s));
        QCOMPARE(h.find(u"onboarding.fixAll"_s)->property("text").toString(), u"Fix all 5 ✨"_s);
        h.click(u"onboarding.fixAll"_s);
        QTRY_VERIFY(h.find(u"onboarding.practiceNext"_s));
        const auto applied = h.recorder.named(u"practice.fix_applied"_s);
        // Fixing everything is logged as a single event with a count of 5, not as five events.
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.first().metadata.value(u"appliedCount"_s), u"5"_s);
        QCOMPARE(applied.first().metadata.value(u"mode"_s), u"all"_s);
    }

    void messagesAndTheSkip_data() {
        QTest::addColumn<bool>("withheld");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addRow("flawless") << false << u"Flawless. Not a single typo."_s << u"CuteDone"_s;
        QTest::addRow("withheld") << true << u"Zeziz can’t fix this without breaking your list."_s << u"CuteFixes"_s;
    }
    void messagesAndTheSkip() {
        QFETCH(bool, withheld);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        OnboardingHarness h(OnboardingStep::practice);
        // Left empty, the list is the flawless answer: the check ran and found nothing.
        QList<Correction> answer;
        if (withheld) {
            Correction local = practiceFinding(u"l"_s, 2, u"cant"_s, u"can’t"_s);
            // The source is what sets this row apart. A correction marked as local is not offered
            // as a fix here but explained in a message, and the icon stays the one used for
            // findings.
            local.source = CorrectionSource::local;
            answer.append(local);
        }
        h.answer = answer;
        QVERIFY(h.open());
        h.kit->clock().advance(350ms);
        QTRY_VERIFY(h.find(u"onboarding.practiceMessage"_s));
        QCOMPARE(h.find(u"onboarding.practiceMessage"_s)->property("text").toString(), message);
        QCOMPARE(h.find(u"onboarding.practiceIcon"_s)->property("name").toString(), icon);
        // Skipping works from both outcomes and stores the next step just as finishing would.
        h.click(u"onboarding.practiceSkip"_s);
        QCOMPARE(h.preferences->onboardingStep(), OnboardingStep::signIn);
        QCOMPARE(h.recorder.named(u"practice.skipped"_s).size(), 1);
    }

    // The window takes the keyboard: what the user types reaches the checker.
    void typingInThePracticeEditor() {
        OnboardingHarness h(OnboardingStep::practice);
        QVERIFY(h.open());
        QQuickItem *editor = h.find(u"onboarding.practice"_s);
        QVERIFY(editor);
        // Keys go to the window and reach whichever item has active focus, so the test waits for
        // the editor to have it before typing.
        editor->forceActiveFocus();
        QTRY_VERIFY(editor->hasActiveFocus());
        // Moves the cursor to the end of the sample text; the typed characters then follow it, as
        // the comparison below expects.
        QTest::keyClick(h.window->controller().window(), Qt::Key_End, Qt::ControlModifier);
        // The typed tags have to come back as literal characters, which shows that the editor
        // treats its text as plain and not as markup.
        for (const QChar c : u" <b>ok</b>"_s) {
            QTest::keyClick(h.window->controller().window(), c.toLatin1());
        }
        QTRY_COMPARE(editor->property("text").toString(), PracticeChecker::initialText() + u" <b>ok</b>"_s);
        const auto changed = h.recorder.named(u"practice.text_changed"_s);
        QVERIFY(!changed.isEmpty());
        // Typing may log more than one change, so the last event is the one that must hold the
        // complete text. The text is read from the event's content and not from its metadata.
        QCOMPARE(changed.last().content.value(u"text"_s), PracticeChecker::initialText() + u" <b>ok</b>"_s);
    }

    void dotsMoveAndAreRefused() {
        OnboardingHarness h;
        QVERIFY(h.open());
        // Refused: the stored step stays at meet and the attempt is logged. The next click shows
        // that a dot may still jump ahead, from meet over practice to signIn.
        h.click(u"onboarding.step.permission"_s);
        QCOMPARE(h.preferences->onboardingStep(), OnboardingStep::meet);
        QCOMPARE(h.recorder.named(u"step.change_blocked"_s).size(), 1);
        h.click(u"onboarding.step.signIn"_s);
        QCOMPARE(h.preferences->onboardingStep(), OnboardingStep::signIn);
        QVERIFY(h.settled(u"onboarding.signInPage"_s));
    }

    // Under reduce motion the pages cross-fade in place; otherwise the new one slides in.
    void transitions_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addRow("slide") << false;
        QTest::addRow("cross-fade") << true;
    }
    void transitions() {
        QFETCH(bool, reduceMotion);
        OnboardingHarness h(OnboardingStep::signIn);
        // Set before the window opens, so the setting is in force for the page change under test.
        h.kit->appearance().setReduceMotion(reduceMotion);
        QVERIFY(h.open());
        QVERIFY(h.settled(u"onboarding.signInPage"_s));
        // Asked once before signedIn is set and once after. dotsMoveAndAreRefused shows a fresh
        // harness turning this step down, so the second request is the one expected to bring the
        // page.
        h.window->model().go(u"permission"_s, u"progress_dot"_s);
        h.signedIn = true;
        h.window->model().go(u"permission"_s, u"progress_dot"_s);
        bool moved = false;
        // The position is sampled while the wait runs, since a page that slid in ends at x = 0
        // just like one that faded in place. The page may not exist yet on the first passes, so
        // the pointer is tested before x is read.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (QQuickItem *page = h.find(u"onboarding.permissionPage"_s); page && page->x() != 0) {
                    moved = true;
                }
                return h.settled(u"onboarding.permissionPage"_s);
            },
            5000));
        // A slide must have been caught away from 0 at least once; under reduce motion no sample
        // may be.
        QCOMPARE(moved, !reduceMotion);
    }
};

// As the class sits in this .cpp, its moc output is included after it.
DZ_TEST_GUI_MAIN(OnboardingViewTest)
#include "tst_onboarding_view.moc"
