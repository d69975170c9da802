// The composition root over the simulated desktop and the manual clock: what construction
// leaves alone, the choice between onboarding and monitoring at start, the wiring of the fix
// journal and the settings, a stop that acts once and waits (a bounded time) for a write still
// running, and a runtime destroyed while a check or a fix is under way (run under asan).
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Core/session/SessionTestSupport.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/socket/SocketTestSupport.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <future>
#include <mutex>

using namespace std::chrono;
using namespace dz;

namespace dz {
// Runs a complete AppRuntime against a simulated desktop and judges it by what it logs, what its
// store holds and what it did to the desktop. RuntimeFixture prepares the desktop, the preferences
// and the credentials first and builds the runtime last, without starting it. Tests call start()
// themselves and then runFor(), which walks the manual clock from deadline to deadline and lets
// the accessibility executor and the main loop catch up at each. The fixture's destructor carries
// on after the runtime is gone, to wake whatever it left behind.
struct RuntimeAccess;
// What the root handed the coordinator.
template <>
struct CoordinatorTestAccess<RuntimeAccess> {
    // The tag type needs no definition, since all it does is pick this specialization, through
    // which the test reads the coordinator's `m_segmenter`.
    static const TextSegmenter &segmenter(const FieldSessionCoordinator &c) { return c.m_segmenter; }
};
} // namespace dz

