// The composition root: builds every long-lived service of the run once, in a fixed order,
// connects them through their callbacks, starts them when launching is over and takes them
// down once at the end. `main` makes the one instance and hands it to whatever needs it later;
// there is no global instance.
//
//   dz::AppRuntime runtime(dz::AppRuntime::Options{});     // builds; starts nothing
//   runtime.start();                                        // "lifecycle.started" ... "lifecycle.launch_completed"
//   ... the event loop runs ...
//   QCoro::waitFor(runtime.stop());                         // once; later calls do nothing
//
// Tests and the headless run inject what the options name: the clock, the platform bundle
// (the simulated desktop), the service base URL, the log folder, the error tracker's DSN and
// environment.
//
// Contract:
// - main thread only; construction builds and connects, but starts no poll, timer, observer
//   or request: start() does that;
// - members are declared in construction order and die in reverse: the coordinator first, the
//   diagnostic log (drained by its destructor) before the forwarder its sink calls and the
//   error reporter; the destructor cancels the stop still waiting and stops the coordinator
//   before anything else goes, so no coroutine resumes into a destroyed service;
// - stop() acts once: it ends a dictation run (its text is not inserted), stops the
//   coordinator, lets a write already running reach its outcome
//   (at most `writeWaitLimit` on the clock, so the process never quits in the middle of a fix),
//   ends a log upload still running without a word more from it,
//   switches off the Accessibility switches turned on in other applications, logs
//   "lifecycle.stopped", flushes the log, gives the error tracker `GlitchTipReporter`'s 2 s and
//   waits for the fix journal's pending write;
// - every callback installed here holds the runtime through a guard and does nothing once the
//   runtime is gone.
#pragma once

#include "App/AccountRefreshRetry.h"
#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "App/ErrorReporting.h"
#include "App/FrameworkAppUpdater.h"
#include "App/HousekeepingLoop.h"
#include "App/OnboardingWindowHost.h"
#include "App/ReminderRouting.h"
#include "App/RoutingContextSignal.h"
#include "Core/Hotkeys/HotkeyManager.h"
#include "Core/Hotkeys/KeyCommand.h"
#include "Core/Hotkeys/KeyRoutingContext.h"
#include "Core/Accessibility/AXActor.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Overlays/HeadlessOverlayPresenter.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "Core/Overlays/OverlayPresenter.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Persistence/FixJournalStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "Core/Session/AnalysisTransport.h"
#include "Core/Session/FieldSessionCoordinator.h"
#include "Core/Transcription/DictationController.h"
#include "Core/Transcription/LiveTranscriptionController.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipDiagnostics.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Reminders/ZezizNotificationRouter.h"
#include "DazEvizaServices/Reminders/ZezizReminders.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "Features/Onboarding/AccessibilityShell.h"
#include "Features/Suggestions/HeldSendKey.h"
#include "Features/Suggestions/ReviewCardCoordinator.h"
#include "Features/Suggestions/SuggestionPanelController.h"
#include "Features/Rewrite/RewritePanelController.h"
#include "Features/Onboarding/PermissionMonitor.h"
#include "Models/OnboardingStep.h"
#include "Platform/ApplicationInstance.h"
#include "Platform/PlatformServices.h"
#include "Platform/UrlOpener.h"
#include "Platform/WebAuthenticationSession.h"

#include <QCoro/QCoroTask>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>

class QQmlEngine;

