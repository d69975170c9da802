// The permission flow looked at from the outside: the monitor's polling on virtual time (one
// task, published only on change, over for good once granted, ended by the owner going away
// even from inside its own check), the gate and the permission page over a recording shell
// (both gates log their own event; a gate torn down while it reports the grant), the step
// rules' exact parsing and resume table, and the QML views that stop polling when hidden or
// torn down.
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Onboarding/PermissionMonitor.h"
#include "Features/Onboarding/PermissionPageModel.h"
#include "Models/OnboardingStepRules.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QQmlContext>
#include <QSignalSpy>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A trust check that answers from a script (the last answer repeats) and counts its calls.
struct ScriptedCheck {
    // Answers are taken in order, one per call. With {false, true, false} the calls give false,
    // true, false, and then false for as long as the check goes on being asked.
    QList<bool> answers;
    int calls = 0;
    // The index is the number of calls made so far, capped at the last answer, so the counter has
    // to rise after the lookup. An empty script answers false, which also keeps the cap from
    // becoming -1.
    bool operator()() {
        const bool answer = answers.isEmpty() ? false : answers.at(std::min<qsizetype>(calls, answers.size() - 1));
        ++calls;
        return answer;
    }
};

// The lambda holds its own share of the script, so a test can still read the call count after the
// monitor is destroyed. The clock is passed by reference and must outlive the monitor, which is
// why the tests declare it first.
std::unique_ptr<PermissionMonitor> scripted(ManualClock &clock, const std::shared_ptr<ScriptedCheck> &check) {
    return std::make_unique<PermissionMonitor>(clock, [check] { return (*check)(); });
}

} // namespace

// The optional step is used as a data column below, and QTest stores column values through the
// metatype system.
Q_DECLARE_METATYPE(std::optional<dz::OnboardingStep>)

class OnboardingReviewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QObject> *m_held = nullptr;

public Q_SLOTS:
    // Destroys the model from inside its own signal. It is a public slot because QTest runs
    // private slots as test functions. Outside modelDestroyedByItsOnScreenAnnouncement the pointer
    // is null and the slot does nothing.
    void dropHeldModel() {
        if (m_held) {
            m_held->reset();
        }
    }