namespace {

constexpr std::int32_t ownProcessID = 100;
constexpr std::int32_t editorProcessID = 501;

// The defaults describe an ordinary signed-out launch: onboarding done, accessibility granted, no
// token stored. A test changes just what its case is about.
struct RuntimeOptions {
    bool onboardingCompleted = true;
    bool trusted = true;
    bool localRun = false;
    bool geometryDiagnostics = false;
    bool headlessOverlays = false;
    std::optional<QString> token;
    // How the correction socket opens; absent: never.
    std::optional<CorrectionSocketConnector> connector;
};

// A runtime over a simulated desktop whose editor has one focused text field.
struct RuntimeFixture {
    explicit RuntimeFixture(RuntimeOptions options = {}) {
        PlatformServices platform = makeSimulatedPlatform(clock);
        // These handles are taken now because `platform` is moved into the runtime's options
        // further down; the fixture and the runtime then share the same desktop and secret store.
        desktop = platform.simulatedDesktop;
        secretStore = platform.secretStore;
        desktop->setOwnProcessID(ownProcessID);
        desktop->setTrusted(options.trusted);
        const AXElement editor = desktop->addApplication({.processID = editorProcessID,
                                                          .bundleIdentifier = QStringLiteral("com.example.editor"),
                                                          .bundleLocation = QStringLiteral("/Applications/Editor.app"),
                                                          .title = QStringLiteral("Editor")});
        const AXElement window = desktop->addWindow(editor, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = QStringLiteral("Helo wrld.");
        // An empty selection behind the last character: the text has 10 UTF-16 units, so this is
        // {10, 0}, a caret where typing would continue.
        setup.selection = {setup.value.size(), 0};
        setup.frame = QRectF(120, 140, 400, 200);
        field = desktop->addTextField(window, setup);
        desktop->setFocusedElement(field);
        desktop->setFrontmost(editorProcessID);
        // Preferences and token are written before the runtime exists, so that it finds them from
        // its construction on.
        platform.userDefaults->set(PreferencesStore::onboardingCompletedKey, DefaultsValue(options.onboardingCompleted));
        if (options.geometryDiagnostics) {
            platform.userDefaults->set(QStringLiteral("geometryDiagnosticsEnabled"), DefaultsValue(true));
        }
        if (options.token) {
            SessionCredentialStore credentials(QStringLiteral("session"), secretStore);
            QVERIFY(test::run(credentials.save(*options.token)));
        }

        AppRuntime::Options runtimeOptions;
        runtimeOptions.clock = &clock;
        runtimeOptions.platform = std::move(platform);
        // A loopback address: a request that does go out stays on this machine.
        runtimeOptions.serviceBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
        // Log, envelopes and journal all go under the temporary folder, so a run starts with none
        // of them and leaves the user's own files alone.
        runtimeOptions.logDirectory = folder.filePath(QStringLiteral("logs"));
        runtimeOptions.glitchTipEnvironment = GlitchTipEnvironment{};
        runtimeOptions.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
        runtimeOptions.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
        // `value` is there to be left out: the start event is expected to give the launch flags as
        // "--ui-testing -v", without the program name or plain arguments.
        runtimeOptions.arguments = QStringList{QStringLiteral("dazeviza"), QStringLiteral("--ui-testing"),
                                               QStringLiteral("value"), QStringLiteral("-v")};
        // Reckoned from the clock at the call, so as long as the clock stands still during start()
        // the measured launch time is exactly 1500 ms.
        runtimeOptions.processStartedAt = [this] { return std::optional<WallTime>(clock.wallTime() - 1500ms); };
        runtimeOptions.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        // Without a connector of the test's own, the socket's opening stays held, so a check can
        // start but gets no answer.
        runtimeOptions.socketConnector = options.connector ? *options.connector : socket.connector(clock);
        runtimeOptions.localRun = options.localRun;
        runtimeOptions.headlessOverlays = options.headlessOverlays;
        runtime = std::make_unique<AppRuntime>(std::move(runtimeOptions));
    }
    // The order matters: the runtime goes first, then its queued work runs, then a jump of 25
    // hours brings due the waits that are still on the clock within that time. A coroutine that
    // outlived the runtime and still used it would be caught here by the address sanitizer.
    ~RuntimeFixture() {
        runtime.reset();
        drain();
        clock.advance(hours(25));
        drain();
    }

    // Lets the accessibility executor and the main loop finish what is due, without moving the clock.
    void drain() {
        // Work goes back and forth between the executor and the main loop, so a single round could
        // leave a reply unread; eight rounds let such exchanges settle.
        for (int round = 0; round < 8; ++round) {
            // The marker is posted behind the work already queued: once it has run, the executor
            // has got through that queue. After reset() there is no executor left to ask, hence
            // the condition.
            if (runtime) {
                std::promise<void> done;
                auto future = done.get_future();
                runtime->accessibility().actor().post([&done] { done.set_value(); });
                future.wait();
            }
            for (int i = 0; i < 4; ++i) {
                QCoreApplication::processEvents();
            }
        }
    }
    // Stops at each deadline instead of jumping to the end, so that a wait begun by work on the
    // way also runs in its place. With deadlines at 1 s and 7 s, runFor(5s) advances 1 s, drains,
    // finds 7 s out of reach and advances the other 4 s.
    void runFor(Duration duration) {
        const Duration end = clock.monotonic() + duration;
        while (const auto next = clock.nextDeadline()) {
            if (*next > end) {
                break;
            }
            // A deadline can already lie in the past, and the clock must not be asked to go back.
            clock.advance(std::max(Duration::zero(), *next - clock.monotonic()));
            drain();
        }
        clock.advance(end - clock.monotonic());
        drain();
    }
    QList<DiagnosticEvent> eventList() {
        // The flush comes before the lock because the tee takes that same lock to add its events.
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        return events->list;
    }
    // The lifecycle events of the runtime, in order.
    QStringList lifecycle() {
        QStringList found;
        for (const QString &name : names(AppRuntime::subsystem)) {
            if (name.startsWith(QStringLiteral("lifecycle."))) {
                found.append(name);
            }
        }
        return found;
    }
    QStringList names(const QString &subsystem) {
        QStringList found;
        for (const auto &event : eventList()) {
            if (event.subsystem == subsystem) {
                found.append(event.name);
            }
        }
        return found;
    }
    // Gives the first event of that name, so a test that expects a single one must count it
    // separately.
    std::optional<DiagnosticEvent> event(const QString &name) {
        for (const auto &event : eventList()) {
            if (event.name == name) {
                return event;
            }
        }
        return std::nullopt;
    }
    qsizetype desktopCalls() const { return desktop->calls().size(); }

    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    // The runtime is given a plain pointer to this clock, so the clock stands first among the
    // members and is destroyed last.
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<SecretStore> secretStore;
    AXElement field;
    test::HeldSocketConnector socket; // the opening never completes; counts the attempts
    std::unique_ptr<AppRuntime> runtime;
};

} // namespace

class AppRuntimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void constructionStartsNothing() {
        RuntimeFixture f;
        f.runFor(5s);
        // No sleeper is waiting: construction sets no timer on the clock, not even one beyond the
        // 5 s.
        QCOMPARE(f.clock.nextDeadline(), std::nullopt);
        QCOMPARE(f.desktopCalls(), 0);
        QCOMPARE(*f.socket.attempts, 0);
        QCOMPARE(f.runtime->store().state().kind(), AssistantState::Kind::launching);
        QVERIFY(!f.runtime->coordinator().isRunning());
        QCOMPARE(f.lifecycle(), QStringList{});
        QCOMPARE(f.names(FieldSessionCoordinator::subsystem), QStringList{});
        // The log is the runtime's own, full fidelity.
        QCOMPARE(f.runtime->diagnosticLog()->process(), QStringLiteral("com.tessavornick.DazEviza"));
        QVERIFY(f.runtime->diagnosticLog()->isFullFidelityEnabled());
        QCOMPARE(f.runtime->diagnosticLog()->launchID(), f.runtime->reporter().launchID());
    }

