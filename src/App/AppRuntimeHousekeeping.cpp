// The runtime's housekeeping: the permission snapshot and its changes, the loop's pass after the
// account refresh ("runtime.health", the log upload, the permissions, the reminders) and the
// activation of this application.
#include "App/AppRuntime.h"

#include "Core/Persistence/LoginItem.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaDiagnostics/Health/ProcessResourceUsage.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

namespace dz {

namespace {

// Runs the runtime's periodic upkeep and its reactions to activation, sleep, wake and session
// changes. Each completed loop pass logs health figures, may start an upload and compares
// permissions; activation, wake and session return make the same comparison against the shared
// snapshot in m_permissionStates. Callbacks and coroutines that can outlast the runtime carry a
// weak guard and look it up when they run, and m_hasStopped turns late work away. System observers
// are kept as undo functions, which removeSystemObservers runs.
QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QMap<QString, QString> processEnvironment() {
    QMap<QString, QString> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys()) {
        environment.insert(key, system.value(key));
    }
    return environment;
}

} // namespace

// Reads every state anew and stores nothing. A missing microphone or login item service reads as
// "unknown", which compares like any other value, so a change to or from it counts as a permission
// change.
DiagnosticFields AppRuntime::currentPermissionStates() const {
    return DiagnosticFields{
        {QStringLiteral("accessibility"), text(m_platform.accessibility->isProcessTrusted())},
        {QStringLiteral("inputMonitoring"), text(m_platform.keyListeningAvailable)},
        {QStringLiteral("microphone"),
         m_platform.microphoneAuthorization
             ? MicrophoneAuthorization::statusName(m_platform.microphoneAuthorization->status())
             : QStringLiteral("unknown")},
        {QStringLiteral("loginItem"),
         m_platform.loginItemService ? loginItemStatusName(m_platform.loginItemService->status())
                                     : QStringLiteral("unknown")},
    };
}

// Logs only when the states differ from the last snapshot. If accessibility goes from false to
// true, the event carries accessibility=true and previous.accessibility=false. An empty earlier
// snapshot adds no previous entries.
void AppRuntime::recordPermissionsIfChanged(const QString &trigger) {
    DiagnosticFields fresh = currentPermissionStates();
    if (fresh == m_permissionStates) {
        return;
    }
    // A separate copy takes the trigger and the previous values. Were they stored in the snapshot,
    // the next comparison would differ even with unchanged permissions.
    DiagnosticFields metadata = fresh;
    for (auto it = m_permissionStates.cbegin(); it != m_permissionStates.cend(); ++it) {
        metadata.insert(QStringLiteral("previous.") + it.key(), it.value());
    }
    metadata.insert(QStringLiteral("trigger"), trigger);
    m_permissionStates = std::move(fresh);
    record(QStringLiteral("permissions.changed"), metadata);
    syncReminders();
}

// Either sign is enough: a user session that is not active counts as locked even when the
// workspace reports no lock.
bool AppRuntime::isScreenLocked() const {
    // The login window in front has its counterpart here in logind's locked hint.
    return !m_applicationMonitor->isUserSessionActive() || m_platform.workspace->isScreenLocked();
}

void AppRuntime::startHousekeeping() {
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    const auto runtime = [guard]() -> AppRuntime * {
        const auto held = guard.lock();
        return held ? *held : nullptr;
    };
    m_housekeeping = std::make_unique<HousekeepingLoop>(HousekeepingLoop::Dependencies{
        .clock = m_clock,
        .isScreenLocked = [runtime] {
            // Reports unlocked once the runtime is gone.
            AppRuntime *self = runtime();
            return self && self->isScreenLocked();
        },
        .refreshAccount = [runtime]() -> QCoro::Task<> {
            // This lambda is not a coroutine; it only passes on the task from refreshAccount, so
            // no suspended frame depends on its captures. Without a runtime the refresh gets a
            // null store.
            AppRuntime *self = runtime();
            if (!self) {
                return refreshAccount(QPointer<SubscriptionStore>());
            }
            return refreshAccount(self->m_subscription.get(), self->m_accountRefreshes.token());
        },
        .finishPass = [guard](bool screenLocked) { return finishHousekeepingPass(guard, screenLocked); }});
    m_housekeeping->start();
}

