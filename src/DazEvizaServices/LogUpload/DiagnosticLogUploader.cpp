/*
 * Decides when the diagnostic logs are due for upload and keeps runs from overlapping.
 * uploadIfDue() reads the stored dates, lets reportOverdue() warn, applies the due rules, stamps
 * the attempt and starts upload() as a shared task that later callers join. The success date is
 * written only after an uploaded outcome, and both dates steer the next call. Cancelling the
 * lifetime token bars new runs and tells resumed code to leave the members alone.
 */
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"

#include "DazEvizaDiagnostics/DiagnosticLogConfiguration.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/NetworkPathMonitor.h"

#include <QDir>

namespace dz {

using namespace std::chrono;

namespace {

const QString diagnosticsSubsystem = QStringLiteral("diagnostics");

std::optional<WallTime> storedDate(const UserDefaults &defaults, const QString &key) {
    const auto value = defaults.object(key);
    if (!value || value->type() != DefaultsValue::Type::date) {
        return std::nullopt;
    }
    return value->toDate();
}

// Whole hours from `from` to `to`, truncated toward zero; "never" without `from`.
QString wholeHours(const std::optional<WallTime> &from, WallTime to) {
    if (!from) {
        return QStringLiteral("never");
    }
    return QString::number(duration_cast<hours>(to - *from).count());
}

} // namespace

QString DiagnosticLogUploader::Outcome::diagnosticName() const {
    switch (m_kind) {
    case Kind::uploaded:
        return QStringLiteral("uploaded(files: %1, bytes: %2)").arg(m_files).arg(m_bytes);
    case Kind::notDue:
        return QStringLiteral("notDue");
    case Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The transport and clock are kept as references and the network path as a plain pointer, so they
// must outlive the uploader.
DiagnosticLogUploader::DiagnosticLogUploader(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_store(std::move(dependencies.store)),
      m_baseURL(std::move(dependencies.baseURL)),
      m_credentials(std::move(dependencies.credentials)),
      m_transport(dependencies.transport),
      m_defaults(std::move(dependencies.defaults)),
      m_clock(dependencies.clock),
      m_correlate(std::move(dependencies.correlate)),
      m_networkPath(dependencies.networkPath),
      m_minimumInterval(dependencies.minimumInterval),
      m_includes(std::move(dependencies.includes)),
      m_temporaryDirectory(dependencies.temporaryDirectory.isEmpty() ? QDir::tempPath()
                                                                     : std::move(dependencies.temporaryDirectory)),
      m_maximumUploadBytes(dependencies.maximumUploadBytes),
      m_executor(std::make_unique<SerialExecutor>(QStringLiteral("dz.logUpload"))) {
    Q_ASSERT(m_store && m_defaults);
}

DiagnosticLogUploader::~DiagnosticLogUploader() {
    // The lifetime goes first, so a waiter that resumes because the run is cancelled already finds
    // its token cancelled.
    m_lifetime.cancel();
    m_running.cancel();
}

void DiagnosticLogUploader::cancel() {
    m_lifetime.cancel();
    m_running.cancel();
}

bool DiagnosticLogUploader::uploadsFromProcess(const QStringList &arguments, const QMap<QString, QString> &environment) {
    // The same rule the log and the error reporter apply to tell a test run.
    return !DiagnosticLogConfiguration::isTestRun(environment, arguments);
}

// Flooring keeps times before 1970 in their own day: one hour before the epoch is day -1, where
// truncation would give 0.
qint64 DiagnosticLogUploader::utcDayNumber(WallTime time) {
    return duration_cast<days>(floor<days>(time).time_since_epoch()).count();
}

bool DiagnosticLogUploader::includes(const QString &path) const { return !m_includes || m_includes(path); }

bool DiagnosticLogUploader::pathIsExpensive() const { return m_networkPath && m_networkPath->isExpensive(); }

QCoro::Task<DiagnosticLogUploader::Outcome> DiagnosticLogUploader::uploadIfDue() {
    if (m_lifetime.isCancelled()) {
        co_return Outcome::notDue();
    }
    // m_running is valid only from the start of a run until its starter empties it below, so a
    // valid one is joined.
    if (m_running.isValid()) {
        auto shared = m_running.result();
        co_return co_await shared;
    }
    // From here to the start of the run nothing suspends, so two calls never both start one.
    const WallTime now = m_clock.wallTime();
    std::optional<WallTime> lastSuccess = storedDate(*m_defaults, lastSucceededAtKey());
    const std::optional<WallTime> lastAttempt = storedDate(*m_defaults, lastAttemptedAtKey());
    // With 86400 seconds of tolerance, a success dated 25 hours ahead is dropped and one 23 hours
    // ahead is kept.
    if (lastSuccess && *lastSuccess - now >= futureSuccessTolerance) {
        // A clock once set far ahead must not hold uploads and warnings off until it is reached.
        lastSuccess.reset();
    }

    // Comes before the due checks, so the warning can go out even when this call answers notDue.
    reportOverdue(now, lastSuccess, lastAttempt);

    const std::optional<WallTime> lastProblem = m_store->lastProblemAt();
    const bool problemPending = lastProblem && (!lastSuccess || *lastProblem > *lastSuccess);
    if (lastSuccess) {
        bool recent = false;
        if (m_minimumInterval) {
            const auto interval = duration_cast<Duration>(duration<double>(*m_minimumInterval));
            // A success ahead of the clock is not recent here, so with an interval a clock set
            // back makes a run due.
            recent = now >= *lastSuccess && now - *lastSuccess < interval;
        } else {
            // Calendar days count, not elapsed time: after a success at 23:50 UTC, a call at 00:10
            // is due again.
            recent = utcDayNumber(*lastSuccess) >= utcDayNumber(now);
        }
        if (recent && !problemPending) {
            co_return Outcome::notDue();
        }
    }
    // An attempt newer than the last success did not succeed. Tried at 10:00, a call at 10:40 is
    // 2400 seconds later, under 3600, and answers notDue even with a problem pending. A successful
    // run stores the same time under both keys, so it does not trigger this hold-off.
    if (lastAttempt && (!lastSuccess || *lastAttempt > *lastSuccess) && now >= *lastAttempt &&
        now - *lastAttempt < holdOff) {
        co_return Outcome::notDue();
    }

    // Stored before the run starts, so a run that is cut short still counts as an attempt.
    m_defaults->set(lastAttemptedAtKey(), DefaultsValue(now));
    const CancellationToken alive = m_lifetime.token();
    m_running = SharedTask<Outcome>::start([this, alive](CancellationToken) -> QCoro::Task<Outcome> {
        if (alive.isCancelled()) {
            // The inner lambda captures nothing because its closure ends with this statement while
            // the returned task lives on.
            return []() -> QCoro::Task<Outcome> { co_return Outcome::failed(); }();
        }
        return upload();
    });
    auto waiter = m_running.result();
    const Outcome outcome = co_await waiter;
    // The uploader may be gone by now, so only the locals `alive` and `outcome` are used on this
    // path.
    if (alive.isCancelled()) {
        co_return outcome;
    }
    m_running = SharedTask<Outcome>();
    if (outcome.kind() == Outcome::Kind::uploaded) {
        // Stores the time the run began, not when it ended: a problem logged during the run is
        // then newer than the success and makes another upload due.
        m_defaults->set(lastSucceededAtKey(), DefaultsValue(now));
    }
    co_return outcome;
}

QCoro::Task<> DiagnosticLogUploader::flush() {
    co_await m_executor->run([] {});
}

void DiagnosticLogUploader::reportOverdue(WallTime now, std::optional<WallTime> lastSuccess,
                                          std::optional<WallTime> lastAttempt) {
    if (!storedDate(*m_defaults, firstAttemptedAtKey())) {
        m_defaults->set(firstAttemptedAtKey(), DefaultsValue(now));
    }
    // Without a success, the 48 hours count from the first recorded attempt, so a first call does
    // not warn at once.
    const std::optional<WallTime> reference =
        lastSuccess ? lastSuccess : storedDate(*m_defaults, firstAttemptedAtKey());
    if (!reference || now - *reference < overdueAfter) {
        return;
    }
    if (const auto reported = storedDate(*m_defaults, overdueReportedAtKey());
        reported && now - *reported < overdueRepeat) {
        return;
    }
    // Stamped before the job is queued, so another call cannot queue a second warning while this
    // one waits.
    m_defaults->set(overdueReportedAtKey(), DefaultsValue(now));

    // Counting the pending files lists the log folder: not on the main thread.
    m_executor->post([store = m_store, includesFile = m_includes, sinceSuccess = wholeHours(lastSuccess, now),
                      sinceAttempt = wholeHours(lastAttempt, now), alive = m_lifetime.token()] {
        if (alive.isCancelled()) {
            return;
        }
        qsizetype pending = 0;
        for (const QString &path : store->pendingUploadURLs()) {
            if (!includesFile || includesFile(path)) {
                ++pending;
            }
        }
        store->record(DiagnosticLogLevel::warning, diagnosticsSubsystem, QStringLiteral("upload.overdue"),
                      std::nullopt, std::nullopt, std::nullopt, [&] {
                          return DiagnosticFields{{QStringLiteral("hoursSinceSuccess"), sinceSuccess},
                                                  {QStringLiteral("hoursSinceAttempt"), sinceAttempt},
                                                  {QStringLiteral("pendingFileCount"), QString::number(pending)}};
                      });
    });
}

} // namespace dz