    void startChoosesBetweenOnboardingAndMonitoring_data() {
        QTest::addColumn<bool>("onboardingCompleted");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("localRun");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("monitoring");
        QTest::addRow("completed, trusted") << true << true << false << QStringLiteral("idle") << true;
        // Without accessibility access monitoring still runs; the state is what tells that access
        // is needed.
        QTest::addRow("completed, not trusted") << true << false << false << QStringLiteral("accessibility_required") << true;
        QTest::addRow("not completed") << false << true << false << QStringLiteral("onboarding") << false;
        // A local run goes past onboarding straight to monitoring, although the preference stays
        // false, as checked below.
        QTest::addRow("not completed, a local run") << false << true << true << QStringLiteral("idle") << true;
        QTest::addRow("completed, a local run") << true << true << true << QStringLiteral("idle") << true;
    }
    void startChoosesBetweenOnboardingAndMonitoring() {
        QFETCH(bool, onboardingCompleted);
        QFETCH(bool, trusted);
        QFETCH(bool, localRun);
        QFETCH(QString, state);
        QFETCH(bool, monitoring);
        RuntimeOptions options;
        options.onboardingCompleted = onboardingCompleted;
        options.trusted = trusted;
        options.localRun = localRun;
        RuntimeFixture f(options);
        f.runtime->start();
        // Read before the clock or the loop moves: start() has made its choice by the time it
        // returns.
        QCOMPARE(f.runtime->store().state().diagnosticName(), state);
        QCOMPARE(f.runtime->coordinator().isRunning(), monitoring);
        // Launch at login is turned on by default only once onboarding is done, never by a local
        // run, which records nothing of onboarding either.
        QCOMPARE(f.runtime->preferences().launchAtLogin(), onboardingCompleted && !localRun);
        QCOMPARE(f.runtime->platform().loginItemService->status() == LoginItemStatus::enabled,
                 onboardingCompleted && !localRun);
        QCOMPARE(f.runtime->preferences().onboardingCompleted(), onboardingCompleted);
        f.runFor(2s);
        QCOMPARE(f.names(FieldSessionCoordinator::subsystem).contains(QStringLiteral("monitoring.started")),
                 monitoring);
        if (!monitoring) {
            // While onboarding is showing, two seconds pass without a single call to the desktop.
            QCOMPARE(f.desktopCalls(), 0);
        }
        QCOMPARE(f.lifecycle(),
                 (QStringList{QStringLiteral("lifecycle.started"), QStringLiteral("lifecycle.launch_completed")}));

        const auto started = f.event(QStringLiteral("lifecycle.started"));
        QVERIFY(started);
        QCOMPARE(started->metadata.value(QStringLiteral("launchFlags")), QStringLiteral("--ui-testing -v"));
        QCOMPARE(started->metadata.value(QStringLiteral("processStartToRuntimeMs")), QStringLiteral("1500"));
        QCOMPARE(started->metadata.value(QStringLiteral("accessibilityTrusted")),
                 trusted ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(started->metadata.value(QStringLiteral("onboardingCompleted")),
                 onboardingCompleted ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(started->metadata.value(QStringLiteral("onboardingStep")), QStringLiteral("meet"));
        QCOMPARE(started->metadata.value(QStringLiteral("osVersion")), QSysInfo::prettyProductName());
        // The reporter's identity is stamped on the log's events.
        QVERIFY(started->identity);
        QCOMPARE(started->identity->userID, f.runtime->reporter().installationID());
        const auto completed = f.event(QStringLiteral("lifecycle.launch_completed"));
        QVERIFY(completed);
        QCOMPARE(completed->metadata.value(QStringLiteral("assistantState")), state);
        QCOMPARE(completed->metadata.value(QStringLiteral("coldStartMs")), QStringLiteral("1500"));
        // start() runs without the clock moving, so its own duration is 0 while the cold start
        // keeps the 1500 ms from before it.
        QCOMPARE(completed->metadata.value(QStringLiteral("runtimeStartMs")), QStringLiteral("0"));
    }

    // Results with corrections live an hour, those without 3 minutes; at most 512 are kept.
    void theServicesGetTheRootsConstants_data() {
        QTest::addColumn<bool>("withCorrections");
        QTest::addColumn<int>("lifetimeSeconds");
        QTest::addRow("with corrections") << true << 3600;
        QTest::addRow("without corrections") << false << 180;
    }
    void theServicesGetTheRootsConstants() {
        QFETCH(bool, withCorrections);
        QFETCH(int, lifetimeSeconds);
        RuntimeFixture f;
        const TextSegmenter &segmenter =
            CoordinatorTestAccess<RuntimeAccess>::segmenter(f.runtime->coordinator());
        QCOMPARE(segmenter.maximumUTF16Length, 12000);
        QCOMPARE(segmenter.contextUTF16Length, 500);
        QCOMPARE(segmenter.editedParagraphsMinimumUTF16Length, 2000);

        CorrectionResultCache &cache = f.runtime->correctionCache();
        QCOMPARE(cache.maximumEntryCount(), 512);
        CorrectionRequest request;
        request.text = QStringLiteral("Helo wrld.");
        const CorrectionCacheKey key(request);
        CachedCorrectionResult result;
        result.correctedText = QStringLiteral("Hello world.");
        if (withCorrections) {
            result.corrections = test::typoCorrections(request.text, {{QStringLiteral("Helo"), QStringLiteral("Hello")}});
        }
        cache.insert(result, key);
        // Checked one second on either side of the lifetime: for 180 s the entry is there at 179 s
        // and gone at 181 s. The lookup at 179 s must not extend its life either.
        f.clock.advance(seconds(lifetimeSeconds) - 1s);
        QVERIFY(cache.value(key));
        f.clock.advance(2s);
        QVERIFY(!cache.value(key));
    }

    void landedFixesGoIntoTheJournalAtTheClocksDate() {
        RuntimeFixture f;
        f.runtime->start();
        // Moves the date away from the one at start, so an entry stamped with the launch time
        // would fail the comparison.
        f.clock.advance(90s);
        Correction correction;
        correction.rangeUTF16 = CorrectionRange{0, 4};
        correction.original = QStringLiteral("Helo");
        correction.replacement = QStringLiteral("Hello");
        correction.category = CorrectionCategory::spelling;
        correction.id = QStringLiteral("0:4");
        // The hook is called directly, in the coordinator's place, so no write to the desktop
        // takes part; it has to be set for that call.
        QVERIFY(f.runtime->coordinator().fixesApplied);
        f.runtime->coordinator().fixesApplied({correction}, QStringLiteral("Hello wrld."));
        QCOMPARE(f.runtime->journal().entries().size(), 1);
        QCOMPARE(f.runtime->journal().entries().first().date, f.clock.wallTime());
    }

    // Switched on, the geometry lines of the field reads and of the badge placed beside the
    // field reach the "Geometry" log category, each once.
    void geometryLinesWhenSwitchedOn_data() {
        QTest::addColumn<bool>("switchedOn");
        QTest::addRow("on") << true;
        QTest::addRow("off") << false;
    }
    void geometryLinesWhenSwitchedOn() {
        QFETCH(bool, switchedOn);
        // Static because the message handler is a plain function pointer: its lambda can capture
        // nothing, but can name a static local. Cleared below, as both rows share it.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                // Other messages are dropped for as long as this handler is installed; `category`
                // can be null and is tested first.
                if (context.category && QLatin1String(context.category).endsWith(QLatin1String(".Geometry"))) {
                    lines.append(message);
                }
            });
        {
            // The inner block ends the runtime while the handler is still in place, so lines
            // written during teardown are collected too.
            RuntimeOptions options;
            options.geometryDiagnostics = switchedOn;
            RuntimeFixture f(options);
            f.runtime->start();
            f.runFor(3s);
            QVERIFY(f.runtime->overlay().badgePanel());
        }
        qInstallMessageHandler(previous);
        const QStringList panels = lines.filter(QRegularExpression(QStringLiteral("^PANEL ")));
        if (!switchedOn) {
            QVERIFY(lines.isEmpty());
            return;
        }
        QCOMPARE(panels.size(), 1);
        // The x, width and height come straight from the fixture's field (120, 400, 200). The y
        // value is left open, as AppKit measures from the bottom of the screen, so it depends on
        // the screen's height; the identity can be negative.
        QVERIFY2(QRegularExpression(QStringLiteral(
                                        "^PANEL bundle=com\\.example\\.editor role=AXTextArea identity=-?\\d+ "
                                        "fieldAppKit=\\{x=120\\.0,y=[0-9.]+,w=400\\.0,h=200\\.0\\} "
                                        "textEndAppKit=\\{.*\\} finalPanel=\\{x=[0-9.]+,y=[0-9.]+,w=\\d+\\.0,h=\\d+\\.0\\}$"))
                     .match(panels.front())
                     .hasMatch(),
                 qPrintable(panels.front()));
        QVERIFY(lines.size() > panels.size()); // the field reads write theirs too
    }

