// The onboarding window's moves on virtual time: dots, continue actions, the automatic moves
// after a sign-in or a grant, refusals, and what each logs; and the moves that wake after their
// window closed or their app shell went.
#include "Core/Persistence/PreferencesStore.h"
#include "Features/Onboarding/OnboardingWindowModel.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"

#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs the onboarding window model against a hand-driven clock, in-memory preferences and two
// plain flags for sign-in and trust, then compares the log, the stored step and the number of
// completions. The flow holds the delayed moves, while the model opens, closes and observes the
// stored step; they are separate members so a test can drop one before the other. A test builds
// the fixture, calls open(), acts, and advances the clock to the moment a poll or move is due. The
// callbacks capture this and read the flags when called, so the fixture must stay where it was
// built.
struct Window {
    // Declared first because members are initialised in declaration order, and the recorder and
    // simulated desktop below are built with it.
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> loginService =
        std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));
    std::unique_ptr<PreferencesStore> preferences;
    // Setting this flag alone tells nobody. signIn() also announces it, and one table row leaves
    // the announcement out on purpose.
    bool signedIn = false;
    bool trusted = false;
    int completions = 0;
    // Shared with the model, so resetting the model alone leaves the flow and its pending moves
    // alive.
    std::shared_ptr<OnboardingFlow> flow;
    std::unique_ptr<OnboardingWindowModel> model;

    // The starting step is stored before the flow and the model exist, so it is where the window
    // begins and not a change for the model to log.
    Window(OnboardingStep step, bool signedIn_, bool trusted_) : signedIn(signedIn_), trusted(trusted_) {
        PreferencesStore::Context context;
        // Fixed calendar and locale keep the preferences from depending on the settings of the
        // machine that runs the test.
        context.calendar = [] { return *Calendar::make(u"en_US"_s, u"UTC"_s); };
        context.locale = [] { return QLocale(u"en_US"_s); };
        preferences = std::make_unique<PreferencesStore>(defaults, LoginItem::main(loginService), clock, context);
        preferences->setOnboardingStep(step);
        flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
            .clock = clock,
            .preferences = *preferences,
            .isSignedIn = [this] { return signedIn; },
            .log = recorder.log,
            .trustCheck = [this] { return trusted; },
            .completeOnboarding = [this] { ++completions; },
        });
        // The monitor and the flow's trustCheck read the same flag at different times: the monitor
        // when it starts and at its polls, the flow when it asks. A flag changed between polls is
        // therefore visible to the flow first.
        model = std::make_unique<OnboardingWindowModel>(
            flow, std::make_unique<PermissionMonitor>(clock, [this] { return trusted; }));
    }

    void open() { model->setOnScreen(true); }
    // The flag changes before the announcement, so whatever accountChanged() sets off already
    // finds the user signed in.
    void signIn() {
        signedIn = true;
        model->accountChanged();
    }
    // Call it after open(), since the monitor polls while the window is on screen. With no time
    // passed since opening, the grant is seen at 500 ms, and delays that follow count from there.
    void grant() {
        trusted = true;
        clock.advance(500ms); // the monitor's next poll
    }

    // "name key=value ..." of every window event after the first `skip`, in order.
    QStringList summary(qsizetype skip = 0) {
        // The list fixes the order of the keys in a line, whatever order the metadata has. Keys
        // outside it, such as timeOnStepMs, signedIn and accessibilityGranted, never reach the
        // summary and have checks of their own.
        static const QStringList keys{u"step"_s,    u"fromStep"_s, u"toStep"_s,
                                      u"direction"_s, u"trigger"_s, u"furthestReachableStep"_s, u"granted"_s};
        QStringList lines;
        const auto events = recorder.events();
        // The skip counts recorded events before the subsystem filter below, so events of other
        // subsystems use it up too.
        for (qsizetype i = skip; i < events.size(); ++i) {
            const auto &event = events[i];
            if (event.subsystem != u"onboarding"_s) {
                continue;
            }
            QString line = event.name;
            for (const auto &key : keys) {
                // A key the event lacks is left out rather than printed empty, so view.opened
                // becomes "view.opened step=meet".
                if (event.metadata.contains(key)) {
                    line += u' ' + key + u'=' + event.metadata.value(key);
                }
            }
            lines.append(line);
        }
        return lines;
    }
};

