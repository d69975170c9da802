// The HTTPS client of the correction service: checks with a 30-second response cache and one
// shared request per identical check, quick retries of transient failures within the check's
// time-out, and the demo check of onboarding. Every exchange leaves its records in the event log
// (subsystem "ai"); bodies go only into the content maps, which the log keeps in full fidelity.
//
//   CorrectionAPIClient client(CorrectionAPIClient::Dependencies{
//       .baseURL = DazEvizaEndpoints::api(), .credentials = store, .transport = transport,
//       .diagnosticLog = &log, .clock = clock, .correlate = correlate});
//   const auto result = co_await client.corrections(request, 30.0, false, token);
//   if (result) show(*result);
//
// A QObject of the main thread. Its operations are coroutines that may interleave at every
// co_await, so each re-checks the client's state after one; the destructor cancels every
// operation still running (their callers receive Cancelled).
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SharedTask.h"
#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaCore/Generated/WritingRequest.h"
#include "DazEvizaCore/Generated/WritingResponse.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Network/HttpTransport.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace dz {

class DiagnosticLogStore;

class CorrectionAPIClient final : public QObject {
    Q_OBJECT
public:
    // Sets the request correlation headers for a request id ("X-Request-ID" and the five
    // others of the error reporter).
    using Correlator = std::function<void(QNetworkRequest &, const QUuid &)>;
    // The pause between quick retries; returns cancelled when the token is cancelled.
    using RetrySleep = std::function<QCoro::Task<SleepResult>(Duration, CancellationToken)>;

    struct Dependencies {
        QUrl baseURL;
        std::shared_ptr<SessionCredentials> credentials;
        HttpTransport &transport;
        DiagnosticLogStore *diagnosticLog = nullptr; // absent: no records
        Clock &clock;
        Correlator correlate{};
        RetrySleep retrySleep{}; // absent: the clock's sleep
    };

    static constexpr std::chrono::seconds cacheLifetime{30};
    static constexpr qsizetype cacheTrimThreshold = 25; // trimmed when it holds this many...
    static constexpr qsizetype cacheTrimTarget = 24;    // ...down to this many
    static constexpr int maximumRetries = 2;
    static constexpr std::chrono::milliseconds firstRetryDelay{250};
    static constexpr std::chrono::milliseconds secondRetryDelay{750};
    static constexpr std::chrono::seconds slowAttemptLimit{3};
    static constexpr std::chrono::seconds deadlineMargin{1};
    static constexpr qsizetype demoTextLimit = 280; // user-perceived characters
    // The most a socket attempt may take before the HTTP fall-back: checks, rewrites.
    static constexpr std::chrono::seconds socketCheckBudget{8};
    static constexpr std::chrono::seconds socketWriteBudget{20};

    explicit CorrectionAPIClient(Dependencies dependencies, QObject *parent = nullptr);
    ~CorrectionAPIClient() override;

    [[nodiscard]] const QUrl &baseURL() const { return m_baseURL; }

    // One check: from the cache when an identical check answered less than 30 s ago, joined to
    // an identical check in flight, else one request with up to two quick retries. Cancelling
    // `token` ends this caller's wait with Cancelled; the request itself is cancelled only when
    // no other caller waits for it. `forceRefresh` skips cache and sharing.
    QCoro::Task<CorrectionClientResult<CorrectionResponse>> corrections(CorrectionRequest request, double timeoutSeconds,
                                                                        bool forceRefresh,
                                                                        CancellationToken token = {});

    // The onboarding practice check: no sign-in, at most 280 characters, no retries.
    QCoro::Task<CorrectionClientResult<CorrectionResponse>> demoCorrections(CorrectionRequest request,
                                                                            double timeoutSeconds,
                                                                            CancellationToken token = {});

    // A check over the socket first, for at most min(timeout, 8 s); when that attempt fails for
    // any reason but cancellation, 401 or 426, the HTTP check with the whole time-out (cache and
    // sharing included). Without a socket client, the HTTP check alone.
    QCoro::Task<CorrectionClientResult<CorrectionResponse>>
    fastCorrections(CorrectionRequest request, CorrectionSocketClient *socket, double timeoutSeconds,
                    CorrectionSocketClient::CorrectionCallback onCorrection = {}, CancellationToken token = {});