    // A settings or service-configuration change makes the coordinator re-evaluate the field.
    void configurationChangesReachTheCoordinator_data() {
        QTest::addColumn<QString>("change");
        QTest::addRow("checking paused in the settings") << QStringLiteral("paused");
        QTest::addRow("signed-in flag of the service configuration") << QStringLiteral("signedIn");
    }
    void configurationChangesReachTheCoordinator() {
        QFETCH(QString, change);
        RuntimeFixture f;
        f.runtime->start();
        f.runFor(2s);
        if (change == QStringLiteral("paused")) {
            f.runtime->preferences().setCheckingPaused(true);
            QCOMPARE(f.runtime->store().state().kind(), AssistantState::Kind::paused);
        } else {
            f.runtime->aiConfiguration().setSignedIn(true);
            // Counted rather than searched for, so a change passed on twice would fail.
            QCOMPARE(f.names(FieldSessionCoordinator::subsystem).count(QStringLiteral("configuration.changed")), 1);
        }
    }

    // Serious mode changes how the overlays look: a real change presents the current field
    // again, once and in a later turn; the value it already has presents nothing.
    void seriousModeRePresentsOnlyOnARealChange() {
        RuntimeOptions options;
        // The headless presenter counts presentations, which takes the place of looking at real
        // panels.
        options.headlessOverlays = true;
        RuntimeFixture f(options);
        HeadlessOverlayPresenter *presenter = f.runtime->headlessPresenter();
        QVERIFY(presenter);
        f.runtime->start();
        f.runFor(2s);
        const std::shared_ptr<FieldSession> session = f.runtime->coordinator().currentSession();
        QVERIFY(session);
        PreferencesStore &preferences = f.runtime->preferences();
        // The test works from the value in force and does not assume a default. With n
        // presentations before, it expects n, n + 1, n + 1 and n + 2 after the four calls.
        const bool serious = preferences.seriousMode();
        const std::size_t before = presenter->presentationCount();

        preferences.setSeriousMode(serious);
        f.drain();
        QCOMPARE(presenter->presentationCount(), before);

        preferences.setSeriousMode(!serious);
        QCOMPARE(presenter->presentationCount(), before); // not inside the setting's change
        f.drain();
        QCOMPARE(presenter->presentationCount(), before + 1);
        // The same session must come back: the field is shown anew, not taken up as a new one.
        QVERIFY(presenter->lastPresentation && presenter->lastPresentation->session == session);
        QCOMPARE(presenter->lastPresentation->status, f.runtime->coordinator().badgeStatus(*session));

        preferences.setSeriousMode(!serious);
        f.drain();
        QCOMPARE(presenter->presentationCount(), before + 1);
        preferences.setSeriousMode(serious);
        f.drain();
        QCOMPARE(presenter->presentationCount(), before + 2);
    }

