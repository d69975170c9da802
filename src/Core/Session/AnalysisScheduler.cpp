/*
 * Carries a check from the typing debounce to an answer. The request() coroutine tries the
 * cheapest source first: the cache, then the back-off's refusal, then a running transport with the
 * same key, and last a new one. Callers that share a transport meet in m_inFlightRequests;
 * runTransport() does the call and feeds the back-off, while each waiter resumes in request() by
 * itself, and the first one back removes the entry and fills the cache. That map has no lock and
 * is changed between suspension points, so the code depends on staying on one thread and on
 * looking entries up afresh after a wait.
 */
#include "Core/Session/AnalysisScheduler.h"

#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

#include <QPointer>

#include <charconv>

namespace dz {

using namespace std::chrono;

// Widens the error: each alternative of the clients' variant is also one of AnalysisError, so
// returning the bare value converts it. A new client error that AnalysisError does not list stops
// the build here.
AnalysisError analysisError(const CorrectionClientError &error) {
    return std::visit([](const auto &value) -> AnalysisError { return value; }, error);
}

// The back-off's refusal is the one alternative that the clients' variant lacks, so it is named
// here. Any other value is wrapped in CorrectionClientError, which picks the overload for that
// type instead of calling this one again.
QString errorTypeName(const AnalysisError &error) {
    return std::visit(
        [](const auto &value) -> QString {
            // Has to be `if constexpr`: the branch not taken is dropped for each type, so the
            // refusal is never put into a CorrectionClientError.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, AIRequestSuppressedError>) {
                return QStringLiteral("dz::AIRequestSuppressedError");
            } else {
                return errorTypeName(CorrectionClientError(value));
            }
        },
        error);
}

QString errorDescription(const AnalysisError &error) {
    return std::visit(
        [](const auto &value) -> QString {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, AIRequestSuppressedError>) {
                return AIRequestSuppressedError::localizedDescription();
            } else {
                return errorDescription(CorrectionClientError(value));
            }
        },
        error);
}

// Splits the alternatives as errorTypeName() does, so a new error that is not a client error needs
// its own branch in all three functions.
ReportedError reportedError(const AnalysisError &error) {
    return std::visit(
        [](const auto &value) -> ReportedError {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, AIRequestSuppressedError>) {
                return reportedError(value);
            } else {
                return reportedError(CorrectionClientError(value));
            }
        },
        error);
}

namespace {

// Upper case, as the service and the other records write request ids.
QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The cast truncates towards zero: 1.9 ms is written as "1".
QString wholeMilliseconds(Duration elapsed) { return QString::number(duration_cast<milliseconds>(elapsed).count()); }

// The description goes in only as a hash, so equal failures can be matched without its text
// standing in the record.
DiagnosticFields failureFields(const CorrectionClientError &error, const QUuid &transportID, const QString &durationMs) {
    return {{QStringLiteral("transportRequestID"), uuidText(transportID)},
            {QStringLiteral("errorType"), errorTypeName(error)},
            {QStringLiteral("errorDescriptionHash"), sha256(errorDescription(error))},
            {QStringLiteral("durationMs"), durationMs}};
}

} // namespace

// Transport, configuration, cache and clock are kept as references and must outlive the scheduler;
// only the log is shared.
AnalysisScheduler::AnalysisScheduler(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_transport(dependencies.transport), m_configuration(dependencies.configuration),
      m_cache(dependencies.cache), m_diagnosticLog(std::move(dependencies.diagnosticLog)),
      m_clock(dependencies.clock) {}

AnalysisScheduler::~AnalysisScheduler() {
    // Waiters and transport bodies see the lifetime token first and touch nothing of ours.
    m_lifetime.cancel();
    // Also reaches an action that is already running, since it was given the same token.
    if (m_activeTypingTask) {
        m_activeTypingTask->cancel();
    }
    // The map is emptied before any task is cancelled, so code that runs inside cancel() finds no
    // entry to join or remove. The clear() is needed because a moved-from map has no guaranteed
    // content.
    auto running = std::move(m_inFlightRequests);
    m_inFlightRequests.clear();
    for (auto &[key, entry] : running) {
        entry.task.cancel();
    }
}

// Uses the shortest digits that read back as the same double, whatever the locale. 600 ms gives
// "0.6 seconds"; 2 s gives "2", which becomes "2.0 seconds". Text with an exponent is left as it
// is, because ".0" after it would not be a number.
QString AnalysisScheduler::delayText(Duration delay) {
    const double seconds = duration<double>(delay).count();
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text + QStringLiteral(" seconds");
}

// Without a log the metadata callable is never run, so it must not do work that the scheduler
// relies on.
void AnalysisScheduler::record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &requestID,
                               const LazyDiagnosticFields &metadata) const {
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystem, name, std::nullopt, std::nullopt, requestID, metadata);
    }
}

