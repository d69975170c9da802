// Stands between the field session coordinator and the correction service: it debounces typing,
// answers a check from the result cache, refuses it while the request back-off runs, lets
// identical checks share one transport, and otherwise sends it (socket first, or over HTTPS
// alone for a thorough check). Every step leaves a record under "correction_pipeline".
//
//   AnalysisScheduler scheduler({transport, configuration, cache, log, clock});
//   scheduler.scheduleActiveTyping(600ms, ticket, [&](CancellationToken t) { return check(t); });
//   auto answer = co_await scheduler.request(request, CorrectionCacheKey(request), token);
//   if (!answer && std::holds_alternative<AIRequestSuppressedError>(answer.error())) retryLater();
//
// Contract:
// - main thread only; operations interleave at every co_await and re-check the state after one;
// - one transport per cache key at a time, each a SharedTask with its own cancellation; a waiter
//   compares the transport request id it joined with the entry before it removes the entry or
//   writes the cache, so a transport that lost its key (cancelAll) touches neither;
// - cancelling the caller's token withdraws only that caller's wait, through a task queued onto
//   the main thread; the last waiter to leave cancels the transport;
// - only a CorrectionAPIError with a transient HTTP status starts the back-off, once per
//   transport, and only while the sign-in generation is the one the transport started under
//   and nobody cancelled the transport;
// - elapsed times read the clock's continuous reading; waits go through Clock::sleep;
// - the destructor cancels the debounce and every transport; callers still waiting get Cancelled.
#pragma once

#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Session/AnalysisTransport.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SharedTask.h"
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

namespace dz {

// What a check can end with besides its answer: the clients' errors (Cancelled among them) and
// the back-off's refusal.
using AnalysisError =
    std::variant<CorrectionAPIError, Cancelled, SubscriptionAPIError, SessionCredentialError, EncodeError,
                 AIRequestSuppressedError>;
using AnalysisResult = tl::expected<CorrectionResponse, AnalysisError>;

[[nodiscard]] AnalysisError analysisError(const CorrectionClientError &error);
[[nodiscard]] QString errorTypeName(const AnalysisError &error);
[[nodiscard]] QString errorDescription(const AnalysisError &error);
[[nodiscard]] ReportedError reportedError(const AnalysisError &error);

class AnalysisScheduler final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AnalysisTransport &transport;
        AIConfigurationStore &configuration;
        CorrectionResultCache &cache;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog; // may be null: nothing is recorded
        Clock &clock;
    };

    // The coordinator's check; `token` is cancelled when a newer schedule or cancelAll() comes.
    using TypingAction = std::function<QCoro::Task<>(CancellationToken token)>;

    static inline const QString subsystem = QStringLiteral("correction_pipeline");
    static inline const QString requestSource = QStringLiteral("request");
    static inline const QString sessionSource = QStringLiteral("session");

    explicit AnalysisScheduler(Dependencies dependencies, QObject *parent = nullptr);
    ~AnalysisScheduler() override;
    AnalysisScheduler(const AnalysisScheduler &) = delete;
    AnalysisScheduler &operator=(const AnalysisScheduler &) = delete;

    // Replaces the pending debounce: the previous one is cancelled; the new one sleeps `after`,
    // then (unless cancelled) runs `action`. Returns at once.
    void scheduleActiveTyping(Duration after, std::optional<QUuid> checkTicket, TypingAction action);
    [[nodiscard]] bool hasActiveTypingTask() const { return m_activeTypingTask.has_value(); }
    // Cancels the pending debounce, if any, and forgets it.
    void cancelActiveTyping();

    // One check: the cached result, the back-off's refusal, a share of an identical running
    // check, or a new transport. `cacheKey` is CorrectionCacheKey(request).
    QCoro::Task<AnalysisResult> request(CorrectionRequest request, CorrectionCacheKey cacheKey,
                                        CancellationToken token = {});

    // Drops the debounce and every running transport; their waiters end as the transports do.
    void cancelAll();

    // The live cached result of `key`, recording a hit as "cache.hit" with `source`.
    std::optional<CachedCorrectionResult> cachedResult(const CorrectionCacheKey &key, const QString &source);
    void recordCacheLookup(bool hit, const QString &segmentHash, const QString &source);

    [[nodiscard]] CorrectionResultCache &cache() { return m_cache; }
    [[nodiscard]] qsizetype inFlightRequestCount() const { return qsizetype(m_inFlightRequests.size()); }
    // {"inFlightRequestCount"}.
    [[nodiscard]] DiagnosticFields diagnosticMetadata() const;

    // The debounce delay as the records give it: 600 ms is "0.6 seconds".
    [[nodiscard]] static QString delayText(Duration delay);

private:
    using TransportResult = CorrectionClientResult<CorrectionResponse>;
    struct InFlightRequestWaiters {
        QUuid requestID;
        QSet<QUuid> waiterIDs;
        bool operator==(const InFlightRequestWaiters &) const = default;
    };
    struct InFlightAIRequest {
        SharedTask<TransportResult> task;
        InFlightRequestWaiters waiters;
    };

    static QCoro::Task<> runTyping(std::shared_ptr<DiagnosticLogStore> log, Clock &clock, Duration delay,
                                   QString ticket, Duration startedAt, TypingAction action, CancellationToken token);
    QCoro::Task<TransportResult> runTransport(CorrectionRequest request, AIConfiguration configuration,
                                              bool socketFirst, qint64 generation, CancellationToken token);
    void recordTransportFailure(const CorrectionClientError &error, const QUuid &requestID);
    void cancelWaiter(const QUuid &waiterID, const QUuid &requestID, const CorrectionCacheKey &cacheKey);
    [[nodiscard]] DiagnosticFields cacheMetadata() const;
    [[nodiscard]] QString elapsedMs(Duration since) const;
    void record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &requestID,
                const LazyDiagnosticFields &metadata) const;

    AnalysisTransport &m_transport;
    AIConfigurationStore &m_configuration;
    CorrectionResultCache &m_cache;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    Clock &m_clock;
    std::unordered_map<CorrectionCacheKey, InFlightAIRequest, CorrectionCacheKeyHash> m_inFlightRequests;
    std::optional<CancellationSource> m_activeTypingTask;
    CancellationSource m_lifetime;
};

} // namespace dz