    void aSecondStopDoesNothing() {
        RuntimeFixture f;
        f.runtime->start();
        f.runFor(1s);
        test::run(f.runtime->stop());
        QVERIFY(f.runtime->hasStopped());
        QVERIFY(!f.runtime->coordinator().isRunning());
        const auto after = f.eventList().size();
        test::run(f.runtime->stop());
        f.runFor(1s);
        QCOMPARE(f.eventList().size(), after);
        QCOMPARE(f.lifecycle(), (QStringList{QStringLiteral("lifecycle.started"), QStringLiteral("lifecycle.launch_completed"),
                                             QStringLiteral("lifecycle.stopping"), QStringLiteral("lifecycle.stopped")}));
        const auto stopping = f.event(QStringLiteral("lifecycle.stopping"));
        QCOMPARE(stopping->metadata.value(QStringLiteral("dictationActive")), QStringLiteral("false"));
        QCOMPARE(stopping->metadata.value(QStringLiteral("openWindows")), QString());
        // The coordinator stopped in between.
        const QStringList all = [&] {
            // Gathered across subsystems, since the coordinator logs under its own and lifecycle()
            // would leave it out.
            QStringList names;
            for (const auto &event : f.eventList()) {
                names.append(event.name);
            }
            return names;
        }();
        QVERIFY(all.indexOf(QStringLiteral("lifecycle.stopping")) < all.indexOf(QStringLiteral("monitoring.stopped")));
        QVERIFY(all.indexOf(QStringLiteral("monitoring.stopped")) < all.indexOf(QStringLiteral("lifecycle.stopped")));
    }

