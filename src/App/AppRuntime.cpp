#include "App/AppRuntime.h"

#include "App/PlatformComposition.h"
#include "Core/Accessibility/AccessibilityActivation.h"
#include "Core/Session/VoiceOverAnnouncement.h"
#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaDiagnostics/DiagnosticLogConfiguration.h"
#include "DazEvizaServices/DazEvizaEndpoints.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "Models/AIConfiguration.h"
#include "Platform/Linux/DesktopUrlOpener.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"

#include <BuildInfo.h>

#include <QUrlQuery>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QDir>
#include <QProcessEnvironment>
#include <QLocale>
#include <QSysInfo>
#include <QTimer>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcRuntimeURLs, "dz.app.urls")

namespace dz {

namespace {

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString buildValue(const char *value) {
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString bundleIdentifier() { return QString::fromLatin1(dz::build::bundleIdentifier); }

// An update's install ends the process: it waits for the orderly stop, which lets a fix being
// written reach its end.
QCoro::Task<> stopBeforeInstall(std::weak_ptr<AppRuntime *> guard) {
    const auto held = guard.lock();
    if (AppRuntime *self = held ? *held : nullptr) {
        co_await self->stop();
    }
}

#ifdef NDEBUG
const QString buildConfiguration = QStringLiteral("release");
#else
const QString buildConfiguration = QStringLiteral("debug");
#endif

} // namespace

std::optional<WallTime> AppRuntime::parseProcessStartTime(const QByteArray &processStat, const QByteArray &systemStat,
                                                           long ticksPerSecond) {
    if (ticksPerSecond <= 0) {
        return std::nullopt;
    }
    // The command name (field 2) is in parentheses and may hold spaces and parentheses itself:
    // the fields after it begin behind the last ')'.
    const qsizetype close = processStat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = processStat.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 (the start time in ticks) is fields[19].
    constexpr qsizetype startTimeIndex = 22 - 3;
    if (fields.size() <= startTimeIndex) {
        return std::nullopt;
    }
    bool ticksRead = false;
    const qulonglong ticks = fields.at(startTimeIndex).toULongLong(&ticksRead);
    if (!ticksRead) {
        return std::nullopt;
    }
    std::optional<qlonglong> bootTime;
    for (const QByteArray &line : systemStat.split('\n')) {
        if (line.startsWith("btime ")) {
            bool read = false;
            const qlonglong seconds = line.mid(6).trimmed().toLongLong(&read);
            if (read && seconds >= 0) {
                bootTime = seconds;
            }
            break;
        }
    }
    if (!bootTime) {
        return std::nullopt;
    }
    const auto sinceBoot = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<long double>(ticks) * 1e9L / static_cast<long double>(ticksPerSecond)));
    return WallTime(std::chrono::seconds(*bootTime)) + sinceBoot;
}

QCoro::Task<> AppRuntime::refreshAccount(QPointer<SubscriptionStore> store, CancellationToken token) {
    if (store) {
        co_await store->refresh(false, std::move(token));
    }
}

std::optional<WallTime> AppRuntime::processStartedAt() {
    static const std::optional<WallTime> startedAt = []() -> std::optional<WallTime> {
        const auto processStat = readWholeFile(QStringLiteral("/proc/self/stat"), 64 * 1024);
        const auto systemStat = readWholeFile(QStringLiteral("/proc/stat"), 4 * 1024 * 1024);
        if (!processStat || !systemStat) {
            return std::nullopt;
        }
        return parseProcessStartTime(*processStat, *systemStat, ::sysconf(_SC_CLK_TCK));
    }();
    return startedAt;
}