// `since` must be an earlier reading of the same continuous clock; a wall time would give a
// meaningless difference.
QString AnalysisScheduler::elapsedMs(Duration since) const { return wholeMilliseconds(m_clock.continuous() - since); }

DiagnosticFields AnalysisScheduler::diagnosticMetadata() const {
    return {{QStringLiteral("inFlightRequestCount"), QString::number(m_inFlightRequests.size())}};
}

DiagnosticFields AnalysisScheduler::cacheMetadata() const {
    return {{QStringLiteral("cacheEntryCount"), QString::number(m_cache.count())},
            {QStringLiteral("cacheHitCount"), QString::number(m_cache.hitCount())},
            {QStringLiteral("cacheMissCount"), QString::number(m_cache.missCount())},
            {QStringLiteral("cacheEvictionCount"), QString::number(m_cache.evictionCount())}};
}

// MARK: debounce

void AnalysisScheduler::scheduleActiveTyping(Duration after, std::optional<QUuid> checkTicket, TypingAction action) {
    if (m_activeTypingTask) {
        m_activeTypingTask->cancel();
    }
    // Taken before the sleep, so "waitedMs" shows the real wait beside the planned "delay"; a
    // superseded debounce usually shows less than its delay.
    const Duration startedAt = m_clock.continuous();
    const QString ticket =
        checkTicket ? uuidText(*checkTicket) : QStringLiteral("none");
    CancellationSource typing;
    // Stored before the coroutine is called, because a QCoro task runs at once up to its first
    // suspension. Nothing clears the source when the action ends: it stands for the last scheduled
    // check, whether waiting, running or done, until it is replaced or cancelled.
    m_activeTypingTask = typing;
    // Detached: the task holds the log, the clock and the action, never the scheduler.
    [[maybe_unused]] auto task =
        runTyping(m_diagnosticLog, m_clock, after, ticket, startedAt, std::move(action), typing.token());
}

void AnalysisScheduler::cancelActiveTyping() {
    if (m_activeTypingTask) {
        m_activeTypingTask->cancel();
        m_activeTypingTask.reset();
    }
}

// Static, with its arguments held by value in the coroutine frame, since the caller returns while
// this sleeps. The clock alone is a reference and has to live until the coroutine ends.
QCoro::Task<> AnalysisScheduler::runTyping(std::shared_ptr<DiagnosticLogStore> log, Clock &clock, Duration delay,
                                           QString ticket, Duration startedAt, TypingAction action,
                                           CancellationToken token) {
    // A cancelled sleep is not an error here: the token decides below.
    [[maybe_unused]] const SleepResult slept = co_await clock.sleep(delay, token);
    const auto fields = [&] {
        return DiagnosticFields{{QStringLiteral("delay"), delayText(delay)},
                                {QStringLiteral("checkTicket"), ticket},
                                {QStringLiteral("waitedMs"), wholeMilliseconds(clock.continuous() - startedAt)}};
    };
    // Decides by the token and not by the sleep's result, so a cancel that arrives just as the
    // sleep runs out still stops the action.
    if (token.isCancelled()) {
        if (log) {
            log->record(DiagnosticLogLevel::debug, subsystem, QStringLiteral("debounce.superseded"), std::nullopt,
                        std::nullopt, std::nullopt, fields);
        }
        co_return;
    }
    if (log) {
        log->record(DiagnosticLogLevel::debug, subsystem, QStringLiteral("debounce.fired"), std::nullopt, std::nullopt,
                    std::nullopt, fields);
    }
    // The action stays in this frame until the wait is over. That matters when it is a coroutine
    // lambda: its captures live in the lambda object, not in its own frame.
    auto running = action(token);
    co_await std::move(running);
}

// MARK: one check

std::optional<CachedCorrectionResult> AnalysisScheduler::cachedResult(const CorrectionCacheKey &key,
                                                                      const QString &source) {
    // The lookup comes before the record, so the counters in "cache.hit" are read after it.
    auto result = m_cache.value(key);
    recordCacheLookup(result.has_value(), key.segmentHash(), source);
    return result;
}