    // A write still running holds the stop back until it ends (looked at every 10 ms), but never
    // longer than 10 s.
    void stopWaitsForARunningWriteAtMostTenSeconds_data() {
        QTest::addColumn<int>("writeEndsAfterMs");
        QTest::addColumn<int>("stoppedAfterMs");
        QTest::addRow("ends after 3 s") << 3000 << 3000;
        // Two looks before the limit, so the end of the write must still be what lets the stop go
        // on.
        QTest::addRow("ends just inside the limit") << 9980 << 9980;
        QTest::addRow("never ends") << -1 << 10000;
    }
    void stopWaitsForARunningWriteAtMostTenSeconds() {
        QFETCH(int, writeEndsAfterMs);
        QFETCH(int, stoppedAfterMs);
        RuntimeFixture f;
        f.runtime->start();
        // The flag alone plays the running write; no correction is applied.
        f.runtime->store().setApplicationInProgress(true);
        bool stopped = false;
        // The runtime and the flag are parameters, not captures: the lambda object is a temporary
        // that is gone after this statement, while the coroutine's parameters live in its frame
        // until it ends.
        auto stopping = [](AppRuntime &runtime, bool &done) -> QCoro::Task<> {
            co_await runtime.stop();
            done = true;
        }(*f.runtime, stopped);
        const Duration begin = f.clock.monotonic();
        const WallTime beginDate = f.clock.wallTime();
        // The 20 s bound, twice the limit, ends the loop even when the stop never finishes, and
        // the test then fails at `stopped`.
        while (!stopped && f.clock.monotonic() - begin < 20s) {
            if (writeEndsAfterMs >= 0 && f.clock.monotonic() - begin >= milliseconds(writeEndsAfterMs)) {
                f.runtime->store().setApplicationInProgress(false);
            }
            f.clock.advance(10ms);
            f.drain();
        }
        QVERIFY(stopped);
        // When the stop went on, from the date of its "lifecycle.stopped".
        const auto stoppedEvent = f.event(QStringLiteral("lifecycle.stopped"));
        QVERIFY(stoppedEvent);
        const auto elapsed = duration_cast<milliseconds>(stoppedEvent->timestamp - beginDate).count();
        // One step of 10 ms is allowed for: a write that ends at 3000 ms may be noticed at the
        // next look, 3010 ms, but a stop at 2990 ms would have come before its end and fails.
        QVERIFY2(elapsed > stoppedAfterMs - 10 && elapsed <= stoppedAfterMs + 10, QByteArray::number(qint64(elapsed)));
        QCOMPARE(f.lifecycle().count(QStringLiteral("lifecycle.stopped")), 1);
    }