AppRuntime::AppRuntime(Options options)
    : m_clock(options.clock ? *options.clock : static_cast<Clock &>(SystemClock::shared())),
      m_platform(options.platform ? std::move(*options.platform)
                                  : makePlatform(platform::chooseBackend(), m_clock)),
      m_arguments(options.arguments ? std::move(*options.arguments) : QCoreApplication::arguments()),
      m_processStartedAt(options.processStartedAt ? std::move(options.processStartedAt)
                                                  : std::function<std::optional<WallTime>()>(&processStartedAt)),
      m_localRun(options.localRun), m_showsWindows(options.showsWindows), m_guard(std::make_shared<AppRuntime *>(this)) {
    // 1. The shortcut manager. 2. The plain fields, and the moment construction began.
    m_hotkeys = std::make_unique<HotkeyManager>(HotkeyManager::Dependencies{
        m_clock, *m_platform.keyTapPort, *m_platform.keyMonitors, *m_platform.accessibility,
        *m_platform.focusedElementProbe, *m_platform.distributedNotifications, *m_platform.keyboardLayout,
        *m_platform.workspace});
    m_heldSendKey = std::make_unique<HotkeyHeldSendKey>(*m_hotkeys);
    m_runtimeInitStartedAt = m_clock.wallTime();

    // 3. The error reporter, started; off without a well-formed DSN and under tests.
    m_network = makeServiceNetworkManager();
    m_http = std::make_unique<QNetworkHttpTransport>(*m_network, m_clock);
    GlitchTipEnvironment environment =
        options.glitchTipEnvironment ? std::move(*options.glitchTipEnvironment) : GlitchTipEnvironment::fromProcess();
    if (options.dsn) {
        environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), *options.dsn);
    }
    m_reporting = std::make_unique<ErrorReporting>(
        m_clock, std::make_shared<NetworkEnvelopeTransport>(*m_http), m_platform.userDefaults, std::move(environment),
        options.envelopeQueueDirectory.value_or(EnvelopeClient::defaultQueueDirectory()));
    reporter().start(QStringLiteral("linux"));
    m_reportSink = std::make_unique<GlitchTipDiagnostics>(reporter());
    m_reporterGate.gate->forwarder = m_reportSink.get();
    m_reporterGate.gate->reporter = &reporter();
    GlitchTipReporter *const reporting = &reporter();
    const FailureCapture captureFailure = [reporting](const ReportedError &error, const QString &subsystem,
                                                      const QString &operation, const QJsonObject &attributes) {
        reporting->captureFailure(error, subsystem, operation, attributes);
    };

    // 4. The preferences over the platform's standard defaults and the main login item.
    PreferencesStore::Context preferencesContext;
    preferencesContext.captureFailure = captureFailure;
    m_preferences = std::make_unique<PreferencesStore>(
        m_platform.userDefaults, LoginItem::main(m_platform.loginItemService), m_clock, preferencesContext);

    // 5. The fix journal; it loads and writes on its own serial executor (failures are
    // reported from there).
    m_journalExecutor = std::make_shared<SerialExecutor>(QStringLiteral("com.tessavornick.DazEviza.journal"));
    FixJournalStore::Context journalContext;
    journalContext.recognizer = m_platform.languageRecognizer;
    journalContext.captureFailure = captureFailure;
    journalContext.executor = m_journalExecutor;
    m_journal = std::make_unique<FixJournalStore>(
        options.journalURL.value_or(FixJournalStore::defaultURL(bundleIdentifier())), m_clock, journalContext);

    // 6. The log: full fidelity from debug up, every event also handed to the error reporter.
    DiagnosticLogStore::Options logOptions;
    DiagnosticLogConfiguration configuration = DiagnosticLogConfiguration::applicationSupport(
        [] {
            QMap<QString, QString> environment;
            const auto system = QProcessEnvironment::systemEnvironment();
            for (const QString &key : system.keys()) {
                environment.insert(key, system.value(key));
            }
            return environment;
        }(),
        m_arguments);
    if (options.logDirectory) {
        configuration.directory = *options.logDirectory;
    }
    logOptions.configuration = configuration;
    logOptions.launchID = reporter().launchID();
    logOptions.process = bundleIdentifier();
    logOptions.buildIdentity = DiagnosticBuildIdentity::current();
    logOptions.fullFidelityEnabled = true;
    logOptions.minimumLevel = DiagnosticLogLevel::debug;
    const std::shared_ptr<ReporterGate> gate = m_reporterGate.gate;
    logOptions.eventSink = [gate, tee = std::move(options.eventTee)](const DiagnosticEvent &event) {
        {
            std::shared_lock open(gate->lock);
            if (gate->forwarder) {
                gate->forwarder->capture(event);
            }
        }
        if (tee) {
            tee(event);
        }
    };
    logOptions.reporter.identity = [gate] {
        std::shared_lock open(gate->lock);
        return gate->reporter ? gate->reporter->identity() : GlitchTipReporterIdentity{};
    };
    logOptions.reporter.captureStorageFailure = [gate](const DiagnosticStorageFailure &failure) {
        std::shared_lock open(gate->lock);
        if (gate->forwarder) {
            gate->forwarder->captureStorageFailure(failure);
        }
    };
    m_diagnosticLog = std::make_shared<DiagnosticLogStore>(m_clock, std::move(logOptions));

    // 7. The two services built before the log receive it now.
    m_preferences->setDiagnosticLog(m_diagnosticLog);
    m_journal->setDiagnosticLog(m_diagnosticLog);

    // 8. The app state.
    m_store = std::make_unique<AppStore>(*m_preferences, m_diagnosticLog, m_clock);

    // 9. The Accessibility facade on its executor, pasting through a borrowed pasteboard.
    m_geometryDiagnostics = std::make_shared<GeometryDiagnostics>(m_platform.userDefaults);
    m_actor = std::make_unique<AXActor>();
    m_temporaryPasteboard = std::make_unique<TemporaryPasteboard>(*m_platform.pasteboard, m_clock);
    m_accessibility = std::make_unique<AccessibilityService>(
        AccessibilityService::Dependencies{*m_actor, *m_platform.accessibility, *m_platform.runningApplications,
                                           *m_platform.keyboardEvents, *m_platform.accessibilityUptime,
                                           m_diagnosticLog, m_geometryDiagnostics},
        AccessibilityService::PasteDependencies{m_clock, *m_temporaryPasteboard, *m_platform.keyboardLayout});

    // 10. The frontmost application and the user session.
    m_applicationMonitor = std::make_unique<ApplicationMonitor>(
        *m_platform.workspace, m_platform.runningApplications->ownProcessID(), m_diagnosticLog);

    // 11 and 12. Both correction clients, over the session token's credential store.
    const QUrl baseURL = options.serviceBaseURL.value_or(DazEvizaEndpoints::api());
    m_credentials =
        std::make_shared<SessionCredentialStore>(QStringLiteral("session"), m_platform.secretStore, m_diagnosticLog);
    const auto correlate = [gate](QNetworkRequest &request, const QUuid &requestID) {
        std::shared_lock open(gate->lock);
        if (!gate->reporter) {
            return;
        }
        const auto headers = gate->reporter->correlationHeaders(requestID);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            request.setRawHeader(it.key(), it.value());
        }
    };
    m_aiClient = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
        .baseURL = baseURL,
        .credentials = m_credentials,
        .transport = *m_http,
        .diagnosticLog = m_diagnosticLog.get(),
        .clock = m_clock,
        .correlate = correlate});
    m_correctionSocket = std::make_shared<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
        .baseURL = baseURL,
        .credentials = m_credentials,
        .connector = options.socketConnector ? std::move(*options.socketConnector)
                                             : QtWebSocketConnection::connector(m_clock),
        .clock = m_clock,
        .diagnosticLog = m_diagnosticLog.get(),
        .correlate = correlate,
        .sleepMonitor = m_platform.sleepMonitor.get()});

    // 13. The service configuration; signed out until an account store says otherwise.
    AIConfiguration serviceConfiguration = AIConfiguration::standard();
    serviceConfiguration.serviceBaseURL = baseURL;
    m_aiConfiguration =
        std::make_unique<AIConfigurationStore>(m_platform.userDefaults, serviceConfiguration, m_clock);

    // 14. The field writer: 10 ms polls, 0.4 s direct, 1.5 s paste, 0.25 s selection, 2 stable reads.
    m_writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{
        .editor = *m_accessibility,
        .actor = *m_actor,
        .clock = m_clock,
        .diagnosticLog = m_diagnosticLog,
        .pollInterval = std::chrono::milliseconds(10),
        .directTimeout = std::chrono::milliseconds(400),
        .pasteTimeout = std::chrono::milliseconds(1500),
        .selectionTimeout = std::chrono::milliseconds(250),
        .requiredStableReads = 2});

    // 15-17: the overlay coordinator before the presenter (the dictation stand-in is a member).
    m_overlay = std::make_unique<OverlayCoordinator>(OverlayCoordinator::Dependencies{
        *m_platform.screenGeometry, *m_platform.inputMonitor, m_platform.appearance.get(), m_clock, m_diagnosticLog,
        m_geometryDiagnostics.get(), options.qmlEngine});
    m_qmlEngine = options.qmlEngine;
    if (options.headlessOverlays) {
        auto headless = std::make_unique<HeadlessOverlayPresenter>();
        m_headlessPresenter = headless.get();
        m_presenter = std::move(headless);
    } else {
        auto drawing = std::make_unique<OverlayPresenter>(
            OverlayPresenter::Dependencies{*m_accessibility, *m_overlay, m_dictation, m_clock});
        m_drawingPresenter = drawing.get();
        m_presenter = std::move(drawing);
    }
    // 18. The updater: off without an https feed and a framework (Linux builds have neither).
    // It installs only while no dictation runs, and only after the orderly stop.
    {
        const std::weak_ptr<AppRuntime *> guard = m_guard;
        m_updater = std::make_unique<FrameworkAppUpdater>(FrameworkAppUpdater::Dependencies{
            .diagnosticLog = m_diagnosticLog,
            .information = options.applicationInformation.value_or(FrameworkAppUpdater::buildInformation()),
            .framework = m_platform.updateFramework,
            .activate = {}});
        // Once the stop has begun, a dictation it ends does not install either: the stop may
        // still wait for a fix being written, and the framework installs on quit.
        m_updater->canRestart = [guard] {
            const auto held = guard.lock();
            AppRuntime *self = held ? *held : nullptr;
            return !self || (!self->m_hasStopped &&
                             (!self->m_transcription || !self->m_transcription->status().isActive()));
        };
        m_updater->prepareForInstall = [guard] { return stopBeforeInstall(guard); };
    }
    // 19. One dictation run at a time; each status and preview goes to the dictation control.
    {
        const std::weak_ptr<AppRuntime *> guard = m_guard;
        m_transcription = std::make_unique<LiveTranscriptionController>(LiveTranscriptionController::Dependencies{
            .configuration = *m_aiConfiguration,
            .accessibility = *m_accessibility,
            .actor = *m_actor,
            .writer = *m_writer,
            .diagnosticLog = m_diagnosticLog,
            .clock = m_clock,
            .pasteboard = *m_platform.pasteboard,
            .statusChanged =
                [guard](const LiveTranscriptionStatus &status, const QString &preview) {
                    const auto held = guard.lock();
                    if (AppRuntime *self = held ? *held : nullptr) {
                        self->m_dictation.update(status, preview);
                        // An update downloaded during the run is installed once it ends.
                        if (!status.isActive()) {
                            self->m_updater->installDownloadedIfIdle();
                        }
                    }
                }});
        wireDictation(options);
    }
    // 20. The account store with its defaults: its own client, the "session" token and the
    // "subscriber" snapshot in the platform's secret store.
    m_subscription = std::make_unique<SubscriptionStore>(SubscriptionStore::Dependencies{
        .secretStore = m_platform.secretStore,
        .clock = m_clock,
        .diagnosticLog = m_diagnosticLog,
        .reporting = AccountReporting::of([gate](const std::function<void(GlitchTipReporter &)> &use) {
            std::shared_lock open(gate->lock);
            if (gate->reporter) {
                use(*gate->reporter);
            }
        }),
        .baseURL = options.accountBaseURL});

    // 21. The account-refresh retry: the store's refresh and failing state, reached weakly.
    const QPointer<SubscriptionStore> subscription = m_subscription.get();
    m_accountRetry = std::make_unique<AccountRefreshRetry>(
        [subscription] { return refreshAccount(subscription); },
        [subscription] {
            return subscription && subscription->accessState() == SubscriptionAccessState::verificationFailed;
        },
        m_clock);
    m_accountRetry->retryScheduled = [log = m_diagnosticLog](double delaySeconds, const QString &trigger) {
        log->record(DiagnosticLogLevel::debug, QStringLiteral("subscription"), QStringLiteral("account.retry_scheduled"),
                    std::nullopt, std::nullopt, std::nullopt,
                    DiagnosticFields{{QStringLiteral("delaySeconds"), QString::number(qint64(delaySeconds))},
                                     {QStringLiteral("trigger"), trigger}});
    };

    // The log uploader: the log, the service, the "session" token, the shared network step, the
    // standard defaults, every log file, the uploader's own daily rule.
    m_logUploader = std::make_unique<DiagnosticLogUploader>(DiagnosticLogUploader::Dependencies{
        .store = m_diagnosticLog,
        .baseURL = baseURL,
        .credentials = m_credentials,
        .transport = *m_http,
        .defaults = m_platform.userDefaults,
        .clock = m_clock,
        .correlate = correlate,
        .networkPath = m_platform.networkPathMonitor.get()});

    // 22. The reminders: the one scheduler over the standard defaults and the platform's
    // notification center, in the calendar of this moment; the router that takes their taps.
    m_notificationRouter = std::make_unique<ZezizNotificationRouter>();
    m_reminders = std::make_unique<ZezizReminders>(
        m_platform.userDefaults, m_diagnosticLog, [&clock = m_clock] { return clock.wallTime(); }, Calendar::current(),
        ZezizReminders::defaultDeliver(m_platform.userNotifications, m_clock));
    m_reminderRouting = std::make_unique<ReminderRouting>(ReminderRouting::Dependencies{
        .router = *m_notificationRouter,
        .reminders = *m_reminders,
        .notifications = m_platform.userNotifications,
        .diagnosticLog = m_diagnosticLog,
        .accessibility = m_platform.accessibility,
        .journal = *m_journal,
        .preferences = *m_preferences,
        .clock = m_clock,
        .arguments = m_arguments});
    {
        const std::weak_ptr<AppRuntime *> guard = m_guard;
        m_reminderRouting->showOnboarding = [guard](std::optional<OnboardingStep> step) {
            if (const auto held = guard.lock(); held && *held) {
                (*held)->showOnboarding(step);
            }
        };
        m_reminderRouting->presentWrapped = [guard] {
            if (const auto held = guard.lock(); held && *held && (*held)->openWrappedWindow) {
                (*held)->openWrappedWindow();
            }
        };
    }

    // 23. The browser sign-in's session on this desktop, and the launches that reach this one.
    m_urlOpener = options.urlOpener;
    if (!m_urlOpener) {
        if (m_platform.backend == platform::Backend::linuxDesktop) {
            m_urlOpener = std::make_shared<DesktopUrlOpener>();
        } else {
            auto nowhere = std::make_shared<SimulatedUrlOpener>();
            nowhere->opens = false;
            m_urlOpener = std::move(nowhere);
        }
    }
    m_webAuthentication = std::make_unique<WebAuthenticationSession>(*m_urlOpener, m_clock);
    m_applicationInstance = std::move(options.applicationInstance);
    if (m_applicationInstance) {
        const std::weak_ptr<AppRuntime *> guard = m_guard;
        QObject::connect(m_applicationInstance.get(), &ApplicationInstance::openRequested, m_webAuthentication.get(),
                         [guard](const QList<QUrl> &urls) {
                             const auto held = guard.lock();
                             if (AppRuntime *self = held ? *held : nullptr) {
                                 self->openURLs(urls);
                             }
                         });
        QObject::connect(m_applicationInstance.get(), &ApplicationInstance::activateRequested,
                         m_webAuthentication.get(), [guard] {
                             const auto held = guard.lock();
                             if (AppRuntime *self = held ? *held : nullptr) {
                                 self->reopen(self->hasVisibleWindows && self->hasVisibleWindows());
                             }
                         });
    }

    // 24. The result cache: 512 results, 3600 s with corrections, 180 s without.
    m_cache = std::make_unique<CorrectionResultCache>(m_clock, 512, std::chrono::seconds(3600),
                                                      std::chrono::seconds(180));
    m_analysisTransport = std::make_unique<ServiceAnalysisTransport>(*m_aiClient, m_correctionSocket.get());

    // 25. Last, the coordinator.
    m_coordinator = std::make_unique<FieldSessionCoordinator>(FieldSessionCoordinator::Dependencies{
        .store = *m_store,
        .accessibility = *m_accessibility,
        .applicationMonitor = *m_applicationMonitor,
        .aiConfiguration = *m_aiConfiguration,
        .presenter = *m_presenter,
        .dictation = m_dictation,
        .writer = *m_writer,
        .aiTransport = *m_analysisTransport,
        .correctionSocket = m_correctionSocket,
        .segmenter = TextSegmenter{12000, 500, 2000},
        .correctionCache = *m_cache,
        .diagnosticLog = m_diagnosticLog,
        .clock = m_clock,
        .workspace = *m_platform.workspace,
        .input = *m_platform.inputMonitor});

    // A finished run leaves the text it typed unchecked.
    m_transcription->dictationFinished = [guard = std::weak_ptr<AppRuntime *>(m_guard)](
                                             const LiveTranscriptionCompletion &completion) {
        const auto held = guard.lock();
        if (AppRuntime *self = held ? *held : nullptr) {
            self->m_coordinator->dictationDidFinish(completion);
        }
    };

    // The spoken lines for screen reader users go through the platform's announcer.
    if (const std::shared_ptr<Announcer> announcer = m_platform.announcer) {
        m_coordinator->announce = [announcer](const QString &line) { VoiceOverAnnouncement::post(*announcer, line); };
    }

    // 26. The callbacks.
    installCallbacks();
    wireHotkeys();

    m_onboardingWindow = std::make_unique<OnboardingWindowHost>(OnboardingWindowHost::Dependencies{
        .clock = m_clock,
        .platform = m_platform,
        .preferences = *m_preferences,
        .subscription = *m_subscription,
        .log = m_diagnosticLog,
        .shell = *this,
        .client = *m_aiClient,
        .configuration = *m_aiConfiguration,
        .webAuthentication = m_webAuthentication.get(),
        .completeOnboarding =
            [guard = std::weak_ptr<AppRuntime *>(m_guard)] {
                const auto held = guard.lock();
                if (AppRuntime *self = held ? *held : nullptr) {
                    self->completeOnboarding();
                }
            },
        .engine = options.qmlEngine,
    });
}