namespace dz {

class AppRuntime final : public AccessibilityShell {
public:
    // What a run may replace; every member has a working default.
    struct Options {
        // The main thread's clock; absent: the system clock. Must outlive the runtime.
        Clock *clock = nullptr;
        // The platform bundle; absent: the one of the backend platform::chooseBackend() picks.
        std::optional<PlatformServices> platform;
        // The correction service's base URL; absent: DazEvizaEndpoints::api().
        std::optional<QUrl> serviceBaseURL;
        // The account service's base URL (its path is not used); absent: DazEvizaEndpoints::api().
        std::optional<QUrl> accountBaseURL;
        // Where dictation mints its gateway credentials (absent: the AI configuration's service
        // base) and the AI gateway it streams to (absent: DazEvizaEndpoints'); tests point both
        // at a tenant's own listener of the local peer.
        std::optional<QUrl> transcriptionBaseURL;
        std::optional<QUrl> transcriptionGatewayURL;
        // The diagnostic log's folder; absent: DiagnosticLogConfiguration::applicationSupport().
        std::optional<QString> logDirectory;
        // The error tracker's DSN; present, it stands for the variable DAZEVIZA_GLITCHTIP_DSN.
        std::optional<QString> dsn;
        // What the error reporter reads of the process; absent: GlitchTipEnvironment::fromProcess().
        std::optional<GlitchTipEnvironment> glitchTipEnvironment;
        // Where undelivered reports wait; absent: EnvelopeClient::defaultQueueDirectory().
        std::optional<QString> envelopeQueueDirectory;
        // The fix journal's file; absent: FixJournalStore::defaultURL() of the bundle identifier.
        std::optional<QString> journalURL;
        // The launch arguments (the first is the program); absent: the application's.
        std::optional<QStringList> arguments;
        // When the process started (wall date); absent: read from the kernel once.
        std::function<std::optional<WallTime>()> processStartedAt;
        // Also receives every event the log keeps, after the error reporter's sink, on the log's
        // writer thread (the receiver hands it to its own thread).
        DiagnosticLogStore::EventSink eventTee;
        // How the correction socket opens; absent: QtWebSocketConnection::connector(clock).
        std::optional<CorrectionSocketConnector> socketConnector;
        // A local run (LocalRun, until onboarding and sign-in exist): the checks start as if
        // onboarding were done, which is not recorded, and launch at login is left alone.
        bool localRun = false;
        // The one running instance `main` claimed: later launches' URLs and activations arrive
        // through it. Absent: nothing arrives (a test that builds the runtime itself).
        std::shared_ptr<ApplicationInstance> applicationInstance;
        // Where the browser sign-in opens its page; absent: the desktop's default browser on the
        // Linux platform, a browser that opens nothing on the simulated one.
        std::shared_ptr<UrlOpener> urlOpener;
        // Where the floating panels' views are made (set up with the kit); absent: the dictation
        // status panel keeps its state without a window.
        QQmlEngine *qmlEngine = nullptr;
        // Whether the application's own titled windows (onboarding) are shown; tests that build
        // the runtime leave them off unless they look at them.
        bool showsWindows = false;
        // The application's information, where the update feed is read; absent: this build's
        // (no feed on Linux, so updates are off).
        std::optional<QVariantMap> applicationInformation;
        // The overlays only written down, not drawn (HeadlessOverlayPresenter): for tests that
        // look at what was presented rather than at the windows. No auto review without drawing.
        bool headlessOverlays = false;
    };

    // The longest stop() waits for a write that is still running.
    static constexpr Duration writeWaitLimit = std::chrono::seconds(10);
    // The longest stop() waits for an account refresh it cancelled to end.
    static constexpr Duration accountRefreshWaitLimit = std::chrono::seconds(2);
    // How often stop() looks whether that write has ended.
    static constexpr Duration writeWaitInterval = std::chrono::milliseconds(10);
    static inline const QString subsystem = QStringLiteral("app");

    explicit AppRuntime(Options options);
    ~AppRuntime();
    AppRuntime(const AppRuntime &) = delete;
    AppRuntime &operator=(const AppRuntime &) = delete;

    // Brings the services into operation and chooses between onboarding and monitoring. Called
    // once per launch.
    void start();
    // Takes the services down; only the first call acts, later ones return at once. `main`
    // awaits it before the event loop ends.
    QCoro::Task<> stop();
    [[nodiscard]] bool hasStopped() const { return m_hasStopped; }

    // The process's start time from the kernel's process table (/proc), computed once; absent
    // when it cannot be read.
    [[nodiscard]] static std::optional<WallTime> processStartedAt();
    // The start time from the texts of /proc/self/stat (field 22, clock ticks since boot) and
    // /proc/stat ("btime", the boot's wall date in seconds); absent when either does not read.
    [[nodiscard]] static std::optional<WallTime> parseProcessStartTime(const QByteArray &processStat,
                                                                       const QByteArray &systemStat,
                                                                       long ticksPerSecond);