// A miss leaves no record of its own; it can be seen only through the miss count that other cache
// records carry.
void AnalysisScheduler::recordCacheLookup(bool hit, const QString &segmentHash, const QString &source) {
    if (!hit) {
        return;
    }
    record(DiagnosticLogLevel::debug, QStringLiteral("cache.hit"), std::nullopt, [&] {
        DiagnosticFields fields = cacheMetadata();
        fields.insert(QStringLiteral("targetHash"), segmentHash);
        fields.insert(QStringLiteral("source"), source);
        return fields;
    });
}

QCoro::Task<AnalysisResult> AnalysisScheduler::request(CorrectionRequest request, CorrectionCacheKey cacheKey,
                                                       CancellationToken token) {
    // Copied into the frame because `this` may be gone after the wait; the copy can still be
    // asked.
    const CancellationToken alive = m_lifetime.token();
    const Duration startedAt = m_clock.continuous();

    // Comes before the back-off check, so a known answer is given even while new requests are
    // refused.
    if (const auto cached = cachedResult(cacheKey, requestSource)) {
        record(DiagnosticLogLevel::info, QStringLiteral("ai.cache_hit"), request.requestId, [&] {
            return DiagnosticFields{{QStringLiteral("correctionCount"), QString::number(cached->corrections.size())},
                                    {QStringLiteral("targetHash"), request.snapshotHash}};
        });
        // Rebuilt around this caller's ids, as the cache keeps only the corrected text and the
        // corrections.
        CorrectionResponse response;
        response.requestId = request.requestId;
        response.model = QStringLiteral("cache");
        response.snapshotHash = request.snapshotHash;
        response.corrections = cached->corrections;
        response.correctedText = cached->correctedText;
        response.latencyMs = 0;
        co_return response;
    }

    // Refused before any join: a back-off is not waited out beside an identical transport.
    if (auto suppressed = m_configuration.requestSuppression(m_clock.wallTime())) {
        co_return tl::unexpected(AnalysisError(*suppressed));
    }

    // Made afresh for each wait. If two calls carried the same request id and that were used
    // instead, the set would hold one member for both, and the first to leave would cancel the
    // transport under the other.
    const QUuid waiterID = QUuid::createUuid();
    QUuid transportID;
    SharedTask<TransportResult> task;
    // Nothing is awaited between this lookup and the insert below, so two identical checks cannot
    // both find the key free.
    if (auto running = m_inFlightRequests.find(cacheKey); running != m_inFlightRequests.end()) {
        running->second.waiters.waiterIDs.insert(waiterID);
        transportID = running->second.waiters.requestID;
        task = running->second.task;
        // Counts this caller too: the first one to join an existing transport records 2.
        const qsizetype waiterCount = running->second.waiters.waiterIDs.size();
        record(DiagnosticLogLevel::info, QStringLiteral("ai.request_coalesced"), request.requestId, [&] {
            return DiagnosticFields{{QStringLiteral("transportRequestID"), uuidText(transportID)},
                                    {QStringLiteral("waiterCount"), QString::number(waiterCount)},
                                    {QStringLiteral("targetHash"), request.snapshotHash}};
        });
    } else {
        const AIConfiguration configuration = m_configuration.configuration();
        // Read when the transport starts and compared when it fails, so a failure from before a
        // generation change does not pause checks after it.
        const qint64 generation = m_configuration.requestGeneration();
        const bool socketFirst = request.depth != CorrectionDepth::thorough && m_transport.hasSocket();
        transportID = QUuid::createUuid();
        task = SharedTask<TransportResult>::start(
            [this, request, configuration, socketFirst, generation](CancellationToken transportToken) {
                return runTransport(request, configuration, socketFirst, generation, std::move(transportToken));
            });
        // The transport id is stored with the task so that a waiter can later tell its own entry
        // from a newer one under the same key.
        m_inFlightRequests.insert_or_assign(cacheKey,
                                            InFlightAIRequest{task, InFlightRequestWaiters{transportID, {waiterID}}});
        record(DiagnosticLogLevel::info, QStringLiteral("ai.transport_started"), request.requestId, [&] {
            return DiagnosticFields{{QStringLiteral("transportRequestID"), uuidText(transportID)},
                                    {QStringLiteral("targetHash"), request.snapshotHash}};
        });
    }

    // The handler may run on any thread, inside cancel(): it only queues the leave.
    const QPointer<AnalysisScheduler> self(this);
    auto guard = token.onCancel([self, waiterID, transportID, cacheKey] {
        if (!self) {
            return;
        }
        // Passes ids and the key, not an iterator, since the entry may be gone or replaced by the
        // time the queued call runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self, waiterID, transportID, cacheKey] {
                if (self) {
                    self->cancelWaiter(waiterID, transportID, cacheKey);
                }
            },
            Qt::QueuedConnection);
    });
    TransportResult result = co_await task.result();
    guard.reset();
    // Must come before any member is used: the destructor cancels this token, and from then on
    // only the frame's own values may be touched.
    if (alive.isCancelled()) {
        co_return tl::unexpected(AnalysisError(Cancelled{}));
    }

    if (!result) {
        const CorrectionClientError &error = result.error();
        const bool cancelled = std::holds_alternative<Cancelled>(error);
        const auto *api = std::get_if<CorrectionAPIError>(&error);
        // Cancellation and throttling are expected ends and are logged as info; other failures are
        // errors.
        const DiagnosticLogLevel level = cancelled || (api && api->isThrottled()) ? DiagnosticLogLevel::info
                                                                                   : DiagnosticLogLevel::error;
        record(level, cancelled ? QStringLiteral("ai.waiter_cancelled") : QStringLiteral("ai.transport_failed"),
               request.requestId, [&] { return failureFields(error, transportID, elapsedMs(startedAt)); });
        // Each waiter gets here, but only the first finds the entry. Say A and B share transport
        // 1: A resumes and erases it, then C starts transport 2 under the same key. B now finds id
        // 2 instead of 1 and leaves C's entry alone.
        if (auto entry = m_inFlightRequests.find(cacheKey);
            entry != m_inFlightRequests.end() && entry->second.waiters.requestID == transportID) {
            m_inFlightRequests.erase(entry);
        }
        co_return tl::unexpected(analysisError(error));
    }

    // The transport succeeded, but this caller had already left. The leave is done here directly,
    // since the queued one may not have run; if that runs later it finds no matching entry or no
    // such waiter and changes nothing. When nobody else waits, the answer is dropped uncached.
    if (token.isCancelled()) {
        cancelWaiter(waiterID, transportID, cacheKey);
        co_return tl::unexpected(AnalysisError(Cancelled{}));
    }
    CorrectionResponse response = std::move(*result);
    // The first waiter to resume stores the answer; for the others the entry is gone, so it is
    // inserted once per transport. After cancelAll() no entry matches and nothing is cached.
    if (auto entry = m_inFlightRequests.find(cacheKey);
        entry != m_inFlightRequests.end() && entry->second.waiters.requestID == transportID) {
        m_inFlightRequests.erase(entry);
        // The difference gives what this insert alone pushed out: 7 before and 9 after means 2,
        // and the record's name changes with it.
        const qint64 evictionsBefore = m_cache.evictionCount();
        m_cache.insert(CachedCorrectionResult{response.correctedText, response.corrections}, cacheKey);
        const qint64 evicted = m_cache.evictionCount() - evictionsBefore;
        record(DiagnosticLogLevel::debug,
               evicted > 0 ? QStringLiteral("cache.inserted_with_eviction") : QStringLiteral("cache.inserted"),
               request.requestId, [&] {
                   DiagnosticFields fields = cacheMetadata();
                   fields.insert(QStringLiteral("targetHash"), request.snapshotHash);
                   fields.insert(QStringLiteral("correctionCount"), QString::number(response.corrections.size()));
                   fields.insert(QStringLiteral("evictedCount"), QString::number(evicted));
                   return fields;
               });
    }
    const WallTime now = m_clock.wallTime();
    m_configuration.modifyRequestBackoff([now](AIRequestBackoff &backoff) { backoff.recordSuccess(now); });
    record(DiagnosticLogLevel::info, QStringLiteral("ai.response_received"), request.requestId, [&] {
        return DiagnosticFields{{QStringLiteral("transportRequestID"), uuidText(transportID)},
                                {QStringLiteral("correctionCount"), QString::number(response.corrections.size())},
                                {QStringLiteral("latencyMs"), QString::number(response.latencyMs)},
                                {QStringLiteral("durationMs"), elapsedMs(startedAt)}};
    });
    // A shared answer may come from another caller's request, so the ids are set to this caller's
    // before it is returned.
    response.requestId = request.requestId;
    response.snapshotHash = request.snapshotHash;
    co_return response;
}