AppRuntime::~AppRuntime() {
    *m_guard = nullptr;
    m_lifetime.cancel();
    // The review card before the coordinator and the overlays it reads.
    m_suggestions.reset();
    // The coordinator first: its destructor cancels what it started, so nothing resumes into a
    // service below it. An opening of the socket still under way is ended too: its frame holds
    // the client, which must not outlive the clock and the log it was given. A stop() that has
    // begun stopped the coordinator already; stopping it again would log after
    // "lifecycle.stopped".
    // A dictation run ends first, without inserting its text.
    if (m_transcription && !m_hasStopped) {
        m_transcription->cancel();
    }
    // The rewrite card before the coordinator its write and its undo go through.
    m_rewrite.reset();
    if (m_coordinator && !m_hasStopped) {
        m_coordinator->stop();
    }
    m_coordinator.reset();
    if (m_overlay) {
        m_overlay->stop();
    }
    if (m_correctionSocket) {
        m_correctionSocket->disconnect();
    }
    // The rest in reverse order of construction, the log before the reporter its sink calls.
}

void AppRuntime::openURLs(const QList<QUrl> &urls) {
    const auto isSettings = [](const QUrl &url) {
        return url.scheme() == ApplicationInstance::applicationScheme && url.host() == QStringLiteral("settings");
    };
    // Query names only: their values may carry something of the user's.
    for (const QUrl &url : urls) {
        QStringList queryKeys;
        for (const auto &item : QUrlQuery(url).queryItems()) {
            queryKeys.append(item.first);
        }
        record(QStringLiteral("url.open"),
               DiagnosticFields{{QStringLiteral("scheme"), url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme()},
                                {QStringLiteral("host"), url.host().isEmpty() ? QStringLiteral("none") : url.host()},
                                {QStringLiteral("path"), url.path()},
                                {QStringLiteral("queryKeys"), queryKeys.join(QLatin1Char(','))},
                                {QStringLiteral("handled"), text(isSettings(url))},
                                {QStringLiteral("urlCount"), QString::number(urls.size())}});
    }
    for (const QUrl &url : urls) {
        if (isSettings(url)) {
            if (openSettingsWindow) {
                openSettingsWindow();
            }
        } else if (url.host() == WebAuthenticationSession::callbackHost) {
            // The browser sign-in's callback belongs to the session waiting for it.
            m_webAuthentication->deliver(url);
        }
    }
}

