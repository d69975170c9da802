// The workspace and input seams: the simulated backends deliver on the main thread, never after
// a removal; the stand-ins of a desktop without these backends accept registrations and deliver
// nothing, and their scroll monitor never installs.
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"

#include <QThread>

#include <thread>

using namespace std::chrono_literals;
using dz::Workspace;

class WorkspaceAndInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void workspaceDeliversOnTheMainThreadToWhoeverIsRegistered() {
        dz::SimulatedWorkspace workspace;
        QList<QString> heard;
        const auto activated = workspace.addObserver(Workspace::Notification::applicationActivated, [&] {
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
            heard.append(QStringLiteral("activated"));
        });
        workspace.addObserver(Workspace::Notification::activeSpaceChanged, [&] { heard.append(QStringLiteral("space")); });
        std::thread other([&] { workspace.activateApplication(42); }); // announced from another thread
        other.join();
        workspace.changeActiveSpace();
        QVERIFY(heard.isEmpty()); // queued, never inside the announcement
        QCoreApplication::processEvents();
        QCOMPARE(heard, (QList<QString>{QStringLiteral("activated"), QStringLiteral("space")}));
        QCOMPARE(workspace.activations(), QList<std::int32_t>{42});

        workspace.activateApplication(43);
        workspace.removeObserver(activated); // before the main thread takes it
        QCoreApplication::processEvents();
        QCOMPARE(heard.size(), 2);
        QCOMPARE(workspace.observerCount(), 1);
    }

    void aHandlerMayRemoveItself() {
        dz::SimulatedWorkspace workspace;
        int calls = 0;
        Workspace::ObserverToken token = 0;
        token = workspace.addObserver(Workspace::Notification::activeSpaceChanged, [&] {
            ++calls;
            workspace.removeObserver(token);
        });
        workspace.changeActiveSpace();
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
            workspace.addObserver(notification, [&heard, notification] { heard.append(notification); });
        }
        QVERIFY(workspace.isUserSessionActive());
        QVERIFY(!workspace.isOwnApplicationActive());
        QVERIFY(!workspace.frontmostApplication());
        workspace.setUserSessionActive(true);
        workspace.setUserSessionActive(false);
        workspace.setUserSessionActive(false);
        QVERIFY(!workspace.isUserSessionActive());
        workspace.setFrontmostApplication(dz::RunningApplication{7, std::nullopt, std::nullopt, {}});
        QCOMPARE(workspace.frontmostApplication()->processIdentifier, 7);
        workspace.setOwnApplicationActive(true);
        QVERIFY(workspace.isOwnApplicationActive());
        QCoreApplication::processEvents();
        QCOMPARE(heard, QList<Workspace::Notification>{Workspace::Notification::sessionDidResignActive});
    }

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
        input.removeMonitor(*token);
        QCoreApplication::processEvents();
        QCOMPARE(wheels, 1);
        input.setIdleSeconds(12.5);
        QCOMPARE(input.secondsSinceLastInputEvent(), 12.5);

        input.setMonitorInstallFails(true);
        QVERIFY(!input.addGlobalScrollWheelMonitor([] {}));
        QCOMPARE(input.monitorCount(), 0);
    }

    void standInsDeliverNothing() {
        dz::UnsupportedWorkspace workspace;
        QVERIFY(workspace.isUserSessionActive() && !workspace.isOwnApplicationActive() &&
                !workspace.frontmostApplication());
        const auto first = workspace.addObserver(Workspace::Notification::applicationActivated, [] { QFAIL("delivered"); });
        const auto second = workspace.addObserver(Workspace::Notification::activeSpaceChanged, [] { QFAIL("delivered"); });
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
