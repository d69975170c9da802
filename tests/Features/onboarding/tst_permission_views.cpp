// The Accessibility gate and the permission page: what they log, what they ask of the app
// shell and when, and that their monitors poll only while they are on screen.
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Onboarding/PermissionPageModel.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QQmlContext>
#include <QTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Puts the gate and page models in front of a recording shell and log, and changes a simulated
// trust flag under them. The gate owns a monitor: coming on screen checks at once, later checks
// come at 500 ms steps, and a change reaches the log, with a grant also reaching the shell. The
// page has no monitor here and is told its state through setGranted(). Counting the checks shows
// when polling really stopped, since a check that finds nothing new leaves no other trace. One
// test drives the gate through its QML view, where visibility takes the place of direct
// setOnScreen() calls.
struct Trust {
    bool granted = false;
    int checks = 0;
    // The check captures this, so a Trust must outlive the monitors made from it; the tests
    // declare it before the gate. Several monitors may share one Trust, and their checks then add
    // up in one count.
    std::unique_ptr<PermissionMonitor> monitor(Clock &clock) {
        return std::make_unique<PermissionMonitor>(clock, [this] {
            ++checks;
            return granted;
        });
    }
};

// Reduces the log to (source, granted) pairs in the order recorded. An event under another
// subsystem adds a second, odd pair, so the caller's comparison fails and shows the wrong name.
QList<QPair<QString, QString>> gateEvents(LogRecorder &recorder) {
    QList<QPair<QString, QString>> events;
    for (const auto &event : recorder.named(u"accessibility.gate_changed"_s)) {
        events.append({event.metadata.value(u"source"_s), event.metadata.value(u"granted"_s)});
        if (event.subsystem != u"app"_s) {
            events.append({u"wrong subsystem"_s, event.subsystem});
        }
    }
    return events;
}

} // namespace

class PermissionViewsTest : public QObject {
    Q_OBJECT
private:
    // Shared by the test functions, so time runs on from one to the next and the tests use
    // relative advances. Gates are locals, which takes their sleeping tasks off the clock before
    // the next test counts sleepers.
    ManualClock clock;

private Q_SLOTS:
    void firstDisplayWhileGrantedLogsOneChangeAndTellsTheShellOnce() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust{true};
        AccessibilityGateModel gate(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        QVERIFY(!gate.isGranted());
        // Building the gate reads nothing, even with trust already given; the first check belongs
        // to setOnScreen(true).
        QCOMPARE(trust.checks, 0);
        gate.setOnScreen(true);
        QVERIFY(gate.isGranted());
        QCOMPARE(gateEvents(recorder), (QList<QPair<QString, QString>>{{u"menu_bar"_s, u"true"_s}}));
        QCOMPARE(shell.grantedCalls, 1);
        // The first check already found the grant, so no polling task is left waiting.
        QCOMPARE(clock.pendingSleepers(), 0u);
    }