void AppRuntime::reopen(bool windowsVisible) {
    const bool onboarded = m_preferences->onboardingCompleted();
    record(QStringLiteral("lifecycle.reopened"),
           DiagnosticFields{{QStringLiteral("hasVisibleWindows"), text(windowsVisible)},
                            {QStringLiteral("onboardingCompleted"), text(onboarded)}});
    if (windowsVisible) {
        return;
    }
    if (onboarded) {
        if (openSettingsWindow) {
            openSettingsWindow();
        }
    } else {
        showOnboarding(std::nullopt);
    }
}

void AppRuntime::installCallbacks() {
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    const auto runtime = [guard]() -> AppRuntime * {
        const auto held = guard.lock();
        return held ? *held : nullptr;
    };

    // Fixes that landed go into the journal with the clock's wall date.
    m_coordinator->fixesApplied = [runtime](const QList<Correction> &corrections, const QString &text) {
        if (AppRuntime *self = runtime()) {
            self->m_journal->record(corrections, text, self->m_clock.wallTime());
            self->askForNotificationsAfterFix();
        }
    };
    // A change of the service configuration or the signed-in state re-evaluates the field.
    m_aiConfiguration->configurationChanged = [runtime] {
        if (AppRuntime *self = runtime()) {
            self->m_coordinator->configurationDidChange();
        }
    };
    // An account change: the signed-in flag into the service configuration, the retry told,
    // the reminders resynchronised; signed out, a dictation run ends. Run once now, so the flag
    // follows the restored account before the first check.
    m_subscription->changed = [runtime] {
        if (AppRuntime *self = runtime()) {
            self->accountDidChange();
        }
    };
    m_subscription->changed();
    // Pause, dictation switch, writer's gender, per-application switches: the field is
    // re-evaluated; a change that stops dictation here ends a running one first.
    m_preferences->analysisConfigurationChanged = [runtime] {
        if (AppRuntime *self = runtime()) {
            self->analysisConfigurationDidChange();
        }
    };
    // The overlays: a badge press and auto review ask for the cards; a hovered word becomes
    // the selected correction; serious mode draws the plain badge and presents again.
    m_overlay->badgeAction = [runtime](OverlayBadgePress press) {
        if (AppRuntime *self = runtime()) {
            self->badgePressed(press);
        }
    };
    m_overlay->isSerious = [runtime] {
        AppRuntime *self = runtime();
        return self && self->m_preferences->seriousMode();
    };
    m_overlay->hoverPreview().selected = [store = QPointer<AppStore>(m_store.get())](const QString &id) {
        if (store) {
            store->select(id);
        }
    };
    if (m_drawingPresenter) {
        m_drawingPresenter->reviewRequested = [runtime](const std::shared_ptr<FieldSession> &) {
            if (AppRuntime *self = runtime()) {
                self->openReviewAutomatically();
            }
        };
        m_drawingPresenter->isReviewVisible = [runtime] {
            AppRuntime *self = runtime();
            return self && self->isReviewVisible();
        };
    }
    // Only a real change re-presents the current field, in a later main-thread turn; the value
    // at subscription is the starting point. The overlays read the setting themselves.
    QObject::connect(m_preferences.get(), &PreferencesStore::seriousModeChanged, m_preferences.get(),
                     [runtime, last = std::make_shared<bool>(m_preferences->seriousMode())] {
                         AppRuntime *self = runtime();
                         if (!self || self->m_preferences->seriousMode() == *last) {
                             return;
                         }
                         *last = self->m_preferences->seriousMode();
                         QTimer::singleShot(0, self->m_preferences.get(), [runtime] {
                             AppRuntime *again = runtime();
                             if (!again || !again->m_coordinator) {
                                 return;
                             }
                             if (const std::shared_ptr<FieldSession> session = again->m_coordinator->currentSession()) {
                                 again->m_presenter->present(session, session->mergedCorrections,
                                                             again->m_coordinator->badgeStatus(*session));
                             }
                         });
                     });
    // The dictation control: drawn by the overlay coordinator beside an empty field while the
    // user's switch is on; its presses start and stop runs; every level reaches the bars.
    m_dictation.overlay = m_overlay.get();
    m_dictation.screens = m_platform.screenGeometry.get();
    m_dictation.diagnosticLog = m_diagnosticLog;
    m_dictation.isEnabled = [preferences = QPointer<PreferencesStore>(m_preferences.get())] {
        return preferences && preferences->dictationEnabled();
    };
    m_dictation.action = [runtime](const std::shared_ptr<FieldSession> &session, const DictationControlAction &action) {
        AppRuntime *self = runtime();
        if (!self) {
            return;
        }
        if (action.kind == DictationControlAction::Kind::start) {
            self->startDictation(session);
        } else {
            self->m_transcription->stop(action.reason);
        }
    };
    m_transcription->levelChanged = [runtime](float level) {
        if (AppRuntime *self = runtime()) {
            self->m_overlay->dictationHUD().pushLevel(level);
        }
    };
}