    // ---- the services, for the windows, the cards and the headless run
    [[nodiscard]] Clock &clock() const { return m_clock; }
    [[nodiscard]] const PlatformServices &platform() const { return m_platform; }
    [[nodiscard]] GlitchTipReporter &reporter() { return m_reporting->reporter(); }
    [[nodiscard]] PreferencesStore &preferences() const { return *m_preferences; }
    [[nodiscard]] FixJournalStore &journal() const { return *m_journal; }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }
    // Opens pages and files with the desktop's handler (the recap's "Open Image" too).
    [[nodiscard]] const std::shared_ptr<UrlOpener> &urlOpener() const { return m_urlOpener; }
    [[nodiscard]] AppStore &store() const { return *m_store; }
    [[nodiscard]] AccessibilityService &accessibility() const { return *m_accessibility; }
    [[nodiscard]] ApplicationMonitor &applicationMonitor() const { return *m_applicationMonitor; }
    [[nodiscard]] AIConfigurationStore &aiConfiguration() const { return *m_aiConfiguration; }
    [[nodiscard]] CorrectionAPIClient &aiClient() const { return *m_aiClient; }
    [[nodiscard]] const std::shared_ptr<CorrectionSocketClient> &correctionSocket() const { return m_correctionSocket; }
    [[nodiscard]] OverlayPresenting &presenter() { return *m_presenter; }
    // The presenter of `headlessOverlays`; null when the overlays are drawn.
    [[nodiscard]] HeadlessOverlayPresenter *headlessPresenter() { return m_headlessPresenter; }
    [[nodiscard]] OverlayCoordinator &overlay() { return *m_overlay; }
    // The software updater the menu bar and Settings windows read; off without a feed.
    [[nodiscard]] FrameworkAppUpdater &updater() const { return *m_updater; }
    [[nodiscard]] CorrectionResultCache &correctionCache() const { return *m_cache; }
    [[nodiscard]] SubscriptionStore &subscription() const { return *m_subscription; }
    [[nodiscard]] AccountRefreshRetry &accountRetry() const { return *m_accountRetry; }
    [[nodiscard]] FieldSessionCoordinator &coordinator() const { return *m_coordinator; }
    [[nodiscard]] LiveTranscriptionController &transcription() const { return *m_transcription; }
    [[nodiscard]] const DictationController &dictation() const { return m_dictation; }
    // The dictation control itself, for what stands in for the user's press (the demo).
    [[nodiscard]] DictationController &dictationControl() { return m_dictation; }
    [[nodiscard]] WallTime runtimeInitStartedAt() const { return m_runtimeInitStartedAt; }
    [[nodiscard]] ZezizReminders &reminders() const { return *m_reminders; }
    [[nodiscard]] ZezizNotificationRouter &notificationRouter() const { return *m_notificationRouter; }
    [[nodiscard]] ReminderRouting &reminderRouting() const { return *m_reminderRouting; }
    // The keyboard front: key routes, the routed commands, the send key the guard holds.
    [[nodiscard]] HotkeyManager &hotkeys() const { return *m_hotkeys; }
    // The browser sign-in's wait for its callback; the sign-in views' `WebSignIn`s share it.
    [[nodiscard]] WebAuthenticationSession &webAuthenticationSession() const { return *m_webAuthentication; }

    // ---- the application's URLs
    // What a launch handed over (this one's own arguments, or a later launch's through the
    // instance): each logged as "url.open" (query names, never values); "dazeviza-app://settings"
    // opens Settings; a sign-in callback goes to the waiting browser sign-in, which drops it when
    // none waits; any other host is ignored.
    void openURLs(const QList<QUrl> &urls);
    // A later launch without URLs (or the desktop's activation): "lifecycle.reopened"; with no
    // window visible, Settings once onboarded, else the onboarding window.
    void reopen(bool windowsVisible);
    // Whether one of the application's own windows is visible; set by whoever owns them.
    std::function<bool()> hasVisibleWindows;
    // The names of the open windows, from whoever owns the windows; absent: only the onboarding
    // host's window is known.
    std::function<QStringList()> ownWindowNames;

    // ---- the reminders
    // Once from start(): the router takes taps to openReminder(), then provisional permission is
    // asked for and the reminders follow. Nothing under "--ui-testing".
    void startReminders();
    // Brings the setup ladder (while the Accessibility permission is missing) and this week's
    // recap in line with the permission and the journal now.
    void syncReminders();
    // After fixes were recorded: the first time in a launch, full permission is asked for and
    // the reminders follow.
    void askForNotificationsAfterFix();
    // A tapped reminder's route; logged as "reminder.opened".
    void openReminder(ZezizReminder::Route route);