    void grantWhileShownIsSeenWithinOneStepAndPollingEnds() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        AccessibilityGateModel gate(shell, recorder.log, u"settings"_s, trust.monitor(clock));
        gate.setOnScreen(true);
        QVERIFY(gateEvents(recorder).isEmpty()); // the value it starts with fires nothing
        trust.granted = true;
        clock.advance(500ms);
        QCOMPARE(gateEvents(recorder), (QList<QPair<QString, QString>>{{u"settings"_s, u"true"_s}}));
        QCOMPARE(shell.grantedCalls, 1);
        QCOMPARE(clock.pendingSleepers(), 0u);
        // Revoked while granted: nothing until the gate comes on screen again.
        trust.granted = false;
        // Ten polling steps long, so polling that had survived the grant would have noticed the
        // loss.
        clock.advance(5s);
        QVERIFY(gate.isGranted());
        gate.setOnScreen(false);
        // Coming back on screen checks afresh and finds the loss. That is logged as a second
        // event, but the shell hears of grants alone, so its count stays at 1.
        gate.setOnScreen(true);
        QCOMPARE(gateEvents(recorder).size(), 2);
        QCOMPARE(gateEvents(recorder).last(), (QPair<QString, QString>{u"settings"_s, u"false"_s}));
        QCOMPARE(shell.grantedCalls, 1);
    }

    void offScreenGateDoesNotPoll() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        AccessibilityGateModel gate(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        gate.setOnScreen(true);
        gate.setOnScreen(false);
        // Six polling steps pass unseen; the single check is the one made on coming on screen.
        clock.advance(3s);
        QCOMPARE(trust.checks, 1);
    }

    void repeatedPressesSendARequestEachAndChangeNothingElse() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        AccessibilityGateModel gate(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        gate.setOnScreen(true);
        for (int i = 0; i < 3; ++i) {
            gate.turnOn();
        }
        // Three presses give three equal requests, each with the gate's source and true. Pressing
        // does not check the trust either: the count is still 1 from the first display.
        QCOMPARE(shell.requests, (QList<QPair<QString, bool>>(3, {u"menu_bar"_s, true})));
        QVERIFY(!gate.isGranted());
        QVERIFY(gateEvents(recorder).isEmpty());
        QCOMPARE(shell.grantedCalls, 0);
        QCOMPARE(trust.checks, 1);
    }

    void twoGatesLogTwoEvents() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        AccessibilityGateModel menu(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        AccessibilityGateModel settings(shell, recorder.log, u"settings"_s, trust.monitor(clock));
        menu.setOnScreen(true);
        settings.setOnScreen(true);
        trust.granted = true;
        clock.advance(500ms);
        auto events = gateEvents(recorder);
        // Both monitors wake at the same instant, so the events are sorted to keep the test from
        // depending on which one runs first.
        std::sort(events.begin(), events.end());
        QCOMPARE(events, (QList<QPair<QString, QString>>{{u"menu_bar"_s, u"true"_s}, {u"settings"_s, u"true"_s}}));
        // Each gate tells the shell for itself; two gates on screen mean two calls for one grant.
        QCOMPARE(shell.grantedCalls, 2);
    }

    // The shell closes the window (and the gate with it) when it hears the news.
    void gateDestroyedByTheShellEndsCleanly() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        auto gate = std::make_unique<AccessibilityGateModel>(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        // Destroys the gate while its own notification is still running, so nothing after that
        // call may touch the gate or its monitor.
        shell.onGranted = [&] { gate.reset(); };
        gate->setOnScreen(true);
        trust.granted = true;
        clock.advance(500ms);
        QVERIFY(!gate);
        clock.advance(2s);
        // One check on coming on screen and one at 500 ms, then none in the 2 s after the gate
        // went.
        QCOMPARE(trust.checks, 2);
    }

    void gateDestroyedWhileItsMonitorSleeps() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        auto gate = std::make_unique<AccessibilityGateModel>(shell, recorder.log, u"menu_bar"_s, trust.monitor(clock));
        gate->setOnScreen(true);
        clock.advance(300ms);
        gate.reset();
        // Granted after the gate is gone, so a poll that outlived it would both raise the count
        // and reach the shell.
        trust.granted = true;
        clock.advance(2s);
        QCOMPARE(trust.checks, 1);
        QCOMPARE(shell.grantedCalls, 0);
    }

    // The view: shown and hidden with its item and its window, the button, the two states.
    void gateViewFollowsItsVisibility() {
        KitEngine kit;
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        LogRecorder recorder{clock};
        RecordingShell shell;
        Trust trust;
        // The monitor runs on the kit's clock, not on this class's, so the polling below moves
        // with kit.clock() alone. The model is declared before the view and therefore outlives it.
        AccessibilityGateModel model(shell, recorder.log, u"menu_bar"_s, trust.monitor(kit.clock()));
        // Set before the QML is loaded, because the snippet names gateModel in a binding.
        kit.engine().rootContext()->setContextProperty(u"gateModel"_s, &model);
        auto view = kit.show(u"AccessibilityGate { model: gateModel; width: 360 }"_s, {380, 300}, QColor(0xFFF8EF),
                             u"import DazEviza.App"_s);
        QVERIFY(view);
        QVERIFY(model.onScreen());
        QCOMPARE(trust.checks, 1);
        QVERIFY(view->find(u"accessibilityGate.missing"_s)->isVisible());
        QVERIFY(!view->find(u"accessibilityGate.granted"_s)->isVisible());

        QQuickItem *button = view->find(u"accessibilityGate.turnOn"_s);
        // The event goes to the window, so the point inside the button is first mapped to scene
        // coordinates.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, button->mapToScene(QPointF(40, 20)).toPoint());
        QCOMPARE(shell.requests, (QList<QPair<QString, bool>>{{u"menu_bar"_s, true}}));

        // Hiding the item and hiding its window are separate ways off screen. Each must switch the
        // model off, and showing again must switch it back on.
        view->root()->setVisible(false);
        QVERIFY(!model.onScreen());
        view->root()->setVisible(true);
        QVERIFY(model.onScreen());
        view->window()->hide();
        QVERIFY(!model.onScreen());
        view->window()->show();
        QVERIFY(model.onScreen());

        trust.granted = true;
        // No time passed on this clock during the hiding and showing, so a single full step from
        // the last display reaches the next poll.
        kit.clock().advance(500ms);
        QVERIFY(view->find(u"accessibilityGate.granted"_s)->isVisible());
        QVERIFY(!view->find(u"accessibilityGate.missing"_s)->isVisible());
        QCOMPARE(view->find(u"accessibilityGate.chip"_s)->property("text").toString(), u"You’re in!"_s);
        QCOMPARE(shell.grantedCalls, 1);

        // The view goes, the model stays: no more polling.
        model.setOnScreen(true);
        // Destroying the view is itself enough to take the model off screen, with no hide
        // beforehand.
        view.reset();
        QVERIFY(!model.onScreen());
    }

    void pageAppearingAsksOnlyWhenMissingAndOnlyReads_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("requests");
        QTest::addRow("missing") << false << 1;
        QTest::addRow("granted") << true << 0;
    }
    void pageAppearingAsksOnlyWhenMissingAndOnlyReads() {
        QFETCH(bool, granted);
        LogRecorder recorder{clock};
        RecordingShell shell;
        PermissionPageModel page(shell, recorder.log);
        // Set before the page appears, since appearing is the moment that decides whether to send
        // a request.
        page.setGranted(granted);
        page.setOnScreen(true);
        QTEST(int(shell.requests.size()), "requests");
        if (!shell.requests.isEmpty()) {
            // Appearing sends false under its own source name, where a press of the button sends
            // true under "onboarding".
            QCOMPARE(shell.requests.first(), (QPair<QString, bool>{u"onboarding_page"_s, false}));
        }
        QCOMPARE(shell.settingsCalls, 0);
    }

    void pageTurnOnIsLoggedWithTheStateThenRequested() {
        LogRecorder recorder{clock};
        RecordingShell shell;
        PermissionPageModel page(shell, recorder.log);
        // The page was never put on screen, so the one request found below can come only from the
        // press.
        page.turnOn();
        const auto clicks = recorder.named(u"permission.turn_on_clicked"_s);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.first().subsystem, u"onboarding"_s);
        QCOMPARE(clicks.first().metadata.value(u"granted"_s), u"false"_s);
        QCOMPARE(shell.requests, (QList<QPair<QString, bool>>{{u"onboarding"_s, true}}));
    }

    void pageGrantTellsTheShellOnlyWhenOnboardingWasComplete_data() {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("grantedCalls");
        // The rows differ in whether the shell reports onboarding as complete: if so, the grant is
        // passed on at once; if not, the shell is not told.
        QTest::addRow("sent back after the permission was lost") << true << 1;
        QTest::addRow("first run waits for Continue") << false << 0;
    }
    void pageGrantTellsTheShellOnlyWhenOnboardingWasComplete() {
        QFETCH(bool, complete);
        LogRecorder recorder{clock};
        RecordingShell shell;
        shell.complete = complete;
        PermissionPageModel page(shell, recorder.log);
        int nexts = 0;
        connect(&page, &PermissionPageModel::next, this, [&] { ++nexts; });
        page.setOnScreen(true);
        page.setGranted(true);
        // The repeated value is no new grant, so the shell's count must stay at 1 in the complete
        // row.
        page.setGranted(true);
        QTEST(shell.grantedCalls, "grantedCalls");
        // A grant by itself never emits next, in either row; it takes continueOnward() to do so.
        QCOMPARE(nexts, 0);
        page.continueOnward();
        QCOMPARE(nexts, 1);
    }
};

DZ_TEST_GUI_MAIN(PermissionViewsTest)
#include "tst_permission_views.moc"