void AppRuntime::badgePressed(OverlayBadgePress press) {
    if (press == OverlayBadgePress::review) {
        showSuggestions();
        return;
    }
    showRewrite();
}

RewritePanelController &AppRuntime::rewrite() {
    if (!m_rewrite) {
        FieldSessionCoordinator *coordinator = m_coordinator.get();
        CorrectionAPIClient *client = m_aiClient.get();
        CorrectionSocketClient *socket = m_correctionSocket.get();
        OverlayCoordinator *overlay = m_overlay.get();
        if (!m_platform.pasteboard) {
            m_platform.pasteboard = std::make_shared<UnavailablePasteboard>();
        }
        m_rewrite = std::make_unique<RewritePanelController>(RewritePanelController::Dependencies{
            .store = *m_store,
            .preferences = *m_preferences,
            .clock = m_clock,
            .currentSession = [coordinator] { return coordinator->currentSession(); },
            .applyRewrite = [coordinator](FieldEdit edit, QString expected, std::shared_ptr<FieldSession> session) {
                return coordinator->applyRewrite(std::move(edit), std::move(expected), std::move(session));
            },
            .undoLastCorrection = [coordinator] { coordinator->undoLastCorrection(); },
            .accessibility = *m_accessibility,
            .write = [client, socket](WritingRequest request, double timeout, CancellationToken token) {
                return client->write(std::move(request), socket, timeout, std::move(token));
            },
            .pasteboard = *m_platform.pasteboard,
            .input = *m_platform.inputMonitor,
            .screens = *m_platform.screenGeometry,
            .badgeFrame = [overlay] { return overlay->visibleBadgeFrame(); },
            .diagnosticLog = m_diagnosticLog,
            .engine = m_qmlEngine,
            .locale = {}});
    }
    return *m_rewrite;
}