    // ---- the Accessibility permission and onboarding
    // Logs "accessibility.requested" ("source", "trusted"). On Linux there is no system prompt:
    // a request from the user's click (`opensSettingsIfNoPrompt`) turns the session's
    // accessibility switch on; one made when a page appears only reads. Then the reminders
    // follow the permission. A click that leaves the process untrusted looks again 1.2 s later:
    // still untrusted and the desktop's settings not in front, it asks openAccessibilitySettings()
    // and logs "accessibility.settings_opened_without_prompt".
    void requestAccessibility(const QString &source, bool opensSettingsIfNoPrompt) override;
    // A gate or the permission page saw the permission arrive: with onboarding complete the
    // onboarding window has nothing left to show; otherwise a signed-in user completes it.
    void accessibilityGranted() override;
    // No settings pane grants the permission on Linux: false, and nothing opens.
    bool openAccessibilitySettings() override;
    // How long a request with the fallback waits before it looks whether trust arrived.
    static constexpr Duration accessibilityFallbackDelay = std::chrono::milliseconds(1200);
    // The desktops' settings applications: the user already there needs nothing opened.
    static inline const QStringList accessibilitySettingsApplications{
        QStringLiteral("org.gnome.Settings"), QStringLiteral("systemsettings"), QStringLiteral("xfce4-settings-manager")};
    [[nodiscard]] bool onboardingIsComplete() const override { return m_preferences->onboardingCompleted(); }
    // Completes onboarding when the user is signed in and the process is trusted now ("completed");
    // otherwise logs "completion.deferred" and moves onboarding to the step that is missing.
    void completeOnboarding();
    // Logs "shown" (subsystem "onboarding") and stores `step` when given; the onboarding window
    // opens at the stored step.
    void showOnboarding(std::optional<OnboardingStep> step);
    // The onboarding window and the flow its pending moves hold.
    [[nodiscard]] OnboardingWindowHost &onboardingWindow() const { return *m_onboardingWindow; }
    // The permission monitor of every view that asks for the permission.
    [[nodiscard]] std::unique_ptr<PermissionMonitor> makePermissionMonitor() const;

    // ---- the overlays' requests and the review card
    // A badge press: review opens the review card (showSuggestions); rewrite logs
    // "rewrite.blocked" while signed out.
    void badgePressed(OverlayBadgePress press);
    // Auto review: with corrections in the store, logs "suggestions.opened_automatically" and
    // opens the review card.
    void openReviewAutomatically();
    // The review card, made on first use; a close by the user tells the presenter which
    // corrections were seen.
    SuggestionPanelController &suggestions();
    // Logs "suggestions.opened" and opens the review card beside the badge (else at the pointer).
    void showSuggestions();
    [[nodiscard]] bool isReviewVisible() const { return m_suggestions && m_suggestions->isVisible(); }

    // ---- the key commands (AppRuntimeActions.cpp)
    // The routing context of this moment, read fresh for every key event; makes no card.
    [[nodiscard]] KeyRoutingContext keyRoutingContext() const;
    // Carries out one routed command; "key_command.performed" (or "send.held" for the guard).
    void perform(const KeyCommand &command);

    // ---- the rewrite card
    // The one rewrite card, made on first use.
    RewritePanelController &rewrite();
    // Signed in: closes the review card and opens the rewrite card on the focused field; signed
    // out: logs "rewrite.blocked" and asks for the Settings window instead.
    void showRewrite();
    // Opens the Settings window; set by whoever owns the windows.
    std::function<void()> openSettingsWindow;
    // Opens the weekly recap window, or brings it forward; set by whoever owns the windows.
    std::function<void()> openWrappedWindow;
    // Presents the onboarding window through whoever owns the windows; absent: the onboarding
    // host shows it alone.
    std::function<void()> presentOnboardingWindow;