// One row of the table: the state to open in, what to do once the window is open, and what must be
// left. The events are the complete expected summary, so an extra event fails the row just as a
// missing one does. Rows that never finish leave completions at 0.
struct Case {
    const char *name;
    OnboardingStep start;
    bool signedIn;
    bool trusted;
    std::function<void(Window &)> act;
    QStringList events;
    OnboardingStep end;
    int completions = 0;
};

// Built once, on first use, and shared by moves_data() and moves(), so a row's index means the
// same case in both.
const std::vector<Case> &cases() {
    static const std::vector<Case> all{
        {"the current dot does nothing", OnboardingStep::meet, false, false,
         [](Window &w) { w.model->go(u"meet"_s, u"progress_dot"_s); },
         {u"view.opened step=meet"_s}, OnboardingStep::meet},
        {"signed out, the permission dot is refused", OnboardingStep::meet, false, false,
         [](Window &w) { w.model->go(u"permission"_s, u"progress_dot"_s); },
         {u"view.opened step=meet"_s,
          u"step.change_blocked fromStep=meet toStep=permission trigger=progress_dot furthestReachableStep=signIn"_s},
         OnboardingStep::meet},
        {"signed out, the sign-in dot skips practice", OnboardingStep::meet, false, false,
         [](Window &w) { w.model->go(u"signIn"_s, u"progress_dot"_s); },
         {u"view.opened step=meet"_s,
          u"step.changed fromStep=meet toStep=signIn direction=forward trigger=progress_dot"_s},
         OnboardingStep::signIn},
        {"a dot back is allowed", OnboardingStep::signIn, false, false,
         [](Window &w) { w.model->go(u"meet"_s, u"progress_dot"_s); },
         {u"view.opened step=signIn"_s,
          u"step.changed fromStep=signIn toStep=meet direction=back trigger=progress_dot"_s},
         OnboardingStep::meet},
        {"signed in without the permission, continue goes on to the permission", OnboardingStep::meet, false, false,
         [](Window &w) {
             w.signedIn = true; // unannounced: only the continue action resumes
             // One call makes two moves with no time passing: meet to practice as the ordinary
             // advance, then a resume that passes over sign-in because the flag is already true.
             w.model->advance();
         },
         {u"view.opened step=meet"_s, u"step.changed fromStep=meet toStep=practice direction=forward trigger=advance"_s,
          u"step.changed fromStep=practice toStep=permission direction=forward trigger=resume"_s},
         OnboardingStep::permission},
        {"sign-in moves to the permission 0.45 s later", OnboardingStep::signIn, false, false,
         [](Window &w) {
             w.signIn();
             // Stops 1 ms short of the delay to show that nothing moves early; the last 1 ms makes
             // 450.
             w.clock.advance(449ms);
             QCOMPARE(w.preferences->onboardingStep(), OnboardingStep::signIn);
             w.clock.advance(1ms);
         },
         {u"view.opened step=signIn"_s,
          u"step.changed fromStep=signIn toStep=permission direction=forward trigger=resume"_s},
         OnboardingStep::permission},
        {"sign-in with the permission finishes 0.45 s later", OnboardingStep::signIn, false, true,
         [](Window &w) {
             w.signIn();
             // The permission event comes from the check at opening, as trust was already there;
             // the finish comes from the sign-in. Finishing leaves the stored step at signIn.
             w.clock.advance(450ms);
         },
         {u"view.opened step=signIn"_s, u"accessibility_permission.changed step=signIn granted=true"_s,
          u"finish.requested step=signIn"_s},
         OnboardingStep::signIn, 1},
        {"a dot tapped within the 0.45 s wins", OnboardingStep::signIn, false, false,
         [](Window &w) {
             w.signIn();
             w.clock.advance(200ms);
             // The resume was due at 450 ms and the dot comes at 200. Running on to 1200 ms passes
             // the due time, so a move that was still pending would show up as a further event.
             w.model->go(u"practice"_s, u"progress_dot"_s);
             w.clock.advance(1s);
         },
         {u"view.opened step=signIn"_s,
          u"step.changed fromStep=signIn toStep=practice direction=back trigger=progress_dot"_s},
         OnboardingStep::practice},
        {"signed in, a grant on the permission page finishes 0.9 s later", OnboardingStep::permission, true, false,
         [](Window &w) {
             w.grant();
             // The grant is seen at 500 ms, so 899 ms more reaches 1399 with nothing finished, and
             // the next 1 ms finishes at 1400.
             w.clock.advance(899ms);
             QCOMPARE(w.completions, 0);
             w.clock.advance(1ms);
         },
         {u"view.opened step=permission"_s, u"accessibility_permission.changed step=permission granted=true"_s,
          u"finish.requested step=permission"_s},
         OnboardingStep::permission, 1},
        {"signed out, a grant is logged and moves nothing", OnboardingStep::permission, false, false,
         [](Window &w) {
             w.grant();
             // Well past the 0.9 s that a signed-in grant waits, so a finish that was merely late
             // would be caught.
             w.clock.advance(2s);
         },
         {u"view.opened step=permission"_s, u"accessibility_permission.changed step=permission granted=true"_s},
         OnboardingStep::permission},
        {"signed out, continue on the permission page goes back to sign-in", OnboardingStep::permission, false, false,
         [](Window &w) { w.model->permissionContinue(); },
         {u"view.opened step=permission"_s,
          u"step.changed fromStep=permission toStep=signIn direction=back trigger=permission_continue"_s},
         OnboardingStep::signIn},
        {"the app shell setting the step is external", OnboardingStep::practice, false, false,
         [](Window &w) {
             w.model->go(u"meet"_s, u"progress_dot"_s);
             // Written straight to the preferences, not through go(), which is why the trigger is
             // external. The log says forward for meet to signIn, while the model's own forward()
             // keeps the value left by the move back to meet.
             w.preferences->setOnboardingStep(OnboardingStep::signIn);
             QVERIFY(!w.model->forward()); // the last move's direction stays
         },
         {u"view.opened step=practice"_s,
          u"step.changed fromStep=practice toStep=meet direction=back trigger=progress_dot"_s,
          u"step.changed fromStep=meet toStep=signIn direction=forward trigger=external"_s},
         OnboardingStep::signIn},
        {"opening with the permission granted logs it and resumes 0.9 s later", OnboardingStep::permission, true, true,
         [](Window &w) { w.clock.advance(900ms); },
         // The opening's own resume finishes at once; the grant's resume finishes again.
         {u"view.opened step=permission"_s, u"accessibility_permission.changed step=permission granted=true"_s,
          u"finish.requested step=permission"_s, u"finish.requested step=permission"_s},
         OnboardingStep::permission, 2},
    };
    return all;
}

} // namespace

class OnboardingWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_data() {
        QTest::addColumn<int>("row");
        // The row carries an index, not the Case, so the test data needs no type beyond int.
        for (std::size_t i = 0; i < cases().size(); ++i) {
            QTest::addRow("%s", cases()[i].name) << int(i);
        }
    }
    void moves() {
        QFETCH(int, row);
        const Case &c = cases()[std::size_t(row)];
        Window w(c.start, c.signedIn, c.trusted);
        w.open();
        c.act(w);
        // Read without a skip, so the view.opened from open() is part of the comparison and has to
        // come first.
        QCOMPARE(w.summary(), c.events);
        QCOMPARE(w.preferences->onboardingStep(), c.end);
        QCOMPARE(w.completions, c.completions);
        // Covers the recorded events of any subsystem, unlike summary(), and checks the level and
        // the two state keys that the summary leaves out.
        for (const auto &event : w.recorder.events()) {
            QCOMPARE(event.level, DiagnosticLogLevel::info);
            QVERIFY(event.metadata.contains(u"signedIn"_s));
            QVERIFY(event.metadata.contains(u"accessibilityGranted"_s));
        }
    }

    // The two keys are read when the event is built, and an event's own value wins.
    void everyEventCarriesTheStateThen() {
        Window w(OnboardingStep::signIn, false, false);
        w.open();
        w.signIn();
        w.clock.advance(450ms);
        const auto changed = w.recorder.named(u"step.changed"_s);
        QCOMPARE(changed.size(), 1);
        // The window was built signed out, so "true" here shows that the state was read when the
        // event was made, not when the window was.
        QCOMPARE(changed.first().metadata.value(u"signedIn"_s), u"true"_s);
        QCOMPARE(changed.first().metadata.value(u"accessibilityGranted"_s), u"false"_s);
        // The user is signed in at this point, so the automatic value would be "true"; "own" can
        // only be the one passed in.
        w.model->record(u"custom"_s, {{u"signedIn"_s, u"own"_s}});
        QCOMPARE(w.recorder.named(u"custom"_s).first().metadata.value(u"signedIn"_s), u"own"_s);
    }

    void timeOnStepIsTheTimeOfTheStepLeft() {
        Window w(OnboardingStep::meet, false, false);
        w.clock.advance(5s); // before the window shows: not counted
        w.open();
        // The window opens at 5000 ms and the move comes at 6234, which must give 1234 and not
        // 6234. Each move restarts the count, hence 250 for the second step and 7 at closing.
        w.clock.advance(1234ms);
        w.model->go(u"practice"_s, u"advance"_s);
        w.clock.advance(250ms);
        w.model->go(u"meet"_s, u"progress_dot"_s);
        const auto changed = w.recorder.named(u"step.changed"_s);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[0].metadata.value(u"timeOnStepMs"_s), u"1234"_s);
        QCOMPARE(changed[1].metadata.value(u"timeOnStepMs"_s), u"250"_s);
        w.clock.advance(7ms);
        w.model->setOnScreen(false);
        const auto closed = w.recorder.named(u"view.closed"_s);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().metadata.value(u"step"_s), u"meet"_s);
        QCOMPARE(closed.first().metadata.value(u"timeOnStepMs"_s), u"7"_s);
        // Closing ends the polling even though the model and its monitor still exist.
        QVERIFY(!w.model->monitor()->hasPollingTask());
    }

    // A move that wakes after its window closed still moves the stored step, or finishes with
    // the trust check read directly.
    void aPendingMoveOutlivesItsWindow_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<dz::OnboardingStep>("end");
        QTest::addColumn<int>("completions");
        // Both rows start from the same sign-in and differ in the trust found on waking: without
        // it the stored step moves on, with it the flow finishes and the step stays at signIn.
        QTest::addRow("moves to the permission") << false << OnboardingStep::permission << 0;
        QTest::addRow("finishes") << true << OnboardingStep::signIn << 1;
    }
    void aPendingMoveOutlivesItsWindow() {
        QFETCH(bool, trusted);
        QFETCH(OnboardingStep, end);
        QFETCH(int, completions);
        Window w(OnboardingStep::signIn, false, false);
        w.open();
        w.signIn();
        w.clock.advance(100ms);
        w.model.reset(); // the window closes and goes, its monitor with it
        // Set once the monitor is gone, so the flow's own trust check is the one way this value
        // can reach the result.
        w.trusted = trusted;
        // 100 ms before the close and 350 after make the 450 ms counted from the sign-in; closing
        // does not restart the delay.
        w.clock.advance(350ms);
        QCOMPARE(w.preferences->onboardingStep(), end);
        QCOMPARE(w.completions, completions);
        QCOMPARE(w.recorder.named(u"finish.requested"_s).size(), completions);
        QVERIFY(w.recorder.named(u"step.changed"_s).isEmpty()); // no window to observe it
    }

    void theAppShellsEndEndsPendingMoves() {
        Window w(OnboardingStep::signIn, false, false);
        w.open();
        w.signIn();
        w.model.reset();
        // The model has to go first, as it was handed the flow too. With both gone the sleeping
        // move is dropped at once, before any time passes, and the second that follows leaves the
        // step alone.
        w.flow.reset();
        QCOMPARE(w.clock.pendingSleepers(), 0u);
        w.clock.advance(1s);
        QCOMPARE(w.preferences->onboardingStep(), OnboardingStep::signIn);
    }

    // The app shell may close and drop the window inside completeOnboarding().
    void aShellThatDropsTheWindowWhileFinishing() {
        Window w(OnboardingStep::permission, true, false);
        w.open();
        OnboardingWindowModel *raw = w.model.get();
        auto flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
            .clock = w.clock,
            .preferences = *w.preferences,
            .isSignedIn = [] { return true; },
            .log = w.recorder.log,
            .trustCheck = [&w] { return w.trusted; },
            .completeOnboarding = [&w] { w.model.reset(); },
        });
        Q_UNUSED(raw);
        // Assigning destroys the first model while it is on screen, which logs one view.closed;
        // the reset inside completeOnboarding logs the second.
        w.model = std::make_unique<OnboardingWindowModel>(
            flow, std::make_unique<PermissionMonitor>(w.clock, [&w] { return w.trusted; }));
        w.model->setOnScreen(true);
        w.trusted = true;
        // First the poll that sees the grant, then the 0.9 s wait that ends in the finish.
        w.clock.advance(500ms);
        w.clock.advance(900ms);
        QVERIFY(!w.model);
        QCOMPARE(w.recorder.named(u"view.closed"_s).size(), 2);
    }
};

DZ_TEST_GUI_MAIN(OnboardingWindowTest)
#include "tst_onboarding_window.moc"