void AppRuntime::showRewrite() {
    if (!m_subscription->isSignedIn()) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, RewritePanelController::subsystem,
                                QStringLiteral("rewrite.blocked"), std::nullopt, std::nullopt, std::nullopt,
                                DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("signed_out")}});
        if (openSettingsWindow) {
            openSettingsWindow();
        }
        return;
    }
    closeReviewCardForRewrite();
    rewrite().show();
}

void AppRuntime::closeReviewCardForRewrite() {
    // Not by the user: what the card showed stays unseen for the presenter.
    if (m_suggestions && m_suggestions->isVisible()) {
        m_suggestions->close(false);
    }
}

void AppRuntime::openReviewAutomatically() {
    if (m_subscription->accessState() != SubscriptionAccessState::available || m_store->corrections().isEmpty()) {
        return;
    }
    record(QStringLiteral("suggestions.opened_automatically"),
           DiagnosticFields{{QStringLiteral("correctionCount"), QString::number(m_store->corrections().size())}});
    suggestions().show();
}

void AppRuntime::showSuggestions() {
    const SubscriptionAccessState access = m_subscription->accessState();
    record(QStringLiteral("suggestions.opened"),
           DiagnosticFields{{QStringLiteral("accessState"), QString(rawValue(m_subscription->accessState()))},
                            {QStringLiteral("correctionCount"), QString::number(m_store->corrections().size())}});
    const auto presentSettings = [this] {
        if (openSettingsWindow) {
            openSettingsWindow();
        }
    };
    switch (access) {
    case SubscriptionAccessState::available:
        // An error with nothing to show: Settings says what is wrong, and the session starts over.
        if (m_store->corrections().isEmpty() && m_store->state().kind() == AssistantState::Kind::error) {
            presentSettings();
            m_coordinator->configurationDidChange();
            return;
        }
        suggestions().show();
        return;
    case SubscriptionAccessState::signInRequired:
        presentSettings();
        return;
    case SubscriptionAccessState::checking:
    case SubscriptionAccessState::verificationFailed:
        presentSettings();
        refreshAccount(QPointer<SubscriptionStore>(m_subscription.get()));
        return;
    }
}

SuggestionPanelController &AppRuntime::suggestions() {
    if (m_suggestions) {
        return *m_suggestions;
    }
    m_reviewCoordinator = std::make_unique<FieldSessionReviewCoordinator>(*m_coordinator);
    if (!m_platform.pasteboard) {
        m_platform.pasteboard = std::make_shared<UnavailablePasteboard>();
    }
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    const auto runtime = [guard]() -> AppRuntime * {
        const auto held = guard.lock();
        return held ? *held : nullptr;
    };
    m_suggestions = std::make_unique<SuggestionPanelController>(SuggestionPanelController::Dependencies{
        .store = *m_store,
        .preferences = *m_preferences,
        .clock = m_clock,
        .heldSendKey = *m_heldSendKey,
        .coordinator = *m_reviewCoordinator,
        .pasteboard = *m_platform.pasteboard,
        .workspace = *m_platform.workspace,
        .input = *m_platform.inputMonitor,
        .screens = *m_platform.screenGeometry,
        .badgeFrame = [runtime]() -> std::optional<QRectF> {
            AppRuntime *self = runtime();
            return self ? self->m_overlay->visibleBadgeFrame() : std::nullopt;
        },
        .diagnosticLog = m_diagnosticLog,
        .engine = m_qmlEngine});
    if (m_routingContextSignal) {
        m_routingContextSignal->followCard(*m_suggestions);
    }
    m_suggestions->closedByUser = [runtime](const QList<Correction> &seen) {
        if (AppRuntime *self = runtime()) {
            if (self->m_drawingPresenter) {
                self->m_drawingPresenter->reviewClosedByUser(seen);
            }
        }
    };
    QObject::connect(m_suggestions.get(), &SuggestionPanelController::rewriteRequested, m_suggestions.get(),
                     [runtime] {
                         if (AppRuntime *self = runtime()) {
                             self->showRewrite();
                         }
                     });
    return *m_suggestions;
}

void AppRuntime::record(const QString &name, const LazyDiagnosticFields &metadata) const {
    m_diagnosticLog->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt, std::nullopt,
                            metadata);
}

qint64 AppRuntime::millisecondsSince(WallTime origin) const {
    // Truncated toward zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallTime() - origin).count();
}

QString AppRuntime::launchFlags() const {
    QStringList flags;
    for (qsizetype i = 1; i < m_arguments.size(); ++i) {
        if (m_arguments.at(i).startsWith(QLatin1Char('-'))) {
            flags.append(m_arguments.at(i));
        }
    }
    return flags.join(QLatin1Char(' '));
}

