// The workspace and input seams: the simulated backends deliver on the main thread, never after
// a removal; the stand-ins of a desktop without these backends accept registrations and deliver
// nothing, and their scroll monitor never installs. A request to activate a process brings a
// running application of the simulated desktop to the front, unless the desktop is set to refuse
// or to ignore it.
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"

#include <QThread>

#include <thread>

using namespace std::chrono_literals;
using dz::Workspace;
using Answer = dz::SimulatedWorkspace::ActivationAnswer;

// Checks the workspace and input monitor simulations by making something happen, looking at the
// state at once, and then letting the main thread process its events to see which handlers run.
// Readings change inside the call, while handlers are queued, so each test has a gap between cause
// and delivery in which it can remove a handler. The activation tests join a workspace to a
// simulated desktop and follow a request from its answer to the frontmost application, the focused
// field and the notification. The metatype declaration lets the answer be a column of their data
// table.
Q_DECLARE_METATYPE(Answer)

class WorkspaceAndInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Announces from a second thread and from the main one, then checks where, when and in which
    // order the observers hear of it.
    void workspaceDeliversOnTheMainThreadToWhoeverIsRegistered() {
        dz::SimulatedWorkspace workspace;
        QList<QString> heard;
        const auto activated = workspace.addObserver(Workspace::Notification::applicationActivated, [&] {
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
            heard.append(QStringLiteral("activated"));
        });
        workspace.addObserver(Workspace::Notification::activeSpaceChanged, [&] { heard.append(QStringLiteral("space")); });
        std::thread other([&] { workspace.activateApplication(42); }); // announced from another thread
        // Joining first makes sure the activation is queued before the space change, which is what
        // fixes the order compared below.
        other.join();
        workspace.changeActiveSpace();
        QVERIFY(heard.isEmpty()); // queued, never inside the announcement
        QCoreApplication::processEvents();
        QCOMPARE(heard, (QList<QString>{QStringLiteral("activated"), QStringLiteral("space")}));
        QCOMPARE(workspace.activations(), QList<std::int32_t>{42});

        workspace.activateApplication(43);
        // The announcement is already queued here. It has to be dropped at delivery, so heard
        // stays at two entries.
        workspace.removeObserver(activated); // before the main thread takes it
        QCoreApplication::processEvents();
        QCOMPARE(heard.size(), 2);
        // Only the observer of space changes is left.
        QCOMPARE(workspace.observerCount(), 1);
    }

    // Removes an observer from inside its own handler while a second announcement for it is still
    // queued.
    void aHandlerMayRemoveItself() {
        dz::SimulatedWorkspace workspace;
        int calls = 0;
        // The handler reads the token by reference. It is set in time because handlers run only
        // from the event loop, after addObserver has returned.
        Workspace::ObserverToken token = 0;
        token = workspace.addObserver(Workspace::Notification::activeSpaceChanged, [&] {
            ++calls;
            workspace.removeObserver(token);
        });
        workspace.changeActiveSpace();
        // Both announcements are queued before either is delivered. The first delivery removes the
        // observer, so the second finds nobody and the count stays at 1.
        workspace.changeActiveSpace();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    // The readings change at once; what they announce arrives queued, and only a real change
    // of the session is announced.
    void workspaceSwitches() {
        dz::SimulatedWorkspace workspace;
        QList<Workspace::Notification> heard;
        for (const auto notification : {Workspace::Notification::sessionDidResignActive,
                                        Workspace::Notification::sessionDidBecomeActive,
                                        Workspace::Notification::applicationActivated}) {
            // The notification is captured by value because the loop variable is gone by the time
            // the handler runs.
            workspace.addObserver(notification, [&heard, notification] { heard.append(notification); });
        }
        QVERIFY(workspace.isUserSessionActive());
        QVERIFY(!workspace.isOwnApplicationActive());
        QVERIFY(!workspace.frontmostApplication());
        // The session starts out active, so this changes nothing. Of the three calls only the next
        // one is a change, and it gives the single entry expected at the end.
        workspace.setUserSessionActive(true);
        workspace.setUserSessionActive(false);
        workspace.setUserSessionActive(false);
        QVERIFY(!workspace.isUserSessionActive());
        // Setting the frontmost application this way changes the reading but announces no
        // activation: the observer of applicationActivated hears nothing.
        workspace.setFrontmostApplication(dz::RunningApplication{7, std::nullopt, std::nullopt, {}});
        QCOMPARE(workspace.frontmostApplication()->processIdentifier, 7);
        workspace.setOwnApplicationActive(true);
        QVERIFY(workspace.isOwnApplicationActive());
        QCoreApplication::processEvents();
        QCOMPARE(heard, QList<Workspace::Notification>{Workspace::Notification::sessionDidResignActive});
    }

    // Follows the idle time on the manual clock and the delivery of wheel events, then the case
    // where a monitor cannot be installed.
    void inputMonitorScrollsAndIdles() {
        dz::ManualClock clock;
        dz::SimulatedInputMonitor input(clock);
        int wheels = 0;
        const auto token = input.addGlobalScrollWheelMonitor([&] { ++wheels; });
        QVERIFY(token);
        clock.advance(3s);
        QCOMPARE(input.secondsSinceLastInputEvent(), 3.0);
        input.scrollWheel();
        QCOMPARE(input.secondsSinceLastInputEvent(), 0.0); // a wheel event is input
        QCoreApplication::processEvents();
        QCOMPARE(wheels, 1);
        input.scrollWheel();
        // The second wheel event is queued but not delivered yet; removing the monitor drops it,
        // and wheels stays at 1.
        input.removeMonitor(*token);
        QCoreApplication::processEvents();
        QCOMPARE(wheels, 1);
        // A set idle time takes the place of the one counted from the last event, with no need to
        // move the clock.
        input.setIdleSeconds(12.5);
        QCOMPARE(input.secondsSinceLastInputEvent(), 12.5);

        input.setMonitorInstallFails(true);
        QVERIFY(!input.addGlobalScrollWheelMonitor([] {}));
        // The first monitor was removed above and the failed one left no entry behind.
        QCOMPARE(input.monitorCount(), 0);
    }

    // Many moves between two turns of the event loop reach the monitor as one call.
    void pointerMovesReachMotionMonitorsOncePerTurn() {
        dz::ManualClock clock;
        dz::SimulatedInputMonitor input(clock);
        QVERIFY(!input.pointerLocation());
        int moves = 0;
        std::optional<QPointF> seen;
        const auto token = input.addGlobalMouseMovedMonitor([&] {
            ++moves;
            // The handler gets no position, so it asks for the current one. That is the latest
            // position and not the one that caused the call.
            seen = input.pointerLocation();
        });
        QVERIFY(token);
        for (int i = 0; i < 1000; ++i) {
            input.movePointer(QPointF(i, 2 * i));
        }
        QCOMPARE(moves, 0); // never inside the mover's own call
        QCoreApplication::processEvents();
        QCOMPARE(moves, 1);
        // The last round has i = 999, which gives the point (999, 2 * 999 = 1998); the 999 moves
        // before it are not reported on their own.
        QCOMPARE(seen, QPointF(999, 1998));
        input.movePointer(QPointF(5, 5));
        input.removeMonitor(*token);
        QCoreApplication::processEvents();
        QCOMPARE(moves, 1);
        QCOMPARE(input.mouseMovedMonitorCount(), 0);
        input.setMonitorInstallFails(true);
        QVERIFY(!input.addGlobalMouseMovedMonitor([] {}));
        QVERIFY(!dz::UnsupportedInputMonitor().addGlobalMouseMovedMonitor([] {}));
        QVERIFY(!dz::UnsupportedInputMonitor().pointerLocation());
    }

    void activationRequests_data() {
        QTest::addColumn<qint64>("processID");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("toFront");
        QTest::addRow("a running application") << qint64(501) << Answer::bringsToFront << true << true;
        QTest::addRow("an unknown process") << qint64(999) << Answer::bringsToFront << false << false;
        // This process did exist: the test adds 503 and lets it quit before the request.
        QTest::addRow("an application that quit") << qint64(503) << Answer::bringsToFront << false << false;
        QTest::addRow("no process") << qint64(0) << Answer::bringsToFront << false << false;
        // The value is 4294967797, whose lower 32 bits are 501. Cut down to a 32-bit process
        // number it would name the running Notes application, so it has to be refused before any
        // such conversion.
        QTest::addRow("beyond a process number") << (qint64(1) << 32 | 501) << Answer::bringsToFront << false << false;
        QTest::addRow("refused") << qint64(501) << Answer::refuses << false << false;
        // The request is accepted and still nothing comes to the front, so an accepted request
        // alone does not prove an activation.
        QTest::addRow("ignored") << qint64(501) << Answer::ignores << true << false;
    }
    // Starts with Mail, 502, in front and Notes, 501, behind it with a focused field, then makes
    // one request and checks its answer, the front application and what was announced.
    void activationRequests() {
        QFETCH(qint64, processID);
        QFETCH(Answer, answer);
        QFETCH(bool, accepted);
        QFETCH(bool, toFront);
        dz::ManualClock clock;
        // The desktop is shared with the workspace, so an activation in the workspace shows in
        // what the desktop's accessibility interface answers.
        auto desktop = std::make_shared<dz::SimulatedDesktop>(clock);
        const auto notes = desktop->addApplication({.processID = 501, .bundleIdentifier = QStringLiteral("com.example.notes"),
                                                    .bundleLocation = {}, .title = QStringLiteral("Notes")});
        const auto field = desktop->addTextField(desktop->addWindow(notes, QStringLiteral("Note"), QRectF(0, 0, 400, 300)), {});
        desktop->setFocusedElement(field);
        const auto mail = desktop->addApplication({.processID = 502, .bundleIdentifier = {}, .bundleLocation = {}, .title = {}});
        desktop->addApplication({.processID = 503, .bundleIdentifier = {}, .bundleLocation = {}, .title = {}});
        desktop->quitApplication(503);
        dz::SimulatedWorkspace workspace(desktop);
        workspace.activateApplication(502); // the user went to another application
        // Handling the events here gets the announcement for 502 out of the way, so heard holds
        // only what the request causes.
        QCoreApplication::processEvents();
        QList<std::optional<dz::RunningApplication>> heard;
        workspace.addObserver(Workspace::Notification::applicationActivated,
                              [&](const Workspace::UserInfo &info) { heard.append(info.application); });
        workspace.setActivationAnswer(answer);

        // Through the base type the call is the request a program makes, which answers yes or no.
        // The calls on the simulated type play the user switching applications.
        Workspace &asSystem = workspace;
        QCOMPARE(asSystem.activateApplication(processID), accepted);
        // The request is recorded with its full 64-bit number, even when it is refused.
        QCOMPARE(workspace.activationRequests(), QList<qint64>{processID});
        // The focus is read before any events are handled: it moves within the request itself, and
        // only the announcement waits for the event loop.
        const auto front = desktop->accessibility().copyAttributeValue(desktop->accessibility().createSystemWide(),
                                                                       QStringLiteral("AXFocusedUIElement"));
        QCoreApplication::processEvents();
        if (toFront) {
            QCOMPARE(workspace.frontmostApplication()->processIdentifier, 501);
            QCOMPARE(workspace.frontmostApplication()->bundleIdentifier, QStringLiteral("com.example.notes"));
            QVERIFY(front && front->elementValue() && *front->elementValue() == field); // the field's focus comes back with it
            // This check has to come before first(), which needs a list that is not empty. A
            // failed comparison leaves the test here.
            QCOMPARE(heard.size(), 1);
            QCOMPARE(heard.first()->processIdentifier, 501);
        } else {
            // Without an activation the front stays with 502, where the user had gone.
            QCOMPARE(workspace.frontmostApplication()->processIdentifier, 502);
            QVERIFY(heard.isEmpty());
        }
        Q_UNUSED(mail);
    }

    void standInsDeliverNothing() {
        dz::UnsupportedWorkspace workspace;
        QVERIFY(workspace.isUserSessionActive() && !workspace.isOwnApplicationActive() &&
                !workspace.frontmostApplication());
        const auto first = workspace.addObserver(Workspace::Notification::applicationActivated, [] { QFAIL("delivered"); });
        const auto second = workspace.addObserver(Workspace::Notification::activeSpaceChanged, [] { QFAIL("delivered"); });
        // Even though nothing is delivered, the tokens differ, so a caller can keep its
        // registrations apart and remove one of them.
        QVERIFY(first != second);
        workspace.removeObserver(first);
        dz::UnsupportedInputMonitor input;
        QVERIFY(!input.addGlobalScrollWheelMonitor([] {}));
        QCOMPARE(input.secondsSinceLastInputEvent(), 0.0);
        QCoreApplication::processEvents();
    }
};

DZ_TEST_MAIN(WorkspaceAndInputTest)
#include "tst_workspace_and_input.moc"