// The guard is taken by value so that it is copied into the coroutine frame and stays valid across
// the suspension.
QCoro::Task<> AppRuntime::finishHousekeepingPass(std::weak_ptr<AppRuntime *> guard, bool screenLocked) {
    std::shared_ptr<DiagnosticLogStore> log;
    // The log is held by its own shared pointer, since the runtime may go away while the health
    // figures are being read.
    if (const auto held = guard.lock(); held && *held && !(*held)->m_hasStopped) {
        log = (*held)->m_diagnosticLog;
    } else {
        co_return;
    }
    // The counters are read on the log's own thread: the main thread never waits on its queue.
    const auto health = co_await log->healthJob();
    // Looked up again because the runtime may have stopped or gone during the wait. Missing health
    // figures also end the pass here, before the upload, the permission check and the reminders.
    // Nothing below suspends this coroutine, so one lookup serves the rest.
    const auto held = guard.lock();
    AppRuntime *self = held ? *held : nullptr;
    if (!self || self->m_hasStopped || !health) {
        co_return;
    }
    DiagnosticFields metadata{
        {QStringLiteral("accountPresent"), text(self->m_subscription->account().has_value())},
        {QStringLiteral("accessibilityTrusted"), text(self->m_platform.accessibility->isProcessTrusted())},
        {QStringLiteral("onboardingCompleted"), text(self->m_preferences->onboardingCompleted())},
        {QStringLiteral("paused"), text(self->m_store->isPaused())},
        {QStringLiteral("glitchTipEnabled"), text(self->reporter().isEnabled())},
        {QStringLiteral("persistedEventCount"), QString::number(health->persistedEventCount)},
        {QStringLiteral("droppedEventCount"), QString::number(health->droppedEventCount)},
        {QStringLiteral("writeFailureCount"), QString::number(health->writeFailureCount)},
        {QStringLiteral("screenLocked"), text(screenLocked)},
    };
    // Later entries replace earlier ones of the same key.
    metadata.insert(self->m_coordinator->diagnosticState());
    metadata.insert(ProcessResourceUsage::current().metadata());
    log->record(DiagnosticLogLevel::info, QStringLiteral("diagnostics"), QStringLiteral("runtime.health"),
                std::nullopt, std::nullopt, std::nullopt, metadata);

    // Never under UI tests or a test host, nor from the simulated desktop (the demo) or a local
    // run against the local service; the pass neither waits for the upload nor keeps it.
    const bool realRun = self->m_platform.backend == platform::Backend::linuxDesktop && !self->m_localRun;
    if (realRun && DiagnosticLogUploader::uploadsFromProcess(self->m_arguments, processEnvironment())) {
        // The uploader is a parameter, not a capture: parameters live in the coroutine frame,
        // while captures would die with the temporary lambda at the end of this statement.
        // Dropping a QCoro task does not cancel it, so the upload goes on after the pass.
        [[maybe_unused]] const auto upload = [](QPointer<DiagnosticLogUploader> uploader) -> QCoro::Task<> {
            if (uploader) {
                co_await uploader->uploadIfDue();
            }
        }(self->m_logUploader.get());
    }
    self->recordPermissionsIfChanged(QStringLiteral("periodic"));
    // Needed although recordPermissionsIfChanged also syncs, because that happens only on a
    // change; reminders are synced on every pass that gets this far.
    self->syncReminders();
}

void AppRuntime::subscribeToActivation() {
    // Dropping the earlier connection first keeps repeated calls from handling one activation
    // several times.
    QObject::disconnect(m_foregroundObserver);
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Under a plain QCoreApplication, or with no application object, there is no state signal to
    // follow, and nothing is connected.
    if (!application) {
        return;
    }
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    // The application is the context object, so the connection can outlive the runtime; the guard
    // covers that case.
    m_foregroundObserver = QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                                            [guard](Qt::ApplicationState state) {
                                                if (state != Qt::ApplicationActive) {
                                                    return;
                                                }
                                                if (const auto held = guard.lock(); held && *held) {
                                                    (*held)->applicationActivated();
                                                }
                                            });
}

void AppRuntime::applicationActivated() {
    if (m_hasStopped) {
        return;
    }
    recordPermissionsIfChanged(QStringLiteral("app_activated"));
    [[maybe_unused]] const auto refreshing = refreshAfterActivation(m_guard);
}

// Copies the store pointer and the token out before awaiting, so the wait itself holds no
// reference to the runtime. If the runtime is already gone, the store is null and the token is a
// default one.
QCoro::Task<> AppRuntime::refreshAfterActivation(std::weak_ptr<AppRuntime *> guard) {
    QPointer<SubscriptionStore> store;
    CancellationToken token;
    if (const auto held = guard.lock(); held && *held) {
        store = (*held)->m_subscription.get();
        token = (*held)->m_accountRefreshes.token();
    }
    co_await refreshAccount(store, std::move(token));
}

} // namespace dz