    // ---- housekeeping and the permissions (AppRuntimeHousekeeping.cpp)
    // A fresh snapshot, never prompting: "accessibility" (the session's accessibility switch),
    // "inputMonitoring" (whether keys can be listened to), "microphone" and "loginItem".
    [[nodiscard]] DiagnosticFields currentPermissionStates() const;
    // The last snapshot: taken by start(), replaced by each reported change.
    [[nodiscard]] const DiagnosticFields &permissionStates() const { return m_permissionStates; }
    // Compares a fresh snapshot with the last; on a change logs "permissions.changed" (the new
    // entries, the old ones under "previous.", "trigger") and resynchronises the reminders.
    void recordPermissionsIfChanged(const QString &trigger);
    // The user's session is switched away or its screen is locked.
    [[nodiscard]] bool isScreenLocked() const;
    // This application became the active one: the permissions ("app_activated"), then the
    // account refreshed (not rate-limited, not counted by the loop).
    void applicationActivated();
    [[nodiscard]] const HousekeepingLoop *housekeeping() const { return m_housekeeping.get(); }
    // The six system events, in this order: "system.will_sleep", "system.did_wake",
    // "system.screens_did_sleep", "system.screens_did_wake", "system.session_resigned",
    // "system.session_activated". Once, from start().
    void observeSystemEvents();
    [[nodiscard]] std::size_t systemObserverCount() const { return m_systemObservers.size(); }
    // Logs the event ("dictationActive", "assistantState", "paused"); the wake and the session's
    // return also compare the permissions and let a failing account check retry at once.
    void recordSystemEvent(const QString &name);
    // The names of the application's own windows that are open, sorted.
    [[nodiscard]] QStringList openWindowNames() const;
    [[nodiscard]] DiagnosticLogUploader &logUploader() const { return *m_logUploader; }

private:
    // The retry's refresh: nothing once the store is gone.
    static QCoro::Task<> refreshAccount(QPointer<SubscriptionStore> store, CancellationToken token = {});
    void installCallbacks();
    // The account store's change and the analysis settings' change, as wired.
    void accountDidChange();
    void analysisConfigurationDidChange();
    void closeReviewCardForRewrite();
    void record(const QString &name, const LazyDiagnosticFields &metadata = {}) const;
    [[nodiscard]] qint64 millisecondsSince(WallTime origin) const;
    [[nodiscard]] QString launchFlags() const;
    QCoro::Task<> waitForRunningWrite(CancellationToken token);
    // Until the account store's refresh in flight has ended, at most `accountRefreshWaitLimit`.
    QCoro::Task<> waitForAccountRefresh();
    [[nodiscard]] bool uiTesting() const;
    // The hotkey manager's context, commands, send guard and armed strokes (AppRuntimeActions.cpp).
    void wireHotkeys();
    // The run controller's gateway, microphone and control wiring (AppRuntimeDictation.cpp).
    void wireDictation(const Options &options);
    void startDictation(const std::shared_ptr<FieldSession> &session);
    static QCoro::Task<> settingsIfStillUntrusted(std::weak_ptr<AppRuntime *> guard, Clock &clock, QString source);
    // start()'s housekeeping steps: the activation subscription and the loop.
    void subscribeToActivation();
    void removeSystemObservers();
    // start()'s updater step; the updater slots in here.
    void startUpdater();
    void startHousekeeping();
    static QCoro::Task<> finishHousekeepingPass(std::weak_ptr<AppRuntime *> guard, bool screenLocked);
    static QCoro::Task<> refreshAfterActivation(std::weak_ptr<AppRuntime *> guard);