    // A rewrite: over the socket first for at most min(timeout, 20 s), falling back to POST
    // "v2/writing" as fastCorrections does; validated against the request whichever answers.
    // Records "writing.started", then "writing.completed", "writing.cancelled" or "writing.failed".
    QCoro::Task<CorrectionClientResult<WritingResponse>> write(WritingRequest request, CorrectionSocketClient *socket,
                                                               double timeoutSeconds, CancellationToken token = {});

    // What a socket attempt's outcome means: its answer, an error that ends the operation
    // (Cancelled, http 401 or 426), or nothing: fall back to HTTP.
    template <typename T>
    [[nodiscard]] static std::optional<CorrectionClientResult<T>> overSocket(CorrectionClientResult<T> attempt) {
        if (attempt) {
            return attempt;
        }
        if (std::holds_alternative<Cancelled>(attempt.error())) {
            return CorrectionClientResult<T>(tl::unexpected(CorrectionClientError(Cancelled{})));
        }
        if (const auto *error = std::get_if<CorrectionAPIError>(&attempt.error());
            error && (error->requiresSignIn() || error->requiresUpdate())) {
            return attempt;
        }
        return std::nullopt;
    }

    // The request as one line of JSON for the logs: keys sorted, "/" not escaped.
    [[nodiscard]] static QString jsonString(const CorrectionRequest &request);

    // What the cache and the shared requests hold now (for tests and diagnostics).
    [[nodiscard]] qsizetype cachedResponseCount() const { return m_cachedResponses.size(); }
    [[nodiscard]] qsizetype inFlightRequestCount() const { return m_inFlightRequests.size(); }

private:
    struct CacheKey {
        CorrectionRequest request;
        QString sessionTokenHash;
        friend bool operator==(const CacheKey &, const CacheKey &) = default;
        friend size_t qHash(const CacheKey &key, size_t seed = 0) noexcept {
            return ::qHash(key.sessionTokenHash, qHash(key.request, seed));
        }
    };
    struct CachedResponse {
        CorrectionResponse response;
        Duration expiresAt{}; // monotonic
    };
    using SharedResult = CorrectionClientResult<CorrectionResponse>;
    struct InFlightRequest {
        QUuid id;
        SharedTask<SharedResult> task;
        QSet<QUuid> waiters;
    };

    QCoro::Task<SharedResult> sharedCorrections(CorrectionRequest request, double timeoutSeconds, bool forceRefresh,
                                                CancellationToken token);
    QCoro::Task<SharedResult> sharedBody(CorrectionRequest request, QString sessionToken, double timeoutSeconds,
                                         CancellationToken token);
    void completeRequest(const CacheKey &key, const QUuid &generationID, const CorrectionResponse &response,
                         Duration expiresAt);
    void failRequest(const CacheKey &key, const QUuid &generationID);
    void cancelWaiter(const QUuid &waiterID, const CacheKey &key, const QUuid &generationID);

    QCoro::Task<CorrectionClientResult<QString>> resolvedSessionToken();
    QCoro::Task<SharedResult> correctionsWithTransientRetry(CorrectionRequest request, QString sessionToken,
                                                            double timeoutSeconds, CancellationToken token);
    QCoro::Task<SharedResult> requestCorrections(CorrectionRequest request, std::optional<QString> sessionToken,
                                                 Duration timeout, bool demo, CancellationToken token);
    template <typename Response>
    QCoro::Task<CorrectionClientResult<Response>> perform(HttpExchange exchange, QUuid requestID,
                                                          CancellationToken token);
    QCoro::Task<CorrectionClientResult<WritingResponse>> writeOverHTTP(WritingRequest request, double timeoutSeconds,
                                                                       CancellationToken token);

    [[nodiscard]] std::optional<HttpExchange> buildExchange(const QString &path, Duration timeout,
                                                            const QUuid &requestID,
                                                            const std::optional<QString> &sessionToken) const;

    QUrl m_baseURL;
    std::shared_ptr<SessionCredentials> m_credentials;
    HttpTransport &m_transport;
    DiagnosticLogStore *m_diagnosticLog;
    Clock &m_clock;
    Correlator m_correlate;
    RetrySleep m_retrySleep;
    QHash<CacheKey, CachedResponse> m_cachedResponses;
    QHash<CacheKey, InFlightRequest> m_inFlightRequests;
    CancellationSource m_lifetime;
};

} // namespace dz