    // Signed out, the badge's rewrite press opens no card: it is logged and the Settings window
    // is asked for.
    void rewritePressWhileSignedOutAsksForSettings() {
        RuntimeFixture f;
        f.runtime->start();
        f.runFor(1s);
        int settingsAsked = 0;
        f.runtime->openSettingsWindow = [&] { ++settingsAsked; };
        f.runtime->badgePressed(OverlayBadgePress::rewrite);
        QCOMPARE(settingsAsked, 1);
        QCOMPARE(f.names(RewritePanelController::subsystem).count(QStringLiteral("rewrite.blocked")), 1);
        QVERIFY(!f.names(RewritePanelController::subsystem).contains(QStringLiteral("rewrite.opened")));
        // The review press is not a rewrite: it opens no rewrite card, and signed out it too asks
        // for the Settings window, whose account section offers sign-in.
        f.runtime->badgePressed(OverlayBadgePress::review);
        QCOMPARE(f.names(RewritePanelController::subsystem).count(QStringLiteral("rewrite.blocked")), 1);
        QCOMPARE(settingsAsked, 2);
    }

    void destroyedWithACheckInFlight() {
        RuntimeOptions options;
        options.token = QStringLiteral("runtime-test-token");
        RuntimeFixture f(options);
        f.runtime->start();
        f.runFor(1s);
        f.desktop->userType(f.field, QStringLiteral(" Ths is a tset"));
        f.runFor(2s); // the debounce; the check now waits on the socket that never opens
        QVERIFY(f.names(FieldSessionCoordinator::subsystem).contains(QStringLiteral("ai.analysis_started")));
        // At least one opening was tried, so the check is really waiting on the socket when the
        // runtime goes.
        QVERIFY(*f.socket.attempts >= 1);
        // No stop() first: destruction alone has to end a check that is suspended halfway.
        f.runtime.reset(); // the fixture's destructor then turns the loop and the clock on
    }

    void destroyedWhileAFixIsWritten() {
        // Declared before the fixture, so the service outlives the runtime that connects to it.
        test::FakeConnector service;
        service.autoSucceed = true;
        RuntimeOptions options;
        options.token = QStringLiteral("runtime-test-token");
        options.connector = service.connector();
        RuntimeFixture f(options);
        f.runtime->start();
        f.runFor(1s);
        f.desktop->userType(f.field, QStringLiteral(" Ths is a tset"));
        f.runFor(2s);
        QVERIFY(!service.connections.isEmpty());
        const auto connection = service.connections.last();
        // The last check sent wins, because the answer has to belong to the text as it now stands,
        // and earlier requests may cover an older text.
        std::optional<CorrectionRequest> checked;
        for (const auto &command : connection->commands()) {
            if (command.type == CorrectionSocketCommandType::check && command.request) {
                checked = command.request;
            }
        }
        QVERIFY(checked);
        // The reply is built from the request itself, and the corrections are located in its text,
        // so they match what the runtime sent.
        connection->push(test::eventText(test::completedFor(
            *checked, test::typoCorrections(checked->text, {{QStringLiteral("Ths"), QStringLiteral("This")},
                                                            {QStringLiteral("tset"), QStringLiteral("test")}}))));
        f.runFor(100ms);
        QCOMPARE(f.runtime->store().corrections().size(), 2);

        // The application takes the selected text without changing it: the writer keeps reading
        // back, on the clock, while the runtime goes.
        f.desktop->addFault(f.field, QStringLiteral("set:AXSelectedText"), SimulatedFault::ignoredWrite());
        bool completed = false;
        f.runtime->coordinator().apply(f.runtime->store().corrections(),
                                       [&completed](const CorrectionApplyResult &) { completed = true; });
        f.drain();
        // 20 ms lets the writer take its first steps without reaching the end of its read-back.
        f.clock.advance(20ms);
        f.drain();
        QVERIFY(f.runtime->store().applicationInProgress());
        QVERIFY(f.names(QStringLiteral("correction_application")).contains(QStringLiteral("writer.started")));
        f.runtime.reset(); // the fixture's destructor then turns the loop and the clock on
        // The text is what the user typed, with neither fix in it, in whole or in part.
        QCOMPARE(f.desktop->text(f.field), QStringLiteral("Helo wrld. Ths is a tset"));
        // Whether the callback has run by now is left open, so its flag is not checked.
        Q_UNUSED(completed);
    }

