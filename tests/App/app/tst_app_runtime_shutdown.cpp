// How the composition root goes down: the bounded wait for a write still running, a second
// stop, the error tracker's last delivery, the root destroyed while its stop still waits, and
// the DSN the environment hands in.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "support/GuiTestMain.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

struct SeenEvents {
    std::mutex lock;
    QStringList names;
};

// Runs stop() to its end and says so.
QCoro::Task<> stopAndMark(dz::AppRuntime &runtime, std::shared_ptr<bool> done) {
    co_await runtime.stop();
    *done = true;
}

class Harness {
public:
    explicit Harness(std::optional<QString> dsn = QString(), bool logFolderBlocked = false) {
        QVERIFY(m_folder.isValid());
        dz::AppRuntime::Options options;
        options.clock = &clock;
        options.platform = dz::makeSimulatedPlatform(clock);
        options.serviceBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
        options.logDirectory = m_folder.filePath(QStringLiteral("logs"));
        if (logFolderBlocked) {
            // A plain file where the log's folder would go: no log file can be opened.
            QFile blocker(m_folder.filePath(QStringLiteral("blocked")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            options.logDirectory = m_folder.filePath(QStringLiteral("blocked/logs"));
        }
        options.dsn = std::move(dsn);
        // A plain process: no test host variables, no arguments that turn reporting off.
        dz::GlitchTipEnvironment environment;
        environment.arguments = {QStringLiteral("dazeviza")};
        environment.bundleIdentifier = QStringLiteral("com.tessavornick.DazEviza");
        options.glitchTipEnvironment = environment;
        options.envelopeQueueDirectory = m_folder.filePath(QStringLiteral("envelopes"));
        options.journalURL = m_folder.filePath(QStringLiteral("journal.json"));
        options.arguments = QStringList{QStringLiteral("dazeviza")};
        options.processStartedAt = [] { return std::optional<dz::WallTime>(); };
        options.eventTee = [seen = m_seen](const dz::DiagnosticEvent &event) {
            std::lock_guard guard(seen->lock);
            seen->names.append(event.name);
        };
        runtime = std::make_unique<dz::AppRuntime>(std::move(options));
    }

    // Every event the log kept so far, in order.
    QStringList names() {
        if (runtime) {
            runtime->diagnosticLog()->flush();
        }
        std::lock_guard guard(m_seen->lock);
        return m_seen->names;
    }
    int count(const QString &name) { return static_cast<int>(names().count(name)); }

    // Moves the clock in the steps a poll would take.
    void advance(dz::Duration total, dz::Duration step = 10ms) {
        for (dz::Duration moved{}; moved < total; moved += step) {
            clock.advance(step);
        }
    }

    dz::ManualClock clock;
    std::unique_ptr<dz::AppRuntime> runtime;

private:
    QTemporaryDir m_folder;
    std::shared_ptr<SeenEvents> m_seen = std::make_shared<SeenEvents>();
};

// Lets the executors' threads hand their results back; the guard is real time, but no timer
// of the runtime is waited for (the clock does not move here).
bool settle(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 10000); }

// A server that takes connections and never answers: the error tracker's delivery hangs.
class SilentServer {
public:
    SilentServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] qsizetype connections() const { return m_sockets.size(); }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
};

} // namespace

class AppRuntimeShutdownTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A write that is still running holds the stop back until it ends, but never longer than
    // 10 s on the clock.
    void stopWaitsForARunningWriteAtMostTenSeconds_data() {
        QTest::addColumn<int>("writeEndsAfterMs"); // -1: never
        QTest::addColumn<int>("stoppedAfterMs");
        QTest::newRow("the write ends after 3 s") << 3000 << 3000;
        QTest::newRow("the write ends just before the limit") << 9990 << 9990;
        QTest::newRow("the write never ends") << -1 << 10000;
    }
    void stopWaitsForARunningWriteAtMostTenSeconds() {
        QFETCH(int, writeEndsAfterMs);
        QFETCH(int, stoppedAfterMs);
        Harness harness;
        dz::AppRuntime &runtime = *harness.runtime;
        runtime.store().setApplicationInProgress(true);
        auto done = std::make_shared<bool>(false);
        stopAndMark(runtime, done);
        QCOMPARE(harness.count(QStringLiteral("lifecycle.stopping")), 1);

        const dz::Duration before = std::chrono::milliseconds(stoppedAfterMs) - 10ms;
        if (writeEndsAfterMs >= 0 && writeEndsAfterMs < stoppedAfterMs) {
            QFAIL("table fault");
        }
        harness.advance(before);
        // Had the stop gone on, the executor's hop would bring it to its end within this time.
        QVERIFY2(!QTest::qWaitFor([&] { return *done; }, 300), "stop went on while the write was still running");
        QCOMPARE(harness.count(QStringLiteral("lifecycle.stopped")), 0);

        if (writeEndsAfterMs >= 0) {
            runtime.store().setApplicationInProgress(false);
        }
        harness.clock.advance(10ms);
        QVERIFY(settle([&] { return *done; }));
        const QStringList names = harness.names();
        QCOMPARE(names.count(QStringLiteral("lifecycle.stopped")), 1);
        QVERIFY(names.indexOf(QStringLiteral("lifecycle.stopping")) < names.indexOf(QStringLiteral("lifecycle.stopped")));
        QVERIFY(runtime.hasStopped());
    }

    // A stop asked for while the first one still waits acts not; neither does one afterwards.
    void aSecondStopActsNot() {
        Harness harness;
        dz::AppRuntime &runtime = *harness.runtime;
        runtime.start();
        runtime.store().setApplicationInProgress(true);
        auto first = std::make_shared<bool>(false);
        auto second = std::make_shared<bool>(false);
        stopAndMark(runtime, first);
        stopAndMark(runtime, second);
        QVERIFY(*second);
        QVERIFY(!*first);
        runtime.store().setApplicationInProgress(false);
        harness.clock.advance(10ms);
        QVERIFY(settle([&] { return *first; }));
        auto third = std::make_shared<bool>(false);
        stopAndMark(runtime, third);
        QVERIFY(*third);
        QCOMPARE(harness.count(QStringLiteral("lifecycle.stopping")), 1);
        const QStringList names = harness.names();
        QCOMPARE(names.count(QStringLiteral("lifecycle.stopped")), 1);
        QVERIFY(names.indexOf(QStringLiteral("lifecycle.stopping")) < names.indexOf(QStringLiteral("lifecycle.stopped")));
    }

    // After a stop that ran to its end, the root's destruction records nothing more:
    // "lifecycle.stopped" stays the log's last event, whether the coordinator ran or not.
    void lifecycleStoppedStaysLastThroughTheDestruction_data() {
        QTest::addColumn<bool>("onboardingCompleted");
        QTest::addColumn<bool>("logFolderBlocked");
        QTest::newRow("monitoring") << true << false;
        QTest::newRow("onboarding") << false << false;
        QTest::newRow("monitoring, no log file can be opened") << true << true;
    }
    void lifecycleStoppedStaysLastThroughTheDestruction() {
        QFETCH(bool, onboardingCompleted);
        QFETCH(bool, logFolderBlocked);
        Harness harness(QString(), logFolderBlocked);
        dz::AppRuntime &runtime = *harness.runtime;
        runtime.preferences().setOnboardingCompleted(onboardingCompleted);
        runtime.start();
        QCOMPARE(runtime.coordinator().isRunning(), onboardingCompleted);
        // The journal loads in the background; let it say so before the stop.
        QVERIFY(settle([&] { return harness.count(QStringLiteral("journal.loaded")) == 1; }));
        auto done = std::make_shared<bool>(false);
        stopAndMark(runtime, done);
        QVERIFY(settle([&] { return *done; }));
        harness.runtime.reset();
        const QStringList names = harness.names();
        QCOMPARE(names.count(QStringLiteral("monitoring.stopped")), 1);
        QCOMPARE(names.last(), QStringLiteral("lifecycle.stopped"));
    }

    // The root may go while its stop still waits (for the write, for the error tracker's
    // delivery): the stop ends without touching what is gone, and nothing resumes later.
    void destroyedWhileItsStopWaits_data() {
        QTest::addColumn<bool>("writeRunning");
        QTest::newRow("waiting for the write") << true;
        QTest::newRow("waiting for the error tracker") << false;
    }
    void destroyedWhileItsStopWaits() {
        QFETCH(bool, writeRunning);
        SilentServer server;
        QVERIFY(server.port() != 0);
        Harness harness(QStringLiteral("https://key@127.0.0.1:%1/7").arg(server.port()));
        dz::AppRuntime &runtime = *harness.runtime;
        QVERIFY(runtime.reporter().isEnabled());
        runtime.start();
        runtime.store().setApplicationInProgress(writeRunning);
        auto done = std::make_shared<bool>(false);
        stopAndMark(runtime, done);
        if (writeRunning) {
            harness.advance(1s);
        } else {
            QVERIFY(settle([&] { return harness.count(QStringLiteral("lifecycle.stopped")) == 1; }));
        }
        QCoreApplication::processEvents();
        QVERIFY(!*done);
        harness.runtime.reset();
        // Whatever was still pending ends now or never, but never into the destroyed root.
        harness.advance(15s, 100ms);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(*done);
    }

    // The error tracker gets 2 s on the clock to deliver what it holds, then the stop ends.
    void theErrorTrackerGetsTwoSecondsToDeliver() {
        SilentServer server;
        Harness harness(QStringLiteral("https://key@127.0.0.1:%1/7").arg(server.port()));
        dz::AppRuntime &runtime = *harness.runtime;
        QVERIFY(runtime.reporter().isEnabled());
        runtime.start();
        auto done = std::make_shared<bool>(false);
        stopAndMark(runtime, done);
        QVERIFY(settle([&] { return harness.count(QStringLiteral("lifecycle.stopped")) == 1; }));
        // A delivery is under way and never answered.
        QVERIFY(settle([&] { return server.connections() > 0; }));
        QVERIFY2(!*done, "the stop did not wait for the delivery under way");
        harness.advance(1990ms);
        QVERIFY(!QTest::qWaitFor([&] { return *done; }, 300));
        harness.clock.advance(10ms);
        QVERIFY(settle([&] { return *done; }));
        // The aborted delivery hands its end back through the loop.
        harness.runtime.reset();
        QTest::qWait(50);
    }

    // Whatever DSN the environment hands in, the root builds, starts and stops; only a
    // well-formed https DSN turns reporting on.
    void aDsnFromTheEnvironment_data() {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("well-formed") << QStringLiteral("https://key@127.0.0.1:9/1") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("http") << QStringLiteral("http://key@127.0.0.1:9/1") << false;
        QTest::newRow("no key") << QStringLiteral("https://127.0.0.1:9/1") << false;
        QTest::newRow("empty key") << QStringLiteral("https://@127.0.0.1:9/1") << false;
        QTest::newRow("no project") << QStringLiteral("https://key@127.0.0.1:9/") << false;
        QTest::newRow("letters in the project") << QStringLiteral("https://key@127.0.0.1:9/1x") << false;
        QTest::newRow("header injection") << QStringLiteral("https://key@127.0.0.1:9/1\r\nX-Evil: 1") << false;
        QTest::newRow("control bytes") << QStringLiteral("\x01\x02https://\x7f") << false;
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("huge") << QString(200000, QLatin1Char('9')) << false;
    }
    void aDsnFromTheEnvironment() {
        QFETCH(QString, dsn);
        QFETCH(bool, enabled);
        Harness harness(dsn);
        dz::AppRuntime &runtime = *harness.runtime;
        QCOMPARE(runtime.reporter().isEnabled(), enabled);
        runtime.start();
        auto done = std::make_shared<bool>(false);
        stopAndMark(runtime, done);
        QVERIFY(settle([&] { return harness.count(QStringLiteral("lifecycle.stopped")) == 1; }));
        harness.advance(2s);
        QVERIFY(settle([&] { return *done; }));
    }
};

DZ_TEST_GUI_MAIN(AppRuntimeShutdownTest)
#include "tst_app_runtime_shutdown.moc"
