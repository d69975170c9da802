// The runtime's housekeeping over the simulated desktop and the manual clock: the permission
// keys of "lifecycle.started", the loop's first pass ("runtime.health" with the log's counters,
// the account refreshed), a permission granted while running, the activation of this
// application, the six system events with their follow-ups, and a stop that ends all of them
// (and closes the correction socket, whose keep-alive outlived the stop before).
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/socket/SocketTestSupport.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedDisplaySleepMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedSleepMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"

#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

struct HousekeepingFixture {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    test::FakeConnector socket;
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<AppRuntime> runtime;

    // "--ui-testing": no log upload runs beside the passes.
    explicit HousekeepingFixture(QStringList arguments = {u"dazeviza"_s, u"--ui-testing"_s},
                                 QUrl serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s)) {
        platform.simulatedDesktop->setTrusted(false);
        platform.userDefaults->set(PreferencesStore::onboardingCompletedKey, DefaultsValue(true));
        // Launch at login as start turns it on: the first pass sees the snapshot start took.
        std::dynamic_pointer_cast<SimulatedLoginItemService>(platform.loginItemService)
            ->setStatus(LoginItemStatus::enabled);
        SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), platform.secretStore);
        QVERIFY(test::run(credentials.save(u"token-1"_s)));
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = platform;
        // A closed port by default: every request fails to connect.
        options.serviceBaseURL = std::move(serviceBaseURL);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = std::move(arguments);
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.socketConnector = socket.connector();
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
    }
    ~HousekeepingFixture() {
        if (runtime && !runtime->hasStopped()) {
            QCoro::waitFor(runtime->stop());
        }
        runtime.reset();
        settle();
    }
    // Lets the log's writer and the main loop finish what is due, without moving the clock.
    void settle() {
        for (int round = 0; round < 6; ++round) {
            if (runtime) {
                runtime->diagnosticLog()->flush();
            }
            for (int i = 0; i < 10; ++i) {
                QCoreApplication::processEvents();
            }
        }
    }
    // Starts and waits for the first pass to end (its refresh meets a closed port: real time).
    void start() {
        runtime->start();
        QVERIFY(QTest::qWaitFor([&] { return !named(u"runtime.health"_s).isEmpty() || !runtime->housekeeping()->isRunning(); },
                                30000));
    }
    void minutes(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(seconds(60));
            settle();
        }
    }
    QList<DiagnosticEvent> named(const QString &name) {
        settle();
        std::lock_guard guard(events->lock);
        QList<DiagnosticEvent> found;
        for (const auto &event : events->list) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }
    QStringList allNames() {
        settle();
        std::lock_guard guard(events->lock);
        QStringList found;
        for (const auto &event : events->list) {
            found.append(event.name);
        }
        return found;
    }
    std::shared_ptr<SimulatedWorkspace> workspace() const {
        return std::dynamic_pointer_cast<SimulatedWorkspace>(platform.workspace);
    }
};

} // namespace

class RuntimeHousekeepingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startLogsThePermissionsAndRunsTheFirstPass() {
        HousekeepingFixture f({u"dazeviza"_s, u"--ui-testing"_s, u"value"_s, u"-v"_s});
        f.start();
        const auto started = f.named(u"lifecycle.started"_s);
        QCOMPARE(started.size(), 1);
        const DiagnosticFields &metadata = started.front().metadata;
        QCOMPARE(metadata.value(u"launchFlags"_s), u"--ui-testing -v"_s);
        QCOMPARE(metadata.value(u"permission.accessibility"_s), u"false"_s);
        QCOMPARE(metadata.value(u"permission.inputMonitoring"_s), u"true"_s);
        QCOMPARE(metadata.value(u"permission.microphone"_s), f.runtime->currentPermissionStates().value(u"microphone"_s));
        QCOMPARE(metadata.value(u"permission.loginItem"_s), f.runtime->currentPermissionStates().value(u"loginItem"_s));
        QCOMPARE(f.runtime->permissionStates(), f.runtime->currentPermissionStates());