    void processStartTimeReadsTheKernelsTexts_data() {
        QTest::addColumn<QByteArray>("processStat");
        QTest::addColumn<QByteArray>("systemStat");
        QTest::addColumn<qint64>("ticksPerSecond");
        QTest::addColumn<qint64>("expectedMs"); // -1: none
        // The start time is the 22nd field of the stat line. Here `S` is the 3rd, 1 to 18 are the
        // 4th to 21st, and 12345 comes next: at 100 ticks a second that is 123.45 s after boot, or
        // 123450 ms on top of `btime`.
        const QByteArray fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12345 20 21\n";
        const QByteArray system = "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n";
        QTest::addRow("plain") << QByteArray("42 (dazeviza)" + fields) << system << qint64(100)
                               << qint64(1700000000LL * 1000 + 123450);
        // The process name may hold spaces and parentheses itself, so the fields count from the
        // last closing parenthesis, not the first.
        QTest::addRow("name with spaces and parentheses")
            << QByteArray("42 (a (b) c)" + fields) << system << qint64(100) << qint64(1700000000LL * 1000 + 123450);
        // At 1000 ticks a second a tick is one millisecond, so 12345 is added unchanged.
        QTest::addRow("other tick rate") << QByteArray("42 (x)" + fields) << system << qint64(1000)
                                         << qint64(1700000000LL * 1000 + 12345);
        QTest::addRow("no btime") << QByteArray("42 (x)" + fields) << QByteArray("cpu 1\n") << qint64(100)
                                  << qint64(-1);
        QTest::addRow("short line") << QByteArray("42 (x) S 1 2 3\n") << system << qint64(100) << qint64(-1);
        QTest::addRow("no name") << QByteArray("42 x S 1 2") << system << qint64(100) << qint64(-1);
        // A number with a letter inside is refused whole, not read as 12.
        QTest::addRow("ticks not a number") << QByteArray("42 (x)" + fields).replace("12345", "12a45") << system
                                            << qint64(100) << qint64(-1);
        // A rate of zero yields no date instead of a division by zero.
        QTest::addRow("no tick rate") << QByteArray("42 (x)" + fields) << system << qint64(0) << qint64(-1);
    }
    void processStartTimeReadsTheKernelsTexts() {
        QFETCH(QByteArray, processStat);
        QFETCH(QByteArray, systemStat);
        QFETCH(qint64, ticksPerSecond);
        QFETCH(qint64, expectedMs);
        const auto parsed = AppRuntime::parseProcessStartTime(processStat, systemStat, long(ticksPerSecond));
        if (expectedMs < 0) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            QCOMPARE(duration_cast<milliseconds>(parsed->time_since_epoch()).count(), expectedMs);
        }
        // This process: read once, before now.
        const auto own = AppRuntime::processStartedAt();
        QVERIFY(own);
        QVERIFY(*own <= SystemClock::shared().wallTime());
    }
};

DZ_TEST_GUI_MAIN(AppRuntimeTest)
#include "tst_app_runtime.moc"