QCoro::Task<AnalysisScheduler::TransportResult>
AnalysisScheduler::runTransport(CorrectionRequest request, AIConfiguration configuration, bool socketFirst,
                                qint64 generation, CancellationToken token) {
    // Taken before the wait for the same reason as in request(): afterwards the configuration may
    // be reached only if this token is still live.
    const CancellationToken alive = m_lifetime.token();
    const double timeoutSeconds = double(configuration.requestTimeoutSeconds);
    auto call = socketFirst ? m_transport.fastCorrections(request, timeoutSeconds, token)
                            : m_transport.corrections(request, timeoutSeconds, token);
    TransportResult result = co_await std::move(call);
    if (alive.isCancelled()) {
        co_return result;
    }
    // A transport somebody cancelled (its waiters left, or cancelAll) no longer speaks for the
    // service: whatever it ends with is not a reason to pause checks.
    if (!result && !token.isCancelled() && m_configuration.requestGeneration() == generation) {
        // Done here and not in request() because this runs once however many callers wait: three
        // waiters on one failed transport add one failure, not three.
        recordTransportFailure(result.error(), request.requestId);
    }
    co_return result;
}

// Returns without effect for errors that are not the API's, and for API errors without a transient
// status, so those never delay the next check.
void AnalysisScheduler::recordTransportFailure(const CorrectionClientError &error, const QUuid &requestID) {
    const auto *api = std::get_if<CorrectionAPIError>(&error);
    if (!api) {
        return;
    }
    const auto status = api->transientHTTPStatusCode();
    if (!status) {
        return;
    }
    const WallTime now = m_clock.wallTime();
    const std::optional<WallTime> providerRetryAfter = api->retryAfter();
    // Only a starting value; the callback below replaces it with the time the back-off chose,
    // which the record then shows.
    WallTime retryAfter = now;
    m_configuration.modifyRequestBackoff([&](AIRequestBackoff &backoff) {
        retryAfter = backoff.recordTransientFailure(now, providerRetryAfter);
    });
    // Read after the change, so the count includes this failure.
    const qint64 failures = m_configuration.requestBackoff().consecutiveFailures;
    record(DiagnosticLogLevel::warning, QStringLiteral("ai.backoff_started"), requestID, [&] {
        return DiagnosticFields{{QStringLiteral("statusCode"), QString::number(*status)},
                                {QStringLiteral("consecutiveFailures"), QString::number(failures)},
                                {QStringLiteral("retryAfter"), isoDateText(retryAfter)}};
    });
}