private Q_SLOTS:
    // ---- steps

    void parsingIsExact_data() {
        // The four exact names come first; the remaining rows each differ from a name in some way,
        // such as case, surrounding white space, truncation or length, and must give an empty
        // optional rather than the nearest step.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<OnboardingStep>>("expected");
        QTest::addRow("meet") << u"meet"_s << std::optional(OnboardingStep::meet);
        QTest::addRow("practice") << u"practice"_s << std::optional(OnboardingStep::practice);
        QTest::addRow("signIn") << u"signIn"_s << std::optional(OnboardingStep::signIn);
        QTest::addRow("permission") << u"permission"_s << std::optional(OnboardingStep::permission);
        const std::optional<OnboardingStep> none;
        QTest::addRow("lower case") << u"signin"_s << none;
        QTest::addRow("upper first") << u"SignIn"_s << none;
        QTest::addRow("leading space") << u" signIn"_s << none;
        QTest::addRow("trailing space") << u"meet "_s << none;
        QTest::addRow("trailing newline") << u"permission\n"_s << none;
        QTest::addRow("empty") << QString() << none;
        // The explicit length of 6 carries the nul and the x behind it into the string. Without it
        // the conversion would stop at the nul and yield plain "meet", which is a valid name.
        QTest::addRow("embedded nul") << QString::fromUtf16(u"meet\0x", 6) << none;
        // The length is given here as well, because the third byte is a nul and would otherwise
        // end the input before the m.
        QTest::addRow("garbage bytes") << QString::fromUtf8(QByteArray("\xff\xfe\x00m", 4)) << none;
        QTest::addRow("prefix") << u"perm"_s << none;
        // 400,000 characters that begin with a valid name: a parser comparing just the first few
        // characters would accept it.
        QTest::addRow("very long") << (u"meet"_s.repeated(100000)) << none;
        QTest::addRow("index") << u"0"_s << none;
    }
    void parsingIsExact() {
        QFETCH(QString, raw);
        QFETCH(std::optional<OnboardingStep>, expected);
        // Comparing whole optionals checks both that a value is present and which step it is, so a
        // wrong step fails just as a missing one does.
        QCOMPARE(fromRawValue<OnboardingStep>(raw), expected);
    }

    // Ties four views of the order together: position in allCases, index(), operator< and next().
    // Inserting or moving a step has to keep them in agreement, and the raw value must still parse
    // back to the same step.
    void orderAndNext() {
        const auto all = allCases<OnboardingStep>();
        QCOMPARE(all.size(), 4u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            QCOMPARE(index(all[i]), int(i));
            QCOMPARE(fromRawValue<OnboardingStep>(QString(rawValue(all[i]))), std::optional(all[i]));
            // A step must not sort before itself; an operator written as <= would pass the
            // neighbour check below but fail here.
            QVERIFY(!(all[i] < all[i]));
            if (i + 1 < all.size()) {
                QVERIFY(all[i] < all[i + 1]);
                QCOMPARE(next(all[i]), std::optional(all[i + 1]));
            }
        }
        QCOMPARE(next(OnboardingStep::permission), std::nullopt);
        // OnboardingSteps offers the same list as strings, so its order is pinned separately from
        // the enum's.
        QCOMPARE(OnboardingSteps::allCases(), (QStringList{u"meet"_s, u"practice"_s, u"signIn"_s, u"permission"_s}));
    }

    void resumedTable_data() {
        QTest::addColumn<OnboardingStep>("step");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<std::optional<OnboardingStep>>("expected");
        using S = OnboardingStep;
        // An empty optional stands for onboarding that has nothing left to show.
        const std::optional<S> done;
        // The loop adds three rows for each of the four steps, 12 in all, and the four rows after
        // it add signed in with the permission granted. Together they cover the 16 combinations of
        // step, sign-in and permission.
        for (const S step : allCases<S>()) {
            const QString name(rawValue(step));
            // Signed out stays wherever the permission is.
            QTest::addRow("%s signed out, missing", qPrintable(name)) << step << false << false << std::optional(step);
            QTest::addRow("%s signed out, granted", qPrintable(name)) << step << false << true << std::optional(step);
            // The permission step expects itself here, so being sent to the permission page and
            // staying on it look the same in that row.
            QTest::addRow("%s signed in, missing", qPrintable(name)) << step << true << false << std::optional(S::permission);
        }
        // With everything in place the result depends on the step: the first two are still worth
        // showing, while the last two have nothing left to ask for.
        QTest::addRow("meet signed in, granted") << S::meet << true << true << std::optional(S::meet);
        QTest::addRow("practice signed in, granted") << S::practice << true << true << std::optional(S::practice);
        QTest::addRow("signIn signed in, granted") << S::signIn << true << true << done;
        QTest::addRow("permission signed in, granted") << S::permission << true << true << done;
    }
    void resumedTable() {
        QFETCH(OnboardingStep, step);
        QFETCH(bool, signedIn);
        QFETCH(bool, granted);
        QFETCH(std::optional<OnboardingStep>, expected);
        QCOMPARE(resumed(step, signedIn, granted), expected);
    }

    // ---- monitor

    void createdWhileGrantedReportsFalseUntilStart() {
        // Building a monitor must not run the check: isGranted() is false and the call count 0
        // although the script says true. start() then checks within the call, publishes the
        // change, and leaves no sleeper on the clock because there is nothing to wait for.
        ManualClock clock;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{true}});
        auto monitor = scripted(clock, check);
        QSignalSpy changes(monitor.get(), &PermissionMonitor::isGrantedChanged);
        QVERIFY(!monitor->isGranted());
        QCOMPARE(check->calls, 0);
        QVERIFY(monitor->start());
        QVERIFY(monitor->isGranted());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(clock.pendingSleepers(), 0u);
        QVERIFY(!monitor->hasPollingTask());
    }

    void grantWhilePollingIsSeenOnceAndEndsPolling() {
        ManualClock clock;
        // The first answer goes to start() and the other three to the wakes at 500, 1000 and 1500
        // ms, so the grant arrives with the fourth call.
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false, false, false, true}});
        auto monitor = scripted(clock, check);
        QSignalSpy changes(monitor.get(), &PermissionMonitor::isGrantedChanged);
        QVERIFY(!monitor->start());
        QCOMPARE(check->calls, 1);
        // Nothing is checked between two wakes.
        clock.advance(499ms);
        QCOMPARE(check->calls, 1);
        // This millisecond completes the 500 ms interval, so together with the step before it the
        // wake is pinned from both sides.
        clock.advance(1ms);
        QCOMPARE(check->calls, 2);
        QCOMPARE(changes.count(), 0); // false to false publishes nothing
        clock.advance(500ms);
        clock.advance(500ms);
        QCOMPARE(check->calls, 4);
        QVERIFY(monitor->isGranted());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(clock.pendingSleepers(), 0u);
        // Ten seconds would be 20 more wakes if the task had survived the grant.
        clock.advance(10s);
        QCOMPARE(check->calls, 4);
    }

    void startWhilePollingLeavesOneTask() {
        ManualClock clock;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        auto monitor = scripted(clock, check);
        monitor->start();
        clock.advance(200ms);
        // A repeated start() checks at once, hence three calls by 200 ms, but must not add a
        // second task.
        monitor->start();
        monitor->start();
        QCOMPARE(check->calls, 3);
        // Time goes from 200 to 700 ms and one wake falls in that span, whether the sleep still
        // counts from the first start (500 ms) or from the last (700 ms). Three tasks side by side
        // would have added three calls.
        clock.advance(500ms);
        QCOMPARE(check->calls, 4);
        clock.advance(500ms);
        QCOMPARE(check->calls, 5);
    }

    void stopThenStartChecksAtOnce() {
        ManualClock clock;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        auto monitor = scripted(clock, check);
        monitor->start();
        // Stopping drops the task in the middle of its sleep, so the five seconds that follow add
        // nothing to the single call made by start().
        monitor->stop();
        QVERIFY(!monitor->hasPollingTask());
        clock.advance(5s);
        QCOMPARE(check->calls, 1);
        monitor->stop(); // twice is harmless
        // The second call comes from start() itself and not from a wake left over from before the
        // stop; regular polling resumes 500 ms later.
        monitor->start();
        QCOMPARE(check->calls, 2);
        clock.advance(500ms);
        QCOMPARE(check->calls, 3);
    }

    void revokedAfterGrantStaysTrueUntilStart() {
        ManualClock clock;
        // start() takes false, the wake at 500 ms takes true and ends the polling, and the last
        // false waits until someone calls start() again.
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false, true, false}});
        auto monitor = scripted(clock, check);
        QSignalSpy changes(monitor.get(), &PermissionMonitor::isGrantedChanged);
        monitor->start();
        clock.advance(500ms);
        QVERIFY(monitor->isGranted());
        clock.advance(5s);
        QVERIFY(monitor->isGranted());
        QCOMPARE(check->calls, 2);
        // The explicit start is what notices the revocation. It publishes the second change and,
        // since the permission is missing again, leaves one task sleeping.
        QVERIFY(!monitor->start());
        QVERIFY(!monitor->isGranted());
        QCOMPARE(changes.count(), 2);
        QCOMPARE(clock.pendingSleepers(), 1u);
    }

    void destroyedWhileSleepingChecksNoMore() {
        ManualClock clock;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        auto monitor = scripted(clock, check);
        monitor->start();
        // Half an interval, so the monitor is destroyed while its task has a wake pending at 500
        // ms.
        clock.advance(250ms);
        monitor.reset();
        clock.advance(5s);
        QCOMPARE(check->calls, 1);
    }

    // The check itself may run code that ends the monitor: stopped, restarted, destroyed.
    void checkThatEndsItsMonitor_data() {
        QTest::addColumn<QString>("action");
        QTest::addRow("stops") << u"stop"_s;
        QTest::addRow("restarts") << u"start"_s;
        QTest::addRow("destroys") << u"destroy"_s;
    }
    void checkThatEndsItsMonitor() {
        QFETCH(QString, action);
        ManualClock clock;
        std::unique_ptr<PermissionMonitor> monitor;
        int calls = 0;
        bool reentered = false;
        // The check reaches the monitor through a reference to the unique_ptr, which is why the
        // pointer is declared before it is filled. The counter and the flag belong to the test and
        // outlast a monitor that is destroyed here.
        monitor = std::make_unique<PermissionMonitor>(clock, [&] {
            ++calls;
            // The first call belongs to start(), so the second is the first one made by the
            // polling task. The action therefore runs inside a wake.
            if (calls == 2 && !reentered) {
                reentered = true;
                if (action == u"stop") {
                    monitor->stop();
                } else if (action == u"start") {
                    monitor->start();
                } else {
                    monitor.reset();
                }
            }
            return false;
        });
        // Traced for the restart: call 1 here, call 2 at 500 ms, call 3 from the nested start,
        // then calls 4 and 5 at 1000 and 1500 ms. Stopping or destroying ends the count at 2.
        monitor->start();
        clock.advance(500ms);
        clock.advance(500ms);
        clock.advance(500ms);
        // Restarted: the new task polls on (one more each wake); otherwise nothing after.
        QCOMPARE(calls, action == u"start" ? 5 : 2);
    }

    // A view that reacts to the change by leaving and coming back (stop, start) while start()
    // is still publishing: one task polls afterwards, and stop() ends it.
    void restartFromTheChangeHandlerLeavesOneTask() {
        ManualClock clock;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{true, false}});
        auto monitor = scripted(clock, check);
        QVERIFY(monitor->start());
        // Connected after the first grant, so the handler sees just the revocation. Its own
        // start() reads false again, which is no change, and so it does not call itself a second
        // time.
        connect(monitor.get(), &PermissionMonitor::isGrantedChanged, monitor.get(), [&] {
            if (!monitor->isGranted()) {
                monitor->stop();
                monitor->start();
            }
        });
        QVERIFY(!monitor->start()); // revoked: the handler restarts inside this call
        // One call for the grant, one for the revocation and one for the start inside the handler.
        QCOMPARE(check->calls, 3);
        // A single extra call shows that the outer start(), on returning from the signal, did not
        // add a task beside the one the handler had started.
        clock.advance(500ms);
        QCOMPARE(check->calls, 4);
        monitor->stop();
        clock.advance(5s);
        QCOMPARE(check->calls, 4);
    }

    // A check that flips back and forth: every change is announced, none twice, and polling
    // ends at the first true.
    void flappingCheckPublishesEveryChangeOnce() {
        ManualClock clock;
        // Six answers give five changes, because the third repeats the second. Two starts and two
        // wakes use the first four answers and account for three of the changes.
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{true, false, false, true, false, true}});
        auto monitor = scripted(clock, check);
        QSignalSpy changes(monitor.get(), &PermissionMonitor::isGrantedChanged);
        QVERIFY(monitor->start());  // true
        QVERIFY(!monitor->start()); // false, polling
        clock.advance(500ms);       // false
        clock.advance(500ms);       // true: over
        clock.advance(500ms);
        QCOMPARE(check->calls, 4);
        QVERIFY(monitor->isGranted());
        QCOMPARE(changes.count(), 3);
        QVERIFY(!monitor->start()); // false
        // This grant is found by start() while a task from the previous line is still sleeping, so
        // that task has to go as well: no sleeper may remain.
        QVERIFY(monitor->start());  // true, no task
        QCOMPARE(changes.count(), 5);
        QCOMPARE(clock.pendingSleepers(), 0u);
    }

    void factoryReadsThePlatformWeakly() {
        ManualClock clock;
        // An empty weak pointer stands for a platform object that is gone. The monitor has to read
        // that as not granted instead of failing, and keeps its 500 ms interval.
        auto monitor = makePermissionMonitor(clock, std::weak_ptr<const AccessibilityAPI>());
        QCOMPARE(monitor->pollingInterval(), Duration(500ms));
        QVERIFY(!monitor->start());
        monitor->stop();
    }

    // ---- gate

    void gateFirstDisplayWhileGranted() {
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        AccessibilityGateModel gate(shell, recorder.log, u"menu_bar"_s,
                                    std::make_unique<PermissionMonitor>(clock, [] { return true; }));
        QVERIFY(!gate.isGranted());
        // Coming on screen starts the monitor, and the first check happens within this call. The
        // grant, the event and the shell call can therefore be tested without moving the clock.
        gate.setOnScreen(true);
        QVERIFY(gate.isGranted());
        const auto changed = recorder.named(u"accessibility.gate_changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].subsystem, u"app"_s);
        QCOMPARE(changed[0].metadata, (DiagnosticFields{{u"source"_s, u"menu_bar"_s}, {u"granted"_s, u"true"_s}}));
        QCOMPARE(shell.grantedCalls, 1);
        // Off screen and on again finds nothing new.
        gate.setOnScreen(false);
        gate.setOnScreen(true);
        QCOMPARE(recorder.named(u"accessibility.gate_changed"_s).size(), 1);
        QCOMPARE(shell.grantedCalls, 1);
    }

    void gatePollsOnlyOnScreenAndButtonOnlyRequests() {
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        // The script never grants, so whatever turnOn() achieves here has to come from the button
        // itself and not from polling.
        AccessibilityGateModel gate(shell, recorder.log, u"settings"_s, scripted(clock, check));
        gate.setOnScreen(true);
        QCOMPARE(clock.pendingSleepers(), 1u);
        gate.turnOn();
        gate.turnOn();
        gate.turnOn();
        QCOMPARE(shell.requests.size(), 3);
        // The gate passes its own source on with every click, together with true. The permission
        // page sends the same true for its button but false for the request it makes on appearing.
        for (const auto &request : shell.requests) {
            QCOMPARE(request, (QPair<QString, bool>{u"settings"_s, true}));
        }
        // Asking for the permission is not having it: the gate stays closed, tells the shell
        // nothing and logs no change until its monitor sees the grant.
        QVERIFY(!gate.isGranted());
        QCOMPARE(shell.grantedCalls, 0);
        QCOMPARE(recorder.named(u"accessibility.gate_changed"_s).size(), 0);
        gate.setOnScreen(false);
        clock.advance(5s);
        // The one call was made on appearing. Leaving the screen ended the task before its first
        // wake.
        QCOMPARE(check->calls, 1);
    }

    void twoGatesLogTheirOwnSource() {
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        // Both checks read this one flag, but each gate has its own monitor, so both find the
        // grant at the same 500 ms wake.
        bool trusted = false;
        AccessibilityGateModel menu(shell, recorder.log, u"menu_bar"_s,
                                    std::make_unique<PermissionMonitor>(clock, [&] { return trusted; }));
        AccessibilityGateModel settings(shell, recorder.log, u"settings"_s,
                                        std::make_unique<PermissionMonitor>(clock, [&] { return trusted; }));
        menu.setOnScreen(true);
        settings.setOnScreen(true);
        trusted = true;
        clock.advance(500ms);
        const auto changed = recorder.named(u"accessibility.gate_changed"_s);
        QCOMPARE(changed.size(), 2);
        QStringList sources{changed[0].metadata.value(u"source"_s), changed[1].metadata.value(u"source"_s)};
        // Sorted because both gates report at the same instant, and which one comes first is not
        // part of the rule.
        sources.sort();
        QCOMPARE(sources, (QStringList{u"menu_bar"_s, u"settings"_s}));
        QCOMPARE(shell.grantedCalls, 2);
        QCOMPARE(clock.pendingSleepers(), 0u);
    }

    // The shell closes the window that holds the gate while the gate reports the grant.
    void gateDestroyedWhileReportingTheGrant_data() {
        QTest::addColumn<bool>("byPolling");
        QTest::addRow("first check") << false;
        QTest::addRow("polling") << true;
    }
    void gateDestroyedWhileReportingTheGrant() {
        QFETCH(bool, byPolling);
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        // In the first row the check is true from the start and the gate is destroyed inside
        // setOnScreen(). In the second it turns true later and the gate is destroyed inside a wake
        // of its polling task.
        bool trusted = !byPolling;
        auto gate = std::make_unique<AccessibilityGateModel>(
            shell, recorder.log, u"menu_bar"_s, std::make_unique<PermissionMonitor>(clock, [&] { return trusted; }));
        // The shell's callback frees the gate while the gate's own call is still on the stack.
        // Whatever the gate and its monitor do after reporting must not touch their members.
        shell.onGranted = [&] { gate.reset(); };
        gate->setOnScreen(true);
        if (byPolling) {
            trusted = true;
            clock.advance(500ms);
        }
        QVERIFY(!gate);
        QCOMPARE(shell.grantedCalls, 1);
        // Lets ten intervals pass, so a task that outlived the gate would get its chance to run.
        clock.advance(5s);
        QCOMPARE(recorder.named(u"accessibility.gate_changed"_s).size(), 1);
    }

    // ---- permission page

    void pageAppearingRequestsOnlyWhileMissing() {
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        PermissionPageModel page(shell, recorder.log);
        page.setOnScreen(true);
        // The page asks by itself on appearing, under a source name that differs from the one its
        // button uses, and with false in place of true.
        QCOMPARE(shell.requests, (QList<QPair<QString, bool>>{{u"onboarding_page"_s, false}}));
        page.setOnScreen(false);
        // Granted while off screen: on the next appearance the page has nothing to request, and
        // the count stays at 1.
        page.setGranted(true);
        page.setOnScreen(true);
        QCOMPARE(shell.requests.size(), 1);
    }

    void pageClickLogsWithGrantedThenRequests() {
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        PermissionPageModel page(shell, recorder.log);
        page.turnOn();
        QCOMPARE(shell.requests, (QList<QPair<QString, bool>>{{u"onboarding"_s, true}}));
        const auto clicked = recorder.named(u"permission.turn_on_clicked"_s);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0].subsystem, u"onboarding"_s);
        // The event records whether the permission was already granted at the moment of the click.
        QCOMPARE(clicked[0].metadata, (DiagnosticFields{{u"granted"_s, u"false"_s}}));
        QSignalSpy next(&page, &PermissionPageModel::next);
        // Moving on is left to whoever listens: the page just emits next, here with the permission
        // still missing.
        page.continueOnward();
        QCOMPARE(next.count(), 1);
    }

    void pageGrantClosesOnlyCompletedOnboarding_data() {
        QTest::addColumn<bool>("complete");
        QTest::addRow("complete") << true;
        QTest::addRow("not complete") << false;
    }
    void pageGrantClosesOnlyCompletedOnboarding() {
        QFETCH(bool, complete);
        ManualClock clock;
        LogRecorder recorder{clock};
        RecordingShell shell;
        shell.complete = complete;
        PermissionPageModel page(shell, recorder.log);
        page.setOnScreen(true);
        page.setGranted(true);
        // The repeated value is no change and must not reach the shell again.
        page.setGranted(true);
        QCOMPARE(shell.grantedCalls, complete ? 1 : 0);
        // Losing the permission is a change too, but not one that is reported to the shell as a
        // grant.
        page.setGranted(false);
        QCOMPARE(shell.grantedCalls, complete ? 1 : 0);
    }

    // A host that drops the view when it learns the view left or came on screen.
    void modelDestroyedByItsOnScreenAnnouncement_data() {
        QTest::addColumn<bool>("gate");
        QTest::addColumn<bool>("appearing");
        QTest::addRow("gate appearing") << true << true;
        QTest::addRow("gate leaving") << true << false;
        QTest::addRow("page appearing") << false << true;
        QTest::addRow("page leaving") << false << false;
    }
    void modelDestroyedByItsOnScreenAnnouncement() {
        QFETCH(bool, gate);
        QFETCH(bool, appearing);
        ManualClock clock;
        RecordingShell shell;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        std::unique_ptr<QObject> model;
        if (gate) {
            // The log is null in both models, so the test also runs them without a recorder.
            model = std::make_unique<AccessibilityGateModel>(shell, nullptr, u"menu_bar"_s, scripted(clock, check));
        } else {
            model = std::make_unique<PermissionPageModel>(shell, nullptr);
        }
        // For the leaving rows the model has to be on screen already. This happens before the slot
        // is connected, or the model would be dropped too early.
        if (!appearing) {
            model->setProperty("onScreen", true);
        }
        // Taken after the preparation, because a gate that has appeared has already checked once
        // and a page has already made its request.
        const int checks = check->calls;
        const auto requests = shell.requests.size();
        // The string form of connect is needed because the model is held as a plain QObject, and
        // the two classes declare the signal separately.
        QObject::connect(model.get(), SIGNAL(onScreenChanged()), this, SLOT(dropHeldModel()));
        m_held = &model;
        model->setProperty("onScreen", appearing);
        // Cleared before the first check that can fail: QVERIFY returns from the function on
        // failure, which would leave the member pointing at a local that is gone.
        m_held = nullptr;
        QVERIFY(!model);
        // Nothing more was asked on behalf of a view that is gone.
        QCOMPARE(check->calls, checks);
        QCOMPARE(shell.requests.size(), requests);
        clock.advance(5s);
        QCOMPARE(check->calls, checks);
    }

    // ---- views

    void gateViewStopsPollingWhenHiddenOrTornDown() {
        KitEngine kit;
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        LogRecorder recorder{kit.clock()};
        RecordingShell shell;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        AccessibilityGateModel model(shell, recorder.log, u"settings"_s, scripted(kit.clock(), check));
        // Set before the QML is loaded, since the gate's model binding looks up this name. The
        // model is declared ahead of the view and outlives it.
        kit.engine().rootContext()->setContextProperty(u"gateModel"_s, &model);
        auto view = kit.show(uR"(Item { width: 400; height: 300
            Item { objectName: "holder"; anchors.fill: parent
                AccessibilityGate { model: gateModel; width: 380 } } })"_s,
                             {400, 300}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);
        QVERIFY(model.onScreen());
        QCOMPARE(kit.clock().pendingSleepers(), 1u);

        // A hidden parent hides the gate.
        view->find(u"holder"_s)->setVisible(false);
        QVERIFY(!model.onScreen());
        QCOMPARE(kit.clock().pendingSleepers(), 0u);
        view->find(u"holder"_s)->setVisible(true);
        QVERIFY(model.onScreen());

        // A hidden window hides it too.
        view->window()->hide();
        QVERIFY(!model.onScreen());
        view->window()->show();
        QVERIFY(model.onScreen());

        // Torn down mid-poll.
        kit.clock().advance(250ms);
        view.reset();
        QVERIFY(!model.onScreen());
        kit.clock().advance(5s);
        // One check for each of the three times the gate came on screen: the first showing, the
        // parent shown again and the window shown again. The clock moved just 250 ms before the
        // teardown, so no wake added a fourth.
        QCOMPARE(check->calls, 3);
    }

    // The model goes first (its owner closed) while the view still shows it.
    void gateModelDestroyedBeforeItsView() {
        KitEngine kit;
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        RecordingShell shell;
        auto check = std::make_shared<ScriptedCheck>(ScriptedCheck{{false}});
        auto model = std::make_unique<AccessibilityGateModel>(shell, nullptr, u"menu_bar"_s, scripted(kit.clock(), check));
        kit.engine().rootContext()->setContextProperty(u"gateModel"_s, model.get());
        auto view = kit.show(uR"(Item { width: 400; height: 300
            AccessibilityGate { model: gateModel; width: 380 } })"_s,
                             {400, 300}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);
        kit.clock().advance(250ms);
        // The view is still alive and its bindings name the model, so they have to cope with the
        // object vanishing. The second that follows gives the monitor's task two wakes it must not
        // take.
        model.reset();
        kit.clock().advance(1s);
        view.reset();
        QCOMPARE(check->calls, 1);
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included after it.
DZ_TEST_GUI_MAIN(OnboardingReviewTest)
#include "tst_onboarding_review.moc"
