// The application's updater over the simulated framework: when updates are on at all (the
// feed's exact https rule), the start, the mirrored can-check flag, downloads installed at once
// or when a dictation ends, the user's check and install, the reminders left to the application,
// how aborts are sorted, and installs that wait for the orderly stop.
#include "App/FrameworkAppUpdater.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "Platform/Simulated/SimulatedUpdateFramework.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace dz;

namespace {

// Also the harness's default feed, so a test that names no feed runs with updates on.
const QString secureFeed = u"https://updates.dazeviza.com/linux/feed.xml"_s;

// Puts the real updater between two observable ends: the test plays the framework through
// controller(), and reads the results from the recorder, the updater's state and the count of
// activations. The recorder and the framework are declared before the updater, so they outlive it.
struct Harness {
    // An invalid QVariant leaves the key out altogether, while an empty string is inserted as a
    // value; the feed rows need both cases. Without a framework the updater gets a null pointer,
    // but the harness keeps its simulated one, so framework stays usable in the test.
    explicit Harness(const QVariant &feed = secureFeed, bool withFramework = true) {
        QVariantMap information;
        if (feed.isValid()) {
            information.insert(UpdateFramework::feedURLKey, feed);
        }
        framework = std::make_shared<SimulatedUpdateFramework>();
        // The member has no value yet at this point, so the framework starts as never checked. A
        // test that needs another time sets it on the framework and builds the updater again.
        framework->lastCheck = lastCheck;
        // The activation callback holds a pointer to this harness, so the harness must stay where
        // it was built; the tests keep it as a local variable.
        updater = std::make_unique<FrameworkAppUpdater>(FrameworkAppUpdater::Dependencies{
            .diagnosticLog = recorder.log,
            .information = information,
            .framework = withFramework ? framework : nullptr,
            .activate = [this] { ++activations; }});
    }

    // Needs a controller to exist. There is none when the feed is refused, when no framework was
    // passed or after the updater is gone; such tests ask the framework instead.
    [[nodiscard]] SimulatedUpdateController &controller() const { return *framework->controller(); }
    // The events of the updates subsystem, by name.
    QStringList names() {
        QStringList names;
        for (const DiagnosticEvent &event : recorder.events()) {
            if (event.subsystem == u"updates"_s) {
                names.append(event.name);
            }
        }
        return names;
    }
    // For events that must occur exactly once. With none or several it warns with the number and
    // returns a default event, so the caller's comparison fails without reading past an empty
    // list.
    DiagnosticEvent only(const QString &name) {
        const auto events = recorder.named(name);
        if (events.size() != 1) {
            qWarning() << name << "recorded" << events.size() << "times";
            return {};
        }
        return events.first();
    }

    std::optional<WallTime> lastCheck;
    test::LogRecorder recorder;
    std::shared_ptr<SimulatedUpdateFramework> framework;
    std::unique_ptr<FrameworkAppUpdater> updater;
    // Raised by the updater's activate callback, which tells a check brought to the front from one
    // that never started.
    int activations = 0;
};

// Puts the code into the description, so 1 gives "The update failed (1)." and a test can tell
// which error's text was logged. The optional underlying error lets calls be nested into a chain,
// the outermost error first.
UpdateFrameworkError error(const QString &domain, qint64 code,
                           std::shared_ptr<const UpdateFrameworkError> underlying = nullptr) {
    return UpdateFrameworkError{domain, code, u"The update failed (%1)."_s.arg(code), std::move(underlying)};
}

// Stands in for the composition root's orderly stop: it ends when the test says so.
struct Stop {
    OneShot<bool> ended;
    int calls = 0;
    // Counts before it waits, so a test sees the call while the stop is still pending. The
    // coroutine works on this object's members after it resumes, so the Stop has to live until the
    // wait has ended.
    QCoro::Task<> operator()() {
        ++calls;
        co_await ended;
    }
};

} // namespace

// Qt Test's data columns store their values in QVariant, and addColumn requires the type to be
// declared as a metatype. The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(dz::UpdateFrameworkError)
Q_DECLARE_METATYPE(std::optional<dz::WallTime>)

class AppUpdaterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only a feed written as https text configures updates; anything else is off: no
    // controller, no event, the flag Settings' check button follows stays false.
    void theFeedDecidesWhetherUpdatesAreOn_data() {
        QTest::addColumn<QVariant>("feed");
        QTest::addColumn<bool>("configured");
        QTest::addRow("https") << QVariant(secureFeed) << true;
        // The invalid variant makes the harness leave the key out, unlike the next row, where the
        // key is present with an empty text.
        QTest::addRow("missing") << QVariant() << false;
        QTest::addRow("empty, as Linux builds set it") << QVariant(QString()) << false;
        // QVariant would convert a number or a byte array to a string on request. These two rows
        // hold the rule to the stored type, so a check by toString() alone would accept the bytes.
        QTest::addRow("not text") << QVariant(42) << false;
        QTest::addRow("bytes, not text") << QVariant(secureFeed.toUtf8()) << false;
        // "%zz" is not a valid percent escape. QUrl's default tolerant parsing repairs such input,
        // so this row demands a stricter reading.
        QTest::addRow("not a URL") << QVariant(u"https://updates.dazeviza.com/%zz"_s) << false;
        QTest::addRow("no scheme") << QVariant(u"updates.dazeviza.com/linux/feed.xml"_s) << false;
        QTest::addRow("http") << QVariant(u"http://updates.dazeviza.com/linux/feed.xml"_s) << false;
        // Schemes ignore case by the URL standard, and QUrl gives them back in lower case. A check
        // of the parsed scheme would accept this row and the next, so the rule has to look at the
        // text as written.
        QTest::addRow("HTTPS in capitals") << QVariant(u"HTTPS://updates.dazeviza.com/linux/feed.xml"_s) << false;
        QTest::addRow("Https") << QVariant(u"Https://updates.dazeviza.com/linux/feed.xml"_s) << false;
    }
    void theFeedDecidesWhetherUpdatesAreOn() {
        QFETCH(QVariant, feed);
        QFETCH(bool, configured);
        // Checks the bare rule first and then its effect on a built updater, so a failure shows
        // whether the rule or its use went wrong.
        QCOMPARE(FrameworkAppUpdater::isSecureFeed(feed), configured);
        Harness harness(feed);
        QCOMPARE(harness.updater->hasController(), configured);
        QCOMPARE(harness.framework->controllersMade(), configured ? 1 : 0);
        if (configured) {
            return;
        }
        // With updates off, every operation must do nothing, the user's included: no event is
        // written and the application is not brought to the front for a check that cannot happen.
        harness.updater->start();
        harness.updater->checkForUpdates(u"settings"_s);
        harness.updater->update(u"menu_bar"_s);
        harness.updater->installDownloadedIfIdle();
        QVERIFY(!harness.updater->canCheckForUpdates());
        QVERIFY(!harness.updater->downloadedVersion() && !harness.updater->pendingVersion());
        QCOMPARE(harness.activations, 0);
        QCOMPARE(harness.recorder.events().size(), 0);
    }

    // A feed without a framework to read it (the Linux desktop) is off too; and this build
    // carries no feed at all.
    void noFrameworkOrNoBuildFeedIsOff() {
        Harness harness(secureFeed, false);
        // The feed is good here, so the missing framework alone keeps updates off.
        QVERIFY(!harness.updater->hasController());
        harness.updater->start();
        harness.updater->update(u"settings"_s);
        QCOMPARE(harness.recorder.events().size(), 0);
        QVERIFY(!FrameworkAppUpdater::buildInformation().contains(UpdateFramework::feedURLKey));
    }

    void startTurnsOnAutomaticChecksAndDownloads_data() {
        QTest::addColumn<std::optional<WallTime>>("lastCheck");
        QTest::addColumn<QString>("logged");
        QTest::addRow("never checked") << std::optional<WallTime>() << u"never"_s;
        // 1,797,000,000 seconds are 20,798 days and 52,800 seconds, which is 14:40:00 on that day.
        // The extra 250 ms must vanish from the logged time.
        QTest::addRow("checked before")
            << std::optional<WallTime>(WallTime(std::chrono::seconds(1'797'000'000)) + std::chrono::milliseconds(250))
            << u"2026-12-11T14:40:00Z"_s;
    }
    void startTurnsOnAutomaticChecksAndDownloads() {
        QFETCH(std::optional<WallTime>, lastCheck);
        QFETCH(QString, logged);
        Harness harness;
        harness.framework->lastCheck = lastCheck;
        // The new updater is built before the assignment releases the old one, so for a moment two
        // share the framework. The checks below rely on controller() then giving the new one's
        // controller.
        harness.updater = std::make_unique<FrameworkAppUpdater>(FrameworkAppUpdater::Dependencies{
            .diagnosticLog = harness.recorder.log,
            .information = {{UpdateFramework::feedURLKey, secureFeed}},
            .framework = harness.framework,
            .activate = {}});
        QVERIFY(!harness.controller().isStarted());
        harness.updater->start();
        // The second call must change nothing: one attempt and one event, which only() confirms
        // below.
        harness.updater->start();
        QVERIFY(harness.controller().isStarted());
        QCOMPARE(harness.controller().startAttempts(), 1);
        QVERIFY(harness.controller().automaticallyChecksForUpdates());
        QVERIFY(harness.controller().automaticallyDownloadsUpdates());
        const DiagnosticEvent started = harness.only(u"updater.started"_s);
        QCOMPARE(started.level, DiagnosticLogLevel::info);
        // Compares the full set of fields, so adding one to the event means changing this test as
        // well.
        QCOMPARE(started.metadata, (DiagnosticFields{{u"automaticChecks"_s, u"true"_s},
                                                     {u"automaticDownloads"_s, u"true"_s},
                                                     {u"lastCheck"_s, logged}}));
        QVERIFY(!started.sessionID && !started.requestID && !started.message);
    }

    // A failed start is logged once and not retried; the user's operations still reach the
    // framework.
    void aFailedStartIsLoggedOnce() {
        Harness harness;
        // Set before the updater is built again, so that the new controller is made with the
        // failure already in place.
        harness.framework->startError = error(UpdateFramework::errorDomain, 1);
        harness.updater = std::make_unique<FrameworkAppUpdater>(FrameworkAppUpdater::Dependencies{
            .diagnosticLog = harness.recorder.log,
            .information = {{UpdateFramework::feedURLKey, secureFeed}},
            .framework = harness.framework,
            .activate = {}});
        harness.updater->start();
        // The failed attempt counts as the start. Calling again neither tries the framework nor
        // writes a second error.
        harness.updater->start();
        QCOMPARE(harness.controller().startAttempts(), 1);
        const DiagnosticEvent failed = harness.only(u"updater.start_failed"_s);
        QCOMPARE(failed.level, DiagnosticLogLevel::error);
        QCOMPARE(failed.metadata.value(u"error"_s), u"The update failed (1)."_s);
        harness.updater->checkForUpdates(u"settings"_s);
        QCOMPARE(harness.controller().userChecks(), 1);
    }

    // The flag mirrors the framework's, its value at the start included.
    void canCheckFollowsTheFramework() {
        Harness harness;
        // Connected before the first flip. The flag goes false, true, false, and each of the two
        // changes must emit exactly one signal.
        QSignalSpy changed(harness.updater.get(), &AppUpdater::changed);
        QVERIFY(!harness.updater->canCheckForUpdates());
        harness.controller().setCanCheckForUpdates(true);
        QVERIFY(harness.updater->canCheckForUpdates());
        harness.controller().setCanCheckForUpdates(false);
        QVERIFY(!harness.updater->canCheckForUpdates());
        QCOMPARE(changed.size(), 2);
    }

    // A download while a dictation runs waits; the run's end installs it, once.
    void aDownloadDuringDictationWaitsForItsEnd() {
        Harness harness;
        bool dictating = true;
        // The updater asks this anew whenever it could install, so changing the local variable is
        // enough to end the dictation. Nothing tells the updater about the change itself.
        harness.updater->canRestart = [&] { return !dictating; };
        QVERIFY(harness.controller().download({u"2.1"_s, u"210"_s}));
        QCOMPARE(harness.updater->downloadedVersion(), u"2.1"_s);
        QCOMPARE(harness.names(), QStringList{u"update.downloaded"_s});
        QCOMPARE(harness.only(u"update.downloaded"_s).metadata,
                 (DiagnosticFields{{u"version"_s, u"2.1"_s}, {u"build"_s, u"210"_s}}));
        QVERIFY(harness.controller().installs().isEmpty());
        // Asked while the dictation still runs, this must leave the download waiting and not use
        // it up; the later call still has to find it.
        harness.updater->installDownloadedIfIdle();
        QVERIFY(harness.controller().installs().isEmpty());

        dictating = false;
        // Installing takes this call: a changed answer from canRestart has no effect until the
        // updater is told to look again. The simulated controller lists installs by build, hence
        // "210" and not "2.1".
        harness.updater->installDownloadedIfIdle();
        QCOMPARE(harness.controller().installs(), QList<QString>{u"210"_s});
        QCOMPARE(harness.only(u"install.automatic"_s).metadata, (DiagnosticFields{{u"version"_s, u"2.1"_s}}));
        // The action was taken out; the version stays shown.
        harness.updater->installDownloadedIfIdle();
        QCOMPARE(harness.controller().installs().size(), 1);
        QCOMPARE(harness.updater->downloadedVersion(), u"2.1"_s);
    }

    // Nothing forbids a restart: the download is installed at once.
    void aDownloadWhileIdleInstallsAtOnce() {
        // canRestart is left unset here, and an unset callback counts as permission. The events
        // show the order: the download is logged before its install.
        Harness harness;
        harness.controller().download({u"2.1"_s, u"210"_s});
        QCOMPARE(harness.controller().installs(), QList<QString>{u"210"_s});
        QCOMPARE(harness.names(), (QStringList{u"update.downloaded"_s, u"install.automatic"_s}));
    }

    // The user's button installs even during a dictation, and the action stays for another try.
    void theUpdateButtonInstallsAtOnce() {
        Harness harness;
        // Keeps the automatic install from using the download, so the button is what installs it.
        harness.updater->canRestart = [] { return false; };
        harness.controller().download({u"2.1"_s, u"210"_s});
        harness.updater->update(u"menu_bar"_s);
        QCOMPARE(harness.controller().installs(), QList<QString>{u"210"_s});
        QCOMPARE(harness.only(u"install.requested"_s).metadata,
                 (DiagnosticFields{{u"source"_s, u"menu_bar"_s}, {u"version"_s, u"2.1"_s}}));
        // A second press installs again, so two installs are listed. This differs from the
        // automatic path, which takes the action out and leaves nothing for another call. With a
        // download at hand the button does not check, so the count of user checks stays zero.
        harness.updater->update(u"settings"_s);
        QCOMPARE(harness.controller().installs().size(), 2);
        QCOMPARE(harness.controller().userChecks(), 0);
    }

    void aSecondDownloadReplacesTheFirst() {
        Harness harness;
        // With restarts refused, both downloads stay uninstalled and the second meets the first
        // still waiting. Both are logged, but just the later action is kept: the button installs
        // 220, and 210 is never run.
        harness.updater->canRestart = [] { return false; };
        harness.controller().download({u"2.1"_s, u"210"_s});
        harness.controller().download({u"2.2"_s, u"220"_s});
        QCOMPARE(harness.updater->downloadedVersion(), u"2.2"_s);
        QCOMPARE(harness.recorder.named(u"update.downloaded"_s).size(), 2);
        harness.updater->update(u"settings"_s);
        QCOMPARE(harness.controller().installs(), QList<QString>{u"220"_s});
    }

    // Without a downloaded update the button checks, in front.
    void theUpdateButtonChecksWithoutADownload() {
        Harness harness;
        // A scheduled find that is not downloaded gives a pending version but no install action,
        // so the button has to check. The pending version still goes into the check's log line.
        harness.controller().findScheduled({u"2.1"_s, u"210"_s}, false, UpdateUserState::Stage::notDownloaded);
        harness.updater->update(u"settings"_s);
        QCOMPARE(harness.controller().userChecks(), 1);
        QCOMPARE(harness.activations, 1);
        QVERIFY(harness.recorder.named(u"install.requested"_s).isEmpty());
        QCOMPARE(harness.only(u"check.requested"_s).metadata,
                 (DiagnosticFields{{u"source"_s, u"settings"_s}, {u"pendingVersion"_s, u"2.1"_s}}));
    }

    // A scheduled find the framework leaves to the application becomes the pending version;
    // the user's attention or the session's end clears it.
    void remindersLeftToTheApplication_data() {
        QTest::addColumn<bool>("immediateFocus");
        QTest::addColumn<bool>("byAttention");
        QTest::addRow("in the background, then attended") << false << true;
        QTest::addRow("in the background, then the session ends") << false << false;
        // The last column has no effect in this row, because the test returns before it is read.
        QTest::addRow("in immediate focus: the framework shows it") << true << true;
    }
    void remindersLeftToTheApplication() {
        QFETCH(bool, immediateFocus);
        QFETCH(bool, byAttention);
        Harness harness;
        const UpdateItem item{u"2.1"_s, u"210"_s};
        // The return value says whether the framework shows the update itself. It follows the
        // immediate focus here, and when it is true the updater must neither log nor keep a
        // pending version.
        const bool frameworkShows = harness.controller().findScheduled(item, immediateFocus, UpdateUserState::Stage::downloaded);
        QCOMPARE(frameworkShows, immediateFocus);
        if (immediateFocus) {
            QVERIFY(!harness.updater->pendingVersion());
            QVERIFY(harness.names().isEmpty());
            return;
        }
        QCOMPARE(harness.updater->pendingVersion(), u"2.1"_s);
        // The stage is logged as a number; for the downloaded stage passed above that is 1.
        QCOMPARE(harness.only(u"reminder.shown"_s).metadata,
                 (DiagnosticFields{{u"version"_s, u"2.1"_s}, {u"build"_s, u"210"_s}, {u"stage"_s, u"1"_s}}));
        if (byAttention) {
            // Both endings must lead to the same cleared state, so the check after the branch is
            // shared.
            harness.controller().giveUserAttention(item);
        } else {
            harness.controller().finishSession();
        }
        QVERIFY(!harness.updater->pendingVersion());
    }

    void abortsAreSorted_data() {
        QTest::addColumn<UpdateFrameworkError>("abort");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("offline");
        const QString framework = UpdateFramework::errorDomain;
        const QString url = UpdateFramework::urlErrorDomain;
        const int info = int(DiagnosticLogLevel::info);
        const int failure = int(DiagnosticLogLevel::error);
        // These codes end a session without anything worth a line in the log. The level and the
        // two texts are fillers, since the test returns once it has seen that no event was
        // written.
        for (const qint64 code : {1001, 4007, 4008}) {
            QTest::addRow("expected %lld", code) << error(framework, code) << false << 0 << QString() << QString();
        }
        // Logged, but as information and not as an error. A single error is written as
        // "domain:code" with no chain behind it.
        for (const qint64 code : {1003, 1005}) {
            QTest::addRow("location %lld", code)
                << error(framework, code) << true << info << u"%1:%2"_s.arg(framework).arg(code) << u"false"_s;
        }
        // The connection error sits below the framework's own, so looking at the outer code alone
        // would not find it. The chain is written outermost first and joined by " < ", and being
        // offline lowers the level to info.
        QTest::addRow("offline under a framework error")
            << error(framework, 2001, std::make_shared<UpdateFrameworkError>(error(url, -1009))) << true << info
            << u"%1:2001 < NSURLErrorDomain:-1009"_s.arg(framework) << u"true"_s;
        // Puts an unrelated error between the two, so the search has to follow the underlying
        // errors past the first level.
        QTest::addRow("offline two levels down")
            << error(framework, 2001,
                     std::make_shared<UpdateFrameworkError>(
                         error(u"NSPOSIXErrorDomain"_s, 60, std::make_shared<UpdateFrameworkError>(error(url, -1001)))))
            << true << info << u"%1:2001 < NSPOSIXErrorDomain:60 < NSURLErrorDomain:-1001"_s.arg(framework) << u"true"_s;
        // Same shape as the offline rows, but the code is not among those that mean offline. The
        // domain alone must not lower the level.
        QTest::addRow("a URL error that is not about the connection")
            << error(framework, 2001, std::make_shared<UpdateFrameworkError>(error(url, -1202))) << true << failure
            << u"%1:2001 < NSURLErrorDomain:-1202"_s.arg(framework) << u"false"_s;
        // Codes carry meaning together with their domain: 1003 is information in the framework's
        // domain and an error in this one. The next row says the same of 1001, which would
        // otherwise be dropped from the log.
        QTest::addRow("another domain with a location code")
            << error(u"NSCocoaErrorDomain"_s, 1003) << true << failure << u"NSCocoaErrorDomain:1003"_s << u"false"_s;
        QTest::addRow("another domain with an expected code")
            << error(u"NSCocoaErrorDomain"_s, 1001) << true << failure << u"NSCocoaErrorDomain:1001"_s << u"false"_s;
    }
    void abortsAreSorted() {
        QFETCH(UpdateFrameworkError, abort);
        QFETCH(bool, logged);
        QFETCH(int, level);
        QFETCH(QString, errors);
        QFETCH(QString, offline);
        Harness harness;
        harness.controller().abort(abort);
        if (!logged) {
            QVERIFY(harness.names().isEmpty());
            return;
        }
        const DiagnosticEvent aborted = harness.only(u"update.aborted"_s);
        QCOMPARE(int(aborted.level), level);
        // The message is the outermost error's description. The underlying errors appear in the
        // "errors" field by domain and code, without their texts.
        QCOMPARE(aborted.message, abort.localizedDescription);
        QCOMPARE(aborted.metadata, (DiagnosticFields{{u"errors"_s, errors}, {u"offline"_s, offline}}));
    }

    // Every install ends the process: it waits for the orderly stop, and requests made while
    // it waits run the latest action once, after the stop.
    void anInstallWaitsForTheStop() {
        Harness harness;
        Stop stop;
        // The lambda refers to the local Stop and returns its pending task, so the test decides
        // when the updater may go on.
        harness.updater->prepareForInstall = [&stop] { return stop(); };
        harness.controller().download({u"2.1"_s, u"210"_s});
        // The event is written when the install is decided, before the stop has ended; the install
        // itself is still missing at this point.
        QCOMPARE(harness.recorder.named(u"install.automatic"_s).size(), 1);
        QVERIFY(harness.updater->isPreparingInstall());
        // A request during the wait must not begin a second stop. It joins the running one, so the
        // stop's count stays at one and a single install follows.
        harness.updater->update(u"menu_bar"_s);
        QCOMPARE(stop.calls, 1);
        QVERIFY(harness.controller().installs().isEmpty());
        stop.ended.complete(true);
        // Completing the stop need not resume the updater within the same call, so the event loop
        // runs until the install shows up, for at most five seconds.
        QVERIFY(QTest::qWaitFor([&] { return !harness.controller().installs().isEmpty(); }, 5000));
        QCOMPARE(harness.controller().installs(), QList<QString>{u"210"_s});
        // The preparing state ends with the install. Were it to stay on, a later request would
        // keep joining a wait that is already over.
        QVERIFY(!harness.updater->isPreparingInstall());
    }

    // The updater gone while the stop waits: the wait's end touches nothing of it (the
    // sanitizer build sees any use after its end).
    void anUpdaterGoneDuringTheStopTouchesNothing() {
        Harness harness;
        Stop stop;
        harness.updater->prepareForInstall = [&stop] { return stop(); };
        harness.controller().download({u"2.1"_s, u"210"_s});
        harness.updater.reset();
        // The controller goes away together with the updater, although the harness still holds the
        // framework.
        QVERIFY(!harness.framework->controller());
        stop.ended.complete(true);
        // Gives the waiting coroutine time to resume without its updater. There is nothing to
        // compare afterwards: the test passes by getting through this wait without a crash or a
        // sanitizer report.
        QTest::qWait(20);
    }
};

DZ_TEST_MAIN(AppUpdaterTest)
#include "tst_app_updater.moc"