// MARK: leaving

void AnalysisScheduler::cancelWaiter(const QUuid &waiterID, const QUuid &requestID,
                                     const CorrectionCacheKey &cacheKey) {
    const auto entry = m_inFlightRequests.find(cacheKey);
    // A late leave can meet an entry that a newer transport holds under the same key; the id check
    // keeps it from removing waiters there.
    if (entry == m_inFlightRequests.end() || entry->second.waiters.requestID != requestID) {
        return;
    }
    entry->second.waiters.waiterIDs.remove(waiterID);
    if (!entry->second.waiters.waiterIDs.isEmpty()) {
        return;
    }
    // The task is copied out because erasing destroys the entry. Erasing before cancelling means
    // an identical check that arrives next starts its own transport instead of joining a cancelled
    // one. The id and key passed in must not be references into the entry, as the id is still read
    // after the erase.
    const auto task = entry->second.task;
    m_inFlightRequests.erase(entry);
    task.cancel();
    record(DiagnosticLogLevel::info, QStringLiteral("ai.transport_cancelled_no_waiters"), std::nullopt, [&] {
        return DiagnosticFields{{QStringLiteral("transportRequestID"), uuidText(requestID)}};
    });
}

void AnalysisScheduler::cancelAll() {
    // Judges by the transports alone: cancelling just a debounce leaves no such record. It has to
    // precede the move below, or the count would be zero.
    if (!m_inFlightRequests.empty()) {
        record(DiagnosticLogLevel::debug, QStringLiteral("scheduler.cancelled_all"), std::nullopt, diagnosticMetadata());
    }
    cancelActiveTyping();
    // Unlike the destructor, this leaves the lifetime token alone: waiters resume normally, find
    // no entry of theirs, and the scheduler can take new checks at once.
    auto running = std::move(m_inFlightRequests);
    m_inFlightRequests.clear();
    for (auto &[key, entry] : running) {
        entry.task.cancel();
    }
}

} // namespace dz