        // The first pass: the account refreshed, the health record, no permission change.
        QCOMPARE(f.named(u"refresh.started"_s).size(), 1);
        const auto health = f.named(u"runtime.health"_s);
        QCOMPARE(health.size(), 1);
        QCOMPARE(health.front().subsystem, u"diagnostics"_s);
        for (const QString &key : {u"accountPresent"_s, u"accessibilityTrusted"_s, u"onboardingCompleted"_s,
                                   u"paused"_s, u"glitchTipEnabled"_s, u"persistedEventCount"_s,
                                   u"droppedEventCount"_s, u"writeFailureCount"_s, u"screenLocked"_s}) {
            QVERIFY2(health.front().metadata.contains(key), qPrintable(key));
        }
        QCOMPARE(health.front().metadata.value(u"screenLocked"_s), u"false"_s);
        QVERIFY(health.front().metadata.value(u"persistedEventCount"_s).toLongLong() > 0);
        QVERIFY(f.named(u"permissions.changed"_s).isEmpty());
        const QStringList names = f.allNames();
        QVERIFY(names.indexOf(u"lifecycle.started"_s) < names.indexOf(u"lifecycle.launch_completed"_s));
    }

    // A permission granted while running is reported by the next pass, activation or wake.
    void aGrantedPermissionIsReportedOnce_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addRow("periodic") << u"periodic"_s;
        QTest::addRow("app_activated") << u"app_activated"_s;
        QTest::addRow("system.did_wake") << u"system.did_wake"_s;
        QTest::addRow("system.session_activated") << u"system.session_activated"_s;
    }
    void aGrantedPermissionIsReportedOnce() {
        QFETCH(QString, trigger);
        HousekeepingFixture f;
        f.start();
        f.platform.simulatedDesktop->setTrusted(true);
        if (trigger == u"periodic") {
            f.minutes(1);
        } else if (trigger == u"app_activated") {
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        } else if (trigger == u"system.did_wake") {
            std::dynamic_pointer_cast<SimulatedSleepMonitor>(f.platform.sleepMonitor)->postDidWake();
        } else {
            f.workspace()->setUserSessionActive(false);
            f.settle();
            f.workspace()->setUserSessionActive(true);
        }
        const auto changed = f.named(u"permissions.changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.front().subsystem, u"app"_s);
        QCOMPARE(changed.front().metadata.value(u"accessibility"_s), u"true"_s);
        QCOMPARE(changed.front().metadata.value(u"previous.accessibility"_s), u"false"_s);
        QCOMPARE(changed.front().metadata.value(u"trigger"_s), trigger);
        QCOMPARE(changed.front().metadata.size(), 9);
        // Nothing more once the snapshot is current.
        f.runtime->recordPermissionsIfChanged(u"periodic"_s);
        QCOMPARE(f.named(u"permissions.changed"_s).size(), 1);
    }

    void activationRefreshesTheAccountEveryTime() {
        HousekeepingFixture f;
        f.start();
        QCOMPARE(f.named(u"refresh.started"_s).size(), 1);
        for (int i = 0; i < 2; ++i) {
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
            f.settle();
        }
        // An activation while the last refresh still runs joins it.
        QCOMPARE(f.named(u"refresh.started"_s).size() + f.named(u"refresh.coalesced"_s).size(), 3);
        for (const auto &refresh : f.named(u"refresh.started"_s) + f.named(u"refresh.coalesced"_s)) {
            QCOMPARE(refresh.metadata.value(u"reconcile"_s, u"false"_s), u"false"_s);
        }
    }

    // Each of the six events is logged with the state; the wake and the session's return also
    // compare the permissions and retry a failing account check.
    void theSixSystemEvents_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("followsUp");
        QTest::addRow("will sleep") << u"system.will_sleep"_s << false;
        QTest::addRow("did wake") << u"system.did_wake"_s << true;
        QTest::addRow("screens sleep") << u"system.screens_did_sleep"_s << false;
        QTest::addRow("screens wake") << u"system.screens_did_wake"_s << false;
        QTest::addRow("session resigned") << u"system.session_resigned"_s << false;
        QTest::addRow("session activated") << u"system.session_activated"_s << true;
    }
    void theSixSystemEvents() {
        QFETCH(QString, name);
        QFETCH(bool, followsUp);
        HousekeepingFixture f;
        f.start();
        QCOMPARE(f.runtime->systemObserverCount(), std::size_t(6));
        // The first refresh failed to reach the service: the account check is failing.
        QCOMPARE(f.runtime->subscription().accessState(), SubscriptionAccessState::verificationFailed);
        const qsizetype refreshes = f.named(u"refresh.started"_s).size();
        f.platform.simulatedDesktop->setTrusted(true);
        auto sleep = std::dynamic_pointer_cast<SimulatedSleepMonitor>(f.platform.sleepMonitor);
        auto displays = std::dynamic_pointer_cast<SimulatedDisplaySleepMonitor>(f.platform.displaySleepMonitor);
        if (name == u"system.will_sleep") {
            sleep->postWillSleep();
        } else if (name == u"system.did_wake") {
            sleep->postDidWake();
        } else if (name == u"system.screens_did_sleep") {
            displays->postScreensDidSleep();
        } else if (name == u"system.screens_did_wake") {
            displays->postScreensDidWake();
        } else if (name == u"system.session_resigned") {
            f.workspace()->setUserSessionActive(false);
        } else {
            f.workspace()->postNotification(Workspace::Notification::sessionDidBecomeActive);
        }
        const auto events = f.named(name);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.front().subsystem, u"app"_s);
        QCOMPARE(events.front().metadata,
                 (DiagnosticFields{{u"dictationActive"_s, u"false"_s},
                                   {u"assistantState"_s, f.runtime->store().state().diagnosticName()},
                                   {u"paused"_s, u"false"_s}}));
        QCOMPARE(f.named(u"permissions.changed"_s).size(), followsUp ? 1 : 0);
        QCOMPARE(f.named(u"refresh.started"_s).size() > refreshes, followsUp);
    }

    // A pass while the session is away or the screen locked: no refresh, "screenLocked" true.
    void aLockedScreenSkipsTheRefresh_data() {
        QTest::addColumn<bool>("sessionAway");
        QTest::addRow("session switched away") << true;
        QTest::addRow("screen locked") << false;
    }
    void aLockedScreenSkipsTheRefresh() {
        QFETCH(bool, sessionAway);
        HousekeepingFixture f;
        if (sessionAway) {
            f.workspace()->setUserSessionActive(false);
        } else {
            f.workspace()->setScreenLocked(true);
        }
        f.settle();
        f.start();
        QVERIFY(f.named(u"refresh.started"_s).isEmpty());
        QCOMPARE(f.named(u"runtime.health"_s).value(0).metadata.value(u"screenLocked"_s), u"true"_s);
    }

    void afterStopNothingMoreIsLogged() {
        HousekeepingFixture f;
        f.start();
        // The socket opened ahead of need and is kept alive with pings.
        auto connecting = f.runtime->correctionSocket()->connect();
        f.settle();
        QVERIFY(!f.socket.openings.isEmpty());
        auto connection = f.socket.succeed();
        f.settle();
        QVERIFY(connecting.isReady());
        QCoro::waitFor(f.runtime->stop());
        QCOMPARE(f.runtime->systemObserverCount(), std::size_t(0));
        QVERIFY(!f.runtime->housekeeping()->isRunning());
        QVERIFY(connection->closed);
        const qsizetype events = f.allNames().size();
        QCOMPARE(f.allNames().last(), u"lifecycle.stopped"_s);
        f.minutes(60);
        std::dynamic_pointer_cast<SimulatedSleepMonitor>(f.platform.sleepMonitor)->postDidWake();
        std::dynamic_pointer_cast<SimulatedDisplaySleepMonitor>(f.platform.displaySleepMonitor)->postScreensDidSleep();
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        f.settle();
        QCOMPARE(f.allNames().size(), events);
        QCOMPARE(connection->pings, 0);
    }

    // An upload a pass started is still waiting for the service when the application stops: it
    // ends with the stop, and its failure is not logged after "lifecycle.stopped".
    void anUploadRunningAtStopLogsNothingAfterTheStop() {
        QTcpServer service; // accepts and never answers: the upload's first request waits
        QVERIFY(service.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        QObject::connect(&service, &QTcpServer::newConnection, &service, [&] {
            while (QTcpSocket *socket = service.nextPendingConnection()) {
                held.append(socket);
            }
        });
        HousekeepingFixture f({u"dazeviza"_s, u"--ui-testing"_s},
                              QUrl(u"https://127.0.0.1:%1/"_s.arg(service.serverPort())));
        f.start();
        // What a pass starts on a user's machine (the simulated desktop never uploads by itself).
        bool ended = false;
        auto uploading = [](DiagnosticLogUploader &uploader, bool &done) -> QCoro::Task<> {
            co_await uploader.uploadIfDue();
            done = true;
        }(f.runtime->logUploader(), ended);
        QVERIFY(QTest::qWaitFor([&] { return !held.isEmpty(); }, 20000));
        QVERIFY(!f.named(u"upload.started"_s).isEmpty());
        QCoro::waitFor(f.runtime->stop());
        // The service goes away: a run still waiting would now fail and say so.
        for (QTcpSocket *socket : held) {
            socket->abort();
        }
        service.close();
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 20000));
        QCOMPARE(f.allNames().last(), u"lifecycle.stopped"_s);
        QVERIFY(f.named(u"upload.failed"_s).isEmpty());
        // Stopped for good: a later pass's request starts nothing.
        QCOMPARE(QCoro::waitFor(f.runtime->logUploader().uploadIfDue()), DiagnosticLogUploader::Outcome::notDue());
        QCOMPARE(f.allNames().last(), u"lifecycle.stopped"_s);
    }
};

DZ_TEST_GUI_MAIN(RuntimeHousekeepingTest)
#include "tst_runtime_housekeeping.moc"
