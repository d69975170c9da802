/*
 * Connects the update framework's callbacks to the state that the windows show and to the moment
 * an install may run. A downloaded update arrives as a stored install action; it runs at once, on
 * a later idle check or on the user's request, and each of these goes through runInstall(), which
 * awaits the preparation first. Reminders travel separately through the pending version. Without a
 * controller, which only the constructor creates, start() and the checks return early. Changes to
 * the versions and to the ability to check are announced with changed().
 */
#include "App/FrameworkAppUpdater.h"

#include <BuildInfo.h>

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QUrl>

namespace dz {

namespace {

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Aborts that are no failure: the framework found nothing, or the user or the installer ended it.
const QSet<qint64> &expectedAbortCodes() {
    // Compared only with errors of the framework's own domain; the same number from another domain
    // is still recorded.
    static const QSet<qint64> codes{1001, 4007, 4008};
    return codes;
}

// Problems with where the application is installed.
const QSet<qint64> &locationCodes() {
    static const QSet<qint64> codes{1003, 1005};
    return codes;
}

// The machine is offline: not connected, connection lost, timed out, no host, cannot connect,
// DNS failed, roaming off, data not allowed.
const QSet<qint64> &connectivityCodes() {
    static const QSet<qint64> codes{-1009, -1005, -1001, -1003, -1004, -1006, -1018, -1020};
    return codes;
}

// Written in UTC to the whole second, as in 2024-01-02T03:04:05Z; the format leaves the
// milliseconds out.
QString isoDate(WallTime date) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

// A refused feed or an absent framework leaves m_controller null, and that null is what the other
// methods test.
FrameworkAppUpdater::FrameworkAppUpdater(Dependencies dependencies)
    : m_diagnosticLog(std::move(dependencies.diagnosticLog)), m_activate(std::move(dependencies.activate)) {
    if (!isSecureFeed(dependencies.information.value(UpdateFramework::feedURLKey)) || !dependencies.framework) {
        return;
    }
    m_controller = dependencies.framework->makeStandardController(*this);
    // The callback holds the updater weakly, so a report that comes after its destruction changes
    // nothing.
    const QPointer<FrameworkAppUpdater> weak = this;
    m_canCheckObservation = m_controller->updater().observeCanCheckForUpdates([weak](bool canCheck) {
        if (weak && weak->m_canCheckForUpdates != canCheck) {
            weak->m_canCheckForUpdates = canCheck;
            Q_EMIT weak->changed();
        }
    });
}

FrameworkAppUpdater::~FrameworkAppUpdater() {
    // Cancelled first, so that a preparation still waiting finds its token cancelled when it
    // resumes and touches no member of the destroyed updater.
    m_lifetime.cancel();
    // The observation goes before the controller it observes.
    m_canCheckObservation.reset();
}

QVariantMap FrameworkAppUpdater::buildInformation() {
    QVariantMap information;
    // An empty feed leaves the key out; the lookup then gives an invalid variant, which
    // isSecureFeed() refuses by its type.
    if (const QString feed = QString::fromUtf8(build::updateFeedURL); !feed.isEmpty()) {
        information.insert(UpdateFramework::feedURLKey, feed);
    }
    return information;
}

bool FrameworkAppUpdater::isSecureFeed(const QVariant &value) {
    if (value.typeId() != QMetaType::QString) {
        return false;
    }
    const QString written = value.toString();
    const QUrl url(written, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    // The parser lowers the scheme's case; the rule compares it as it was written.
    return written.section(QLatin1Char(':'), 0, 0) == QLatin1String("https");
}

void FrameworkAppUpdater::start() {
    // The controller is tested first, so a call without one does not mark the updater as started.
    // With one, the mark is set before the attempt, and a failed start is not tried again by a
    // later call.
    if (!m_controller || std::exchange(m_started, true)) {
        return;
    }
    UpdateUpdater &updater = m_controller->updater();
    // Both settings are made before startUpdater(), so the updater starts with them in place.
    updater.setAutomaticallyChecksForUpdates(true);
    updater.setAutomaticallyDownloadsUpdates(true);
    const auto started = updater.startUpdater();
    if (!started) {
        record(DiagnosticLogLevel::error, QStringLiteral("updater.start_failed"),
               {{QStringLiteral("error"), started.error().localizedDescription}});
        return;
    }
    const auto lastCheck = updater.lastUpdateCheckDate();
    record(DiagnosticLogLevel::info, QStringLiteral("updater.started"),
           {{QStringLiteral("automaticChecks"), text(updater.automaticallyChecksForUpdates())},
            {QStringLiteral("automaticDownloads"), text(updater.automaticallyDownloadsUpdates())},
            {QStringLiteral("lastCheck"), lastCheck ? isoDate(*lastCheck) : QStringLiteral("never")}});
}

void FrameworkAppUpdater::checkForUpdates(const QString &source) {
    if (!m_controller) {
        return;
    }
    record(DiagnosticLogLevel::info, QStringLiteral("check.requested"),
           {{QStringLiteral("source"), source},
            {QStringLiteral("pendingVersion"), m_pendingVersion.value_or(QStringLiteral("none"))}});
    if (m_activate) {
        m_activate();
    }
    m_controller->checkForUpdates();
}

// A stored install action takes precedence over a new check. canRestart() is not asked here, since
// the user requested the install; only the automatic path asks it.
void FrameworkAppUpdater::update(const QString &source) {
    if (m_installDownloaded) {
        record(DiagnosticLogLevel::info, QStringLiteral("install.requested"),
               {{QStringLiteral("source"), source},
                {QStringLiteral("version"), m_downloadedVersion.value_or(QStringLiteral("none"))}});
        // The action stays stored: should the install not end the process, it can run again.
        runInstall(m_installDownloaded);
        return;
    }
    checkForUpdates(source);
}

void FrameworkAppUpdater::installDownloadedIfIdle() {
    if (!m_installDownloaded || !canRestart()) {
        return;
    }
    // Taken out of storage before it runs, so repeated idle checks cannot start the same install
    // twice. m_downloadedVersion keeps its value.
    std::function<void()> action = std::exchange(m_installDownloaded, nullptr);
    record(DiagnosticLogLevel::info, QStringLiteral("install.automatic"),
           {{QStringLiteral("version"), m_downloadedVersion.value_or(QStringLiteral("none"))}});
    runInstall(std::move(action));
}

void FrameworkAppUpdater::runInstall(std::function<void()> action) {
    if (!prepareForInstall) {
        action();
        return;
    }
    // Stored before the test for a running preparation: a second request during the wait replaces
    // the first action and shares its preparation, so one install follows, the latest.
    m_installAfterPreparing = std::move(action);
    if (m_preparing) {
        return;
    }
    // Set before the call because the coroutine runs at once up to its first real wait. A
    // preparation that finishes without waiting clears the flag inside the call; setting it
    // afterwards would leave it true for good and block later installs.
    m_preparing = true;
    // Dropping the task does not stop the coroutine; it goes on by itself once the preparation
    // ends.
    [[maybe_unused]] const auto preparing = prepareThenInstall();
}

QCoro::Task<> FrameworkAppUpdater::prepareThenInstall() {
    // The token lives in the coroutine's own frame, so it can be read after the wait even when the
    // updater is gone. No member may be used before that test.
    const CancellationToken alive = m_lifetime.token();
    co_await prepareForInstall();
    if (alive.isCancelled()) {
        co_return;
    }
    m_preparing = false;
    // The flag and the slot are both cleared before the action runs, so an install requested from
    // within it, or after it returns, begins a new preparation.
    std::function<void()> action = std::exchange(m_installAfterPreparing, nullptr);
    if (action) {
        action();
    }
}

void FrameworkAppUpdater::updaterDidAbort(const UpdateFrameworkError &error) { recordAbort(error); }

bool FrameworkAppUpdater::updaterWillInstallUpdateOnQuit(const UpdateItem &item,
                                                         std::function<void()> immediateInstallation) {
    // The version and the action are stored before anything is announced, because listeners and
    // installDownloadedIfIdle() read them. The download is logged before the install attempt,
    // which keeps the two entries in order.
    m_downloadedVersion = item.displayVersionString;
    m_installDownloaded = std::move(immediateInstallation);
    Q_EMIT changed();
    record(DiagnosticLogLevel::info, QStringLiteral("update.downloaded"),
           {{QStringLiteral("version"), item.displayVersionString}, {QStringLiteral("build"), item.versionString}});
    installDownloadedIfIdle();
    return true;
}

bool FrameworkAppUpdater::shouldHandleShowingScheduledUpdate(const UpdateItem &, bool immediateFocus) {
    // The focus flag alone decides; the update itself plays no part.
    return immediateFocus;
}

void FrameworkAppUpdater::willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem &item,
                                                  const UpdateUserState &state) {
    // An update that the framework shows itself needs no reminder; otherwise its version becomes
    // the pending one.
    if (handleShowingUpdate) {
        return;
    }
    setPendingVersion(item.displayVersionString);
    record(DiagnosticLogLevel::info, QStringLiteral("reminder.shown"),
           {{QStringLiteral("version"), item.displayVersionString},
            {QStringLiteral("build"), item.versionString},
            {QStringLiteral("stage"), QString::number(static_cast<int>(state.stage))}});
}

// The user's attention and the end of the session both clear the reminder; whichever comes second
// finds it empty and emits nothing.
void FrameworkAppUpdater::didReceiveUserAttention(const UpdateItem &) { setPendingVersion(std::nullopt); }

void FrameworkAppUpdater::willFinishUpdateSession() { setPendingVersion(std::nullopt); }

void FrameworkAppUpdater::setPendingVersion(std::optional<QString> version) {
    if (m_pendingVersion == version) {
        return;
    }
    m_pendingVersion = std::move(version);
    Q_EMIT changed();
}

void FrameworkAppUpdater::recordAbort(const UpdateFrameworkError &error) {
    // Expected and location codes are matched against the outermost error only, while a
    // connectivity code counts anywhere in the chain.
    const bool frameworkDomain = error.domain == UpdateFramework::errorDomain;
    if (frameworkDomain && expectedAbortCodes().contains(error.code)) {
        return;
    }
    QStringList chain;
    bool offline = false;
    // An error is never its own underlying error, but a framework could chain one in a loop:
    // the walk ends at the first error it already passed.
    QList<const UpdateFrameworkError *> seen;
    // Builds the chain from the outermost error inwards. A framework error with code 5 over a URL
    // error with code -1009 is logged as the two domain:code pairs joined by " < ", and the inner
    // one sets offline.
    for (const UpdateFrameworkError *link = &error; link && !seen.contains(link); link = link->underlying.get()) {
        seen.append(link);
        chain.append(link->domain + QLatin1Char(':') + QString::number(link->code));
        if (link->domain == UpdateFramework::urlErrorDomain && connectivityCodes().contains(link->code)) {
            offline = true;
        }
    }
    // Offline machines and location problems are logged as info, so only the remaining aborts
    // appear as errors.
    const bool quiet = offline || (frameworkDomain && locationCodes().contains(error.code));
    record(quiet ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, QStringLiteral("update.aborted"),
           {{QStringLiteral("errors"), chain.join(QStringLiteral(" < "))}, {QStringLiteral("offline"), text(offline)}},
           error.localizedDescription);
}

void FrameworkAppUpdater::record(DiagnosticLogLevel level, const QString &name, DiagnosticFields metadata,
                                 std::optional<QString> message) const {
    // Without a log the entry is dropped, and callers need no test of their own.
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystem, name, message, std::nullopt, std::nullopt,
                                LazyDiagnosticFields(std::move(metadata)));
    }
}

} // namespace dz
