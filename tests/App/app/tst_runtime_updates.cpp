// The composition root's updater over the simulated framework: off with this build's
// information (no feed), and with a feed an update that would restart the application waits
// for a dictation run to end and for a fix being written to reach its end.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedUpdateFramework.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <future>
#include <mutex>

using namespace std::chrono;
using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString feed = u"https://updates.dazeviza.com/linux/feed.xml"_s;

struct RuntimeFixture {
    explicit RuntimeFixture(std::optional<QVariantMap> information) {
        PlatformServices platform = makeSimulatedPlatform(clock);
        framework = std::dynamic_pointer_cast<SimulatedUpdateFramework>(platform.updateFramework);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.applicationInformation = std::move(information);
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
    }
    ~RuntimeFixture() {
        runtime.reset();
        QCoreApplication::processEvents();
    }

    // Runs the executor and the main loop, and the clock by `step` at a time, until `done`
    // holds or `limit` of the clock has passed.
    bool settle(const std::function<bool()> &done, Duration limit = seconds(1), Duration step = milliseconds(10)) {
        for (Duration moved{}; !done() && moved <= limit; moved += step) {
            for (int round = 0; round < 4 && !done(); ++round) {
                std::promise<void> reached;
                auto future = reached.get_future();
                runtime->accessibility().actor().post([&reached] { reached.set_value(); });
                future.wait();
                QCoreApplication::processEvents();
            }
            if (!done()) {
                clock.advance(step);
            }
        }
        return done();
    }
    // As settle, for what must come: the runtime's other threads (the stop awaits the log's and
    // the uploader's) also get real time, as many turns as a loaded machine needs.
    bool eventually(const std::function<bool()> &done) {
        return QTest::qWaitFor([&] { return settle(done, milliseconds(50)); }, 20000);
    }
    QStringList names(const QString &subsystem = QString()) {
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        QStringList names;
        for (const auto &event : events->list) {
            if (subsystem.isEmpty() || event.subsystem == subsystem) {
                names.append(event.name);
            }
        }
        return names;
    }
    [[nodiscard]] QList<QString> installs() const {
        return framework->controller() ? framework->controller()->installs() : QList<QString>();
    }

    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<SimulatedUpdateFramework> framework;
    std::unique_ptr<AppRuntime> runtime;
};

} // namespace

class RuntimeUpdatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // This build sets no feed: no controller, no event, nothing the Settings check could start.
    void thisBuildsUpdatesAreOff() {
        RuntimeFixture f(std::nullopt);
        f.runtime->start();
        FrameworkAppUpdater &updater = f.runtime->updater();
        QVERIFY(!updater.hasController());
        QVERIFY(!updater.canCheckForUpdates());
        updater.checkForUpdates(u"settings"_s);
        updater.update(u"menu_bar"_s);
        QCOMPARE(f.framework->controllersMade(), 0);
        QCOMPARE(f.names(FrameworkAppUpdater::subsystem), QStringList());
    }

    // With a feed, start-up starts the updater with automatic checks and downloads.
    void aFeedStartsTheUpdaterAtStartUp() {
        RuntimeFixture f(QVariantMap{{UpdateFramework::feedURLKey, feed}});
        QVERIFY(f.framework->controller());
        QVERIFY(!f.framework->controller()->isStarted());
        f.runtime->start();
        QVERIFY(f.framework->controller()->isStarted());
        QCOMPARE(f.names(FrameworkAppUpdater::subsystem), QStringList{u"updater.started"_s});
    }

    // Downloaded during a dictation run: nothing is installed until the run ends; then the
    // application stops in order and the update is installed.
    void anUpdateDuringADictationWaitsForItsEnd() {
        RuntimeFixture f(QVariantMap{{UpdateFramework::feedURLKey, feed}});
        f.runtime->start();
        // The start's account load ends first: its answer (no session here) would end a run as a
        // sign-out does, and the run's end is what this case controls.
        QVERIFY(f.eventually([&] { return f.names().contains(u"account.signed_out"_s); }));
        LiveTranscriptionController &transcription = f.runtime->transcription();
        transcription.update(LiveTranscriptionStatus::listening(), {});
        f.framework->controller()->download({u"2.1"_s, u"210"_s});
        QVERIFY(!f.settle([&] { return !f.installs().isEmpty(); }, milliseconds(100)));
        QVERIFY(!f.names().contains(u"install.automatic"_s));

        transcription.update(LiveTranscriptionStatus::idle(), {});
        QVERIFY(f.eventually([&] { return !f.installs().isEmpty(); }));
        QCOMPARE(f.installs(), QList<QString>{u"210"_s});
        const QStringList names = f.names();
        QVERIFY(names.indexOf(u"install.automatic"_s) < names.indexOf(u"lifecycle.stopped"_s));
    }

    // An install ends the process: it waits for the orderly stop, which lets a fix being
    // written reach its end first.
    void theInstallWaitsForARunningWrite() {
        RuntimeFixture f(QVariantMap{{UpdateFramework::feedURLKey, feed}});
        f.runtime->start();
        f.runtime->store().setApplicationInProgress(true);
        f.framework->controller()->download({u"2.1"_s, u"210"_s});
        QVERIFY(f.names().contains(u"install.automatic"_s));
        QVERIFY(f.names().contains(u"lifecycle.stopping"_s));
        QVERIFY2(!f.settle([&] { return !f.installs().isEmpty(); }, seconds(3)),
                 "the update was installed while a fix was being written");
        QVERIFY(!f.names().contains(u"lifecycle.stopped"_s));

        f.runtime->store().setApplicationInProgress(false);
        QVERIFY(f.eventually([&] { return !f.installs().isEmpty(); }));
        QCOMPARE(f.installs(), QList<QString>{u"210"_s});
        QVERIFY(f.names().contains(u"lifecycle.stopped"_s));
    }

    // The stop that ends a dictation while a fix is still being written: the update downloaded
    // during the run stays for the install on quit, nothing restarts in the middle of the fix.
    void aStopThatEndsTheDictationInstallsNothing() {
        RuntimeFixture f(QVariantMap{{UpdateFramework::feedURLKey, feed}});
        f.runtime->start();
        f.runtime->transcription().update(LiveTranscriptionStatus::listening(), {});
        f.framework->controller()->download({u"2.1"_s, u"210"_s});
        f.runtime->store().setApplicationInProgress(true);
        auto stopping = f.runtime->stop();
        QVERIFY(f.names().contains(u"lifecycle.stopping"_s));
        QVERIFY(!f.settle([&] { return !f.installs().isEmpty(); }, seconds(3)));
        f.runtime->store().setApplicationInProgress(false);
        QVERIFY(f.eventually([&] { return f.names().contains(u"lifecycle.stopped"_s); }));
        QVERIFY(f.installs().isEmpty());
        QVERIFY(!f.names().contains(u"install.automatic"_s));
        QCOMPARE(f.runtime->updater().downloadedVersion(), u"2.1"_s);
    }
};

DZ_TEST_GUI_MAIN(RuntimeUpdatesTest)
#include "tst_runtime_updates.moc"