namespace dz {

// Each registration adds its undo function to m_systemObservers. A second call without
// removeSystemObservers in between would record each event twice.
void AppRuntime::observeSystemEvents() {
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    const auto recorder = [guard](QString name) {
        return [guard, name = std::move(name)] {
            if (const auto held = guard.lock(); held && *held) {
                (*held)->recordSystemEvent(name);
            }
        };
    };
    const auto observeSignal = [this](QMetaObject::Connection connection) {
        m_systemObservers.push_back([connection] { QObject::disconnect(connection); });
    };
    // The undo function shares ownership of the workspace, so the observer can still be removed if
    // the platform has let go of it.
    const auto observeWorkspace = [this](Workspace::Notification notification, std::function<void()> handler) {
        const std::shared_ptr<Workspace> workspace = m_platform.workspace;
        const Workspace::ObserverToken token = workspace->addObserver(notification, std::move(handler));
        m_systemObservers.push_back([workspace, token] { workspace->removeObserver(token); });
    };
    WorkspaceSleepMonitor *sleep = m_platform.sleepMonitor.get();
    DisplaySleepMonitor *displays = m_platform.displaySleepMonitor.get();
    // Either sleep monitor may be absent; its events are then not observed, while the session
    // notifications still are.
    if (sleep) {
        observeSignal(QObject::connect(sleep, &WorkspaceSleepMonitor::willSleep, sleep,
                                       recorder(QStringLiteral("system.will_sleep"))));
        observeSignal(QObject::connect(sleep, &WorkspaceSleepMonitor::didWake, sleep,
                                       recorder(QStringLiteral("system.did_wake"))));
    }
    if (displays) {
        observeSignal(QObject::connect(displays, &DisplaySleepMonitor::screensDidSleep, displays,
                                       recorder(QStringLiteral("system.screens_did_sleep"))));
        observeSignal(QObject::connect(displays, &DisplaySleepMonitor::screensDidWake, displays,
                                       recorder(QStringLiteral("system.screens_did_wake"))));
    }
    observeWorkspace(Workspace::Notification::sessionDidResignActive, recorder(QStringLiteral("system.session_resigned")));
    observeWorkspace(Workspace::Notification::sessionDidBecomeActive, recorder(QStringLiteral("system.session_activated")));
}

void AppRuntime::removeSystemObservers() {
    for (const auto &remove : m_systemObservers) {
        remove();
    }
    // Clearing the list makes a repeated call harmless, as no undo function runs twice.
    m_systemObservers.clear();
}

void AppRuntime::recordSystemEvent(const QString &name) {
    if (m_hasStopped) {
        return;
    }
    record(name, DiagnosticFields{
                     {QStringLiteral("dictationActive"), text(m_transcription->status().isActive())},
                     {QStringLiteral("assistantState"), m_store->state().diagnosticName()},
                     {QStringLiteral("paused"), text(m_store->isPaused())},
                 });
    // These names must match the ones given to recorder in observeSystemEvents. Only wake and
    // session activation recheck permissions and retry the account; the other events are just
    // recorded. The name also serves as the trigger, so a change found after waking is logged with
    // trigger=system.did_wake.
    if (name == QLatin1String("system.did_wake") || name == QLatin1String("system.session_activated")) {
        recordPermissionsIfChanged(name);
        m_accountRetry->retryNow(name);
    }
}

QStringList AppRuntime::openWindowNames() const {
    QStringList names;
    // When ownWindowNames is set its answer replaces the onboarding check entirely, even if it
    // returns an empty list.
    if (ownWindowNames) {
        names = ownWindowNames();
    } else if (m_onboardingWindow && m_onboardingWindow->isOpen()) {
        names.append(QStringLiteral("onboarding"));
    }
    // Sorting makes the result independent of the order in which the names were supplied.
    names.sort();
    return names;
}

void AppRuntime::startUpdater() {
    // Without a feed the updater stays off and this starts nothing.
    m_updater->start();
}

} // namespace dz

namespace dz {

// Returns when the refresh ends or the wait limit passes, whichever is first. It does not tell the
// caller which, so the outcome has to be read from the store.
QCoro::Task<> AppRuntime::waitForAccountRefresh() {
    if (!m_subscription->refreshing()) {
        co_return;
    }
    // Resumed from the event loop: the store has recorded the refresh's end by then.
    OneShot<bool> ended;
    SubscriptionStore *store = m_subscription.get();
    // Nothing suspends between the check above and this connection, so an end signalled on this
    // thread cannot slip between them. The handler tests refreshing() because the signal reports a
    // change in either direction.
    const QMetaObject::Connection connection =
        QObject::connect(store, &SubscriptionStore::refreshingChanged, store, [ended, store]() mutable {
            if (!store->refreshing()) {
                ended.complete(true);
            }
        });
    CancellationSource timeout;
    // Both the handler and this timer hold copies of ended and complete the same wait. The timer
    // completes it only if the sleep ran its full length, not when it was cancelled.
    [[maybe_unused]] const auto timer = [](Clock &clock, OneShot<bool> ended, CancellationToken token) -> QCoro::Task<> {
        if (co_await clock.sleep(accountRefreshWaitLimit, token) == SleepResult::elapsed) {
            ended.complete(false);
        }
    }(m_clock, ended, timeout.token());
    co_await ended;
    // Once the wait is over, the sleeping timer is released early and the handler removed, so
    // neither lingers on the clock or the store.
    timeout.cancel();
    QObject::disconnect(connection);
}

} // namespace dz