void AppRuntime::start() {
    // A termination handled before the launch's start: nothing restarts a stopped runtime.
    if (m_hasStopped) {
        return;
    }
    // 1. The first permission snapshot: the one later changes are compared with; not logged.
    m_permissionStates = currentPermissionStates();
    // 2. "lifecycle.started".
    const std::optional<WallTime> processStart = m_processStartedAt();
    const bool trusted = m_platform.accessibility->isProcessTrusted();
    record(QStringLiteral("lifecycle.started"), [&] {
        DiagnosticFields fields{
            {QStringLiteral("version"), buildValue(dz::build::version)},
            {QStringLiteral("build"), buildValue(dz::build::buildNumber)},
            {QStringLiteral("accessibilityTrusted"), text(trusted)},
            {QStringLiteral("configuration"), buildConfiguration},
            {QStringLiteral("launchFlags"), launchFlags()},
            {QStringLiteral("osVersion"), QSysInfo::prettyProductName()},
            {QStringLiteral("locale"), QLocale::system().name()},
            {QStringLiteral("onboardingCompleted"), text(m_preferences->onboardingCompleted())},
            {QStringLiteral("onboardingStep"), QString(rawValue(m_preferences->onboardingStep()))},
            {QStringLiteral("paused"), text(m_store->isPaused())},
            {QStringLiteral("dictationEnabled"), text(m_preferences->dictationEnabled())},
            {QStringLiteral("launchAtLogin"), text(m_preferences->launchAtLogin())},
            {QStringLiteral("processStartToRuntimeMs"),
             processStart ? QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                m_runtimeInitStartedAt - *processStart)
                                                .count())
                          : QStringLiteral("unknown")},
        };
        for (auto it = m_permissionStates.cbegin(); it != m_permissionStates.cend(); ++it) {
            fields.insert(QStringLiteral("permission.") + it.key(), it.value());
        }
        return fields;
    });

    // 3. The key routes (a tap, else monitors retried every 3 s); nothing when they stand.
    m_hotkeys->start();
    // 4. The updater.
    startUpdater();
    // 5. The reminders.
    startReminders();
    // 6. This application's activation.
    subscribeToActivation();
    // 7. The system events.
    observeSystemEvents();
    // 8. The network path for the account retry.
    m_accountRetry->startMonitoringNetwork(*m_platform.networkPathMonitor);
    // 9. The housekeeping loop: its first pass (the account refresh among it) runs at once.
    startHousekeeping();

    // 10. Onboarding or monitoring.
    if (m_preferences->onboardingCompleted() || m_localRun) {
        if (!m_localRun) {
            m_preferences->enableLaunchAtLoginByDefault();
        }
        m_store->setState(AssistantState(m_platform.accessibility->isProcessTrusted()
                                             ? AssistantState::Kind::idle
                                             : AssistantState::Kind::accessibilityRequired));
        // The coordinator runs with or without the permission: it waits for it.
        m_coordinator->start();
        // Without the permission the onboarding window asks for it (a local run skips
        // onboarding altogether).
        if (!m_localRun && !m_platform.accessibility->isProcessTrusted()) {
            showOnboarding(OnboardingStep::permission);
        }
    } else {
        m_store->setState(AssistantState(AssistantState::Kind::onboarding));
        showOnboarding(std::nullopt);
    }

    // 11. "lifecycle.launch_completed".
    record(QStringLiteral("lifecycle.launch_completed"), [&] {
        return DiagnosticFields{
            {QStringLiteral("coldStartMs"),
             processStart ? QString::number(millisecondsSince(*processStart)) : QStringLiteral("unknown")},
            {QStringLiteral("runtimeStartMs"), QString::number(millisecondsSince(m_runtimeInitStartedAt))},
            {QStringLiteral("assistantState"), m_store->state().diagnosticName()},
            {QStringLiteral("onboardingCompleted"), text(m_preferences->onboardingCompleted())},
        };
    });
}

bool AppRuntime::uiTesting() const { return m_arguments.contains(QStringLiteral("--ui-testing")); }

void AppRuntime::startReminders() { m_reminderRouting->startReminders(); }

void AppRuntime::syncReminders() { m_reminderRouting->syncReminders(); }

void AppRuntime::askForNotificationsAfterFix() { m_reminderRouting->askForNotificationsAfterFix(); }

void AppRuntime::openReminder(ZezizReminder::Route route) { m_reminderRouting->openReminder(route); }

void AppRuntime::requestAccessibility(const QString &source, bool opensSettingsIfNoPrompt) {
    // The click is the consent: it turns on assistive technology support for the whole session.
    if (opensSettingsIfNoPrompt && !m_platform.accessibility->isProcessTrusted()) {
        m_platform.accessibilityPermission->requestTrust();
    }
    const bool trusted = m_platform.accessibility->isProcessTrusted();
    record(QStringLiteral("accessibility.requested"),
           DiagnosticFields{{QStringLiteral("source"), source}, {QStringLiteral("trusted"), text(trusted)}});
    syncReminders();
    if (!trusted && opensSettingsIfNoPrompt) {
        settingsIfStillUntrusted(m_guard, m_clock, source);
    }
}

QCoro::Task<> AppRuntime::settingsIfStillUntrusted(std::weak_ptr<AppRuntime *> guard, Clock &clock, QString source) {
    // Nothing cancels the wait: each request runs its own check.
    co_await clock.sleep(accessibilityFallbackDelay);
    const auto held = guard.lock();
    AppRuntime *self = held ? *held : nullptr;
    if (!self || self->m_platform.accessibility->isProcessTrusted()) {
        co_return;
    }
    // No desktop shows a prompt of its own; the user already in the desktop's settings needs
    // nothing more opened.
    const std::optional<RunningApplication> front = self->m_platform.workspace->frontmostApplication();
    if (front && front->bundleIdentifier && accessibilitySettingsApplications.contains(*front->bundleIdentifier)) {
        co_return;
    }
    const bool opened = self->openAccessibilitySettings();
    self->record(QStringLiteral("accessibility.settings_opened_without_prompt"),
                 DiagnosticFields{{QStringLiteral("source"), source}, {QStringLiteral("opened"), text(opened)}});
}

void AppRuntime::accessibilityGranted() {
    if (m_preferences->onboardingCompleted()) {
        m_onboardingWindow->close();
        return;
    }
    if (m_subscription->isSignedIn()) {
        completeOnboarding();
    }
}

bool AppRuntime::openAccessibilitySettings() {
    return false;
}