    // ---- in construction order; destroyed in reverse
    Clock &m_clock;
    PlatformServices m_platform;
    QStringList m_arguments;
    std::function<std::optional<WallTime>()> m_processStartedAt;
    WallTime m_runtimeInitStartedAt{};
    // Made first: the review card holds its send key, and it outlives every card.
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<HotkeyHeldSendKey> m_heldSendKey;
    // Tells the hotkey manager that the routing context may have changed; made by wireHotkeys().
    std::unique_ptr<RoutingContextSignal> m_routingContextSignal;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QNetworkHttpTransport> m_http;
    std::unique_ptr<ErrorReporting> m_reporting;
    std::unique_ptr<GlitchTipDiagnostics> m_reportSink;
    // What the log's sink and hooks reach the reporter through. Whatever still holds the log
    // after the runtime (a coroutine frame that keeps a client) may record into it: once this
    // member closes the gate, just before the reporter goes, those events stop at the gate.
    struct ReporterGate {
        std::shared_mutex lock;
        GlitchTipDiagnostics *forwarder = nullptr;
        GlitchTipReporter *reporter = nullptr;
    };
    struct ReporterGateCloser {
        std::shared_ptr<ReporterGate> gate = std::make_shared<ReporterGate>();
        ReporterGateCloser() = default;
        ReporterGateCloser(const ReporterGateCloser &) = delete;
        ReporterGateCloser &operator=(const ReporterGateCloser &) = delete;
        ~ReporterGateCloser() {
            std::unique_lock closing(gate->lock);
            gate->forwarder = nullptr;
            gate->reporter = nullptr;
        }
    };
    ReporterGateCloser m_reporterGate;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<SerialExecutor> m_journalExecutor;
    std::unique_ptr<FixJournalStore> m_journal;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    std::unique_ptr<AppStore> m_store;
    // The one switchable writer of geometry lines, shared by the field reads and the overlays.
    std::shared_ptr<GeometryDiagnostics> m_geometryDiagnostics;
    std::unique_ptr<AXActor> m_actor;
    std::unique_ptr<TemporaryPasteboard> m_temporaryPasteboard;
    std::unique_ptr<AccessibilityService> m_accessibility;
    std::unique_ptr<ApplicationMonitor> m_applicationMonitor;
    std::shared_ptr<SessionCredentialStore> m_credentials;
    std::unique_ptr<CorrectionAPIClient> m_aiClient;
    std::shared_ptr<CorrectionSocketClient> m_correctionSocket;
    std::unique_ptr<AIConfigurationStore> m_aiConfiguration;
    std::unique_ptr<FieldWriter> m_writer;
    DictationController m_dictation;
    // The overlay windows and the presenter that measures fields for them.
    std::unique_ptr<OverlayCoordinator> m_overlay;
    std::unique_ptr<OverlayPresenting> m_presenter;
    // Which of the two m_presenter is; the other is null.
    OverlayPresenter *m_drawingPresenter = nullptr;
    HeadlessOverlayPresenter *m_headlessPresenter = nullptr;
    std::unique_ptr<FrameworkAppUpdater> m_updater;
    // The transcription's own network step (no cache, no cookies, no correlation headers) and
    // what its requests need; before the run controller, which uses them to its end.
    std::unique_ptr<QNetworkAccessManager> m_transcriptionNetwork;
    std::unique_ptr<QNetworkHttpTransport> m_transcriptionHttp;
    std::unique_ptr<TranscriptionTransport> m_transcriptionTransport;
    std::unique_ptr<LiveTranscriptionController> m_transcription;
    std::unique_ptr<SubscriptionStore> m_subscription;
    std::unique_ptr<AccountRefreshRetry> m_accountRetry;
    // The daily upload of the log files; only the housekeeping loop starts one.
    std::unique_ptr<DiagnosticLogUploader> m_logUploader;
    std::unique_ptr<ZezizNotificationRouter> m_notificationRouter;
    std::unique_ptr<ZezizReminders> m_reminders;
    std::unique_ptr<ReminderRouting> m_reminderRouting;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<WebAuthenticationSession> m_webAuthentication;
    std::shared_ptr<ApplicationInstance> m_applicationInstance;
    std::unique_ptr<CorrectionResultCache> m_cache;
    std::unique_ptr<ServiceAnalysisTransport> m_analysisTransport;
    std::unique_ptr<FieldSessionCoordinator> m_coordinator;
    // The review card and what it reaches; made by suggestions().
    QQmlEngine *m_qmlEngine = nullptr;
    std::unique_ptr<FieldSessionReviewCoordinator> m_reviewCoordinator;
    std::unique_ptr<SuggestionPanelController> m_suggestions;
    // After the coordinator: it goes first, while what it reads is still there.
    std::unique_ptr<RewritePanelController> m_rewrite;

    // Declared after every store it reads: it goes first.
    std::unique_ptr<OnboardingWindowHost> m_onboardingWindow;

    // The housekeeping: the last permission snapshot, the loop and the activation subscription.
    DiagnosticFields m_permissionStates;
    std::unique_ptr<HousekeepingLoop> m_housekeeping;
    QMetaObject::Connection m_foregroundObserver;
    // The refreshes the loop and the activation started; stop() ends them, so none reports after
    // "lifecycle.stopped".
    CancellationSource m_accountRefreshes;
    // Each removes one system observer.
    std::vector<std::function<void()>> m_systemObservers;

    bool m_localRun = false;
    bool m_showsWindows = false;
    bool m_hasStopped = false;
    // Cancelled first by the destructor: a stop still waiting ends without touching anything.
    CancellationSource m_lifetime;
    // What the callbacks hold: they do nothing once the runtime is gone.
    std::shared_ptr<AppRuntime *> m_guard;
};

} // namespace dz