void AppRuntime::completeOnboarding() {
    const bool signedIn = m_subscription->isSignedIn();
    const bool trusted = m_platform.accessibility->isProcessTrusted();
    if (signedIn && trusted) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, QStringLiteral("onboarding"), QStringLiteral("completed"),
                                std::nullopt, std::nullopt, std::nullopt,
                                DiagnosticFields{{QStringLiteral("accessState"), QString(rawValue(m_subscription->accessState()))},
                                                 {QStringLiteral("accessibilityTrusted"), text(trusted)}});
        m_preferences->setOnboardingCompleted(true);
        m_preferences->enableLaunchAtLoginByDefault();
        m_store->setState(AssistantState(m_platform.accessibility->isProcessTrusted()
                                             ? AssistantState::Kind::idle
                                             : AssistantState::Kind::accessibilityRequired));
        m_coordinator->start();
        m_onboardingWindow->close();
        return;
    }
    const OnboardingStep reachable = signedIn ? OnboardingStep::permission : OnboardingStep::signIn;
    m_diagnosticLog->record(DiagnosticLogLevel::info, QStringLiteral("onboarding"), QStringLiteral("completion.deferred"),
                            std::nullopt, std::nullopt, std::nullopt,
                            DiagnosticFields{{QStringLiteral("reachableStep"), QString(rawValue(reachable))},
                                             {QStringLiteral("signedIn"), text(signedIn)},
                                             {QStringLiteral("accessibilityTrusted"), text(trusted)}});
    showOnboarding(reachable);
}

void AppRuntime::showOnboarding(std::optional<OnboardingStep> step) {
    m_diagnosticLog->record(
        DiagnosticLogLevel::info, QStringLiteral("onboarding"), QStringLiteral("shown"), std::nullopt, std::nullopt,
        std::nullopt,
        DiagnosticFields{{QStringLiteral("requestedStep"), step ? QString(rawValue(*step)) : QStringLiteral("saved")},
                         {QStringLiteral("savedStep"), QString(rawValue(m_preferences->onboardingStep()))}});
    if (step) {
        m_preferences->setOnboardingStep(*step);
    }
    if (m_showsWindows) {
        if (presentOnboardingWindow) {
            presentOnboardingWindow();
        } else {
            m_onboardingWindow->present();
        }
    }
}

std::unique_ptr<PermissionMonitor> AppRuntime::makePermissionMonitor() const {
    return dz::makePermissionMonitor(m_clock, m_platform.accessibility);
}

QCoro::Task<> AppRuntime::waitForRunningWrite(CancellationToken token) {
    const Duration deadline = m_clock.monotonic() + writeWaitLimit;
    while (m_store->applicationInProgress()) {
        const Duration left = deadline - m_clock.monotonic();
        if (left <= Duration::zero()) {
            co_return;
        }
        const SleepResult slept = co_await m_clock.sleep(std::min(writeWaitInterval, left), token);
        if (slept == SleepResult::cancelled) {
            co_return;
        }
    }
}

QCoro::Task<> AppRuntime::stop() {
    if (m_hasStopped) {
        co_return;
    }
    m_hasStopped = true;
    const CancellationToken alive = m_lifetime.token();

    // The housekeeping loop, the activation subscription and the system observers first: nothing
    // of theirs is logged from here on.
    if (m_housekeeping) {
        m_housekeeping->cancel();
    }
    QObject::disconnect(m_foregroundObserver);
    removeSystemObservers();
    m_accountRefreshes.cancel();
    m_subscription->cancelCatalogLoad();
    // A log upload a pass started ends quietly: its outcome would come after "lifecycle.stopped".
    // What it handed its executor (an overdue warning being written) is let end meanwhile.
    m_logUploader->cancel();
    QCoro::Task<> uploaderSettled = m_logUploader->flush();
    // A notification request or a reminder plan still running (a fix asks for notifications)
    // would log after "lifecycle.stopped".
    m_reminderRouting->stop();

    record(QStringLiteral("lifecycle.stopping"), [&] {
        return DiagnosticFields{
            {QStringLiteral("uptimeMs"), QString::number(millisecondsSince(m_runtimeInitStartedAt))},
            {QStringLiteral("dictationActive"), text(m_transcription->status().isActive())},
            {QStringLiteral("openWindows"), openWindowNames().join(QLatin1Char(','))},
        };
    });
    if (m_suggestions) {
        m_suggestions->close(false);
    }
    if (m_rewrite) {
        m_rewrite->close();
    }
    // A dictation run ends without inserting its text.
    m_transcription->cancel();
    m_coordinator->stop();
    m_hotkeys->stop();
    m_overlay->stop();
    // A fix already being written runs to its outcome: quitting in its middle could leave the
    // user's text half replaced.
    co_await waitForRunningWrite(alive);
    if (alive.isCancelled()) {
        co_return;
    }
    // A fix recorded as its write ended is let reach the disk meanwhile: it is there before the
    // process goes, and the write's "journal.recorded" comes before the last event.
    auto journalBarrier = [](std::shared_ptr<SerialExecutor> executor) -> QCoro::Task<> {
        co_await executor->run([] { return true; });
    };
    std::optional<QCoro::Task<>> journalSettled;
    if (m_journal->hasPendingWrites()) {
        journalSettled.emplace(journalBarrier(m_journalExecutor));
    }
    // The correction socket closes: its keep-alive must not outlive "lifecycle.stopped".
    m_correctionSocket->disconnect();

    // The Accessibility switches turned on in other applications go off again, on the executor
    // that owns every call into other applications.
    if (const auto ledger = m_accessibility->activationLedger()) {
        const QList<AccessibilityActivationFlag> flags = ledger->takeAll();
        if (!flags.isEmpty()) {
            auto switchOff = [flags, accessibility = m_platform.accessibility] {
                AccessibilityActivationLedger::switchOff(flags, *accessibility);
                return true;
            };
            co_await m_actor->run(std::move(switchOff));
            if (alive.isCancelled()) {
                co_return;
            }
        }
    }

    // The coordinator's stop queued the observers' removal on the executor; let it end (and
    // record it) before the last lifecycle event.
    co_await m_actor->run([] { return true; });
    if (alive.isCancelled()) {
        co_return;
    }
    m_accountRetry->stop();
    // The account refresh that was cancelled above ends (and says so) before the last event.
    co_await waitForAccountRefresh();
    if (alive.isCancelled()) {
        co_return;
    }
    co_await std::move(uploaderSettled);
    if (alive.isCancelled()) {
        co_return;
    }
    if (journalSettled) {
        co_await std::move(*journalSettled);
        if (alive.isCancelled()) {
            co_return;
        }
    }
    m_applicationMonitor->stopLogging();
    record(QStringLiteral("lifecycle.stopped"));
    m_diagnosticLog->flush();
    co_await reporter().flush();
}

} // namespace dz
