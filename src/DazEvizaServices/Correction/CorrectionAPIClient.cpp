/*
 * Sends text to the correction and writing service and hands back either a decoded, validated
 * answer or a typed error. A check goes from corrections() to sharedCorrections(), which resolves
 * the session token and then answers from the cache, joins a running request or starts one; below
 * that, the retry loop calls requestCorrections(), and perform() does the exchange. The cache and
 * the in-flight table are changed without a lock, so they belong to the client's own thread. A
 * coroutine may resume after the client is destroyed: it takes a token of m_lifetime before its
 * first wait and checks it before touching a member again. Demo checks and writing use neither the
 * cache nor the retry loop.
 */
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"

#include "DazEvizaCore/Concurrency/EitherCancellation.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

// Qt's logging rules can switch the console lines of this client on or off by this category name.
Q_LOGGING_CATEGORY(lcCorrectionAPI, "dz.services.ai")

namespace dz {

using namespace std::chrono;

namespace {

const QString aiSubsystem = QStringLiteral("ai");
const QString authSubsystem = QStringLiteral("auth");
// The paths carry no leading slash: buildExchange() puts one between the base path and these.
const QString correctionsPath = QStringLiteral("v2/corrections");
const QString demoCorrectionsPath = QStringLiteral("v2/demo/corrections");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The cast cuts the fraction off instead of rounding: 1.9 ms is written as "1".
QString wholeMilliseconds(Duration elapsed) {
    return QString::number(duration_cast<milliseconds>(elapsed).count());
}

Duration secondsDuration(double seconds) {
    // Written as a negation so that NaN lands here too. With "seconds <= 0" a NaN would pass, and
    // converting it to an integer duration is undefined.
    if (!(seconds > 0)) {
        return Duration::zero();
    }
    // A time-out beyond a day is as good as none; keeps the arithmetic in range.
    return duration_cast<Duration>(duration<double>(std::min(seconds, 86400.0)));
}

// Bytes that are not valid UTF-8 become replacement characters, so a logged body need not match
// the sent or received one byte for byte.
QString textOf(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

// Names the request without its query or fragment. An empty method or host becomes "unknown", so
// the record has the same three fields each time; a URL that has a host but no path gives an empty
// path.
DiagnosticFields requestFacts(const HttpExchange &exchange) {
    const QUrl url = exchange.request.url();
    return {{QStringLiteral("method"), exchange.method.isEmpty() ? QStringLiteral("unknown")
                                                                  : QString::fromLatin1(exchange.method)},
            {QStringLiteral("host"), url.host().isEmpty() ? QStringLiteral("unknown") : url.host()},
            {QStringLiteral("path"), url.isEmpty() ? QStringLiteral("unknown") : url.path()}};
}

// A measurement the transport did not supply leaves its field out, so that a missing time cannot
// be read as 0 ms.
void addMetrics(DiagnosticFields &fields, const HttpMetrics &metrics) {
    if (metrics.networkProtocol) {
        fields.insert(QStringLiteral("networkProtocol"), *metrics.networkProtocol);
    }
    if (metrics.reusedConnection) {
        fields.insert(QStringLiteral("reusedConnection"), boolText(*metrics.reusedConnection));
    }
    if (metrics.connectMs) {
        fields.insert(QStringLiteral("connectMs"), QString::number(*metrics.connectMs));
    }
    if (metrics.firstByteMs) {
        fields.insert(QStringLiteral("firstByteMs"), QString::number(*metrics.firstByteMs));
    }
}

// Builds the part of a record that holds the bodies themselves. A request body that was never set
// is null and left out, while one that is set but empty is kept as an empty text. `response` is a
// pointer because a failed send has no answer to show: the caller then passes nullptr.
DiagnosticFields transportContent(const HttpExchange &exchange, const QByteArray *response) {
    DiagnosticFields content;
    if (!exchange.body.isNull()) {
        content.insert(QStringLiteral("requestBody"), textOf(exchange.body));
    }
    if (response != nullptr) {
        content.insert(QStringLiteral("responseBody"), textOf(*response));
    }
    return content;
}

// What the error reporter's attributes say about a body that did not decode.
DiagnosticFields decodeErrorAttributes(const DecodeError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::DecodeError");
    reported.domain = QStringLiteral("DazEvizaCore.DecodeError");
    // The code is the enumerator's number, so renumbering DecodeError::Kind changes the meaning of
    // the codes reported.
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.message();
    if (!error.path.isEmpty()) {
        reported.codingPath = error.path;
    }
    return GlitchTipReporter::errorAttributes(reported);
}

// Latin-1 maps each byte to one character, so no header value can fail to convert. A header that
// is absent gives nullopt, which differs from one that is present but empty.
std::optional<QString> headerText(const HttpAnswer &answer, QByteArrayView name) {
    if (auto value = answer.header(name)) {
        return QString::fromLatin1(*value);
    }
    return std::nullopt;
}

// Puts the caller's own ID and hash on an answer that another request may have fetched. Example:
// request A fills the cache and request B has an equal key; B gets A's corrections, but with B's
// requestId, so B can match the answer to what it asked.
CorrectionResponse answering(CorrectionResponse response, const CorrectionRequest &request) {
    response.requestId = request.requestId;
    response.snapshotHash = request.snapshotHash;
    return response;
}

} // namespace

// Takes over the dependencies. A `retrySleep` given by the caller is used as it is; without one,
// the waits between attempts run on the client's clock.
CorrectionAPIClient::CorrectionAPIClient(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_baseURL(std::move(dependencies.baseURL)),
      m_credentials(std::move(dependencies.credentials)),
      m_transport(dependencies.transport),
      m_diagnosticLog(dependencies.diagnosticLog),
      m_clock(dependencies.clock),
      m_correlate(std::move(dependencies.correlate)),
      m_retrySleep(std::move(dependencies.retrySleep)) {
    if (!m_retrySleep) {
        Clock *clock = &m_clock;
        m_retrySleep = [clock](Duration delay, CancellationToken token) -> QCoro::Task<SleepResult> {
            // The inner lambda is the coroutine and captures nothing: its parameters are copied
            // into the coroutine frame. Captures would stay in the lambda object, which may be
            // gone by the time the sleep ends.
            return [](Clock *c, Duration d, CancellationToken t) -> QCoro::Task<SleepResult> {
                co_return co_await c->sleep(d, std::move(t));
            }(clock, delay, std::move(token));
        };
    }
}

// The lifetime is cancelled before the tasks. If cancelling a task resumes a waiting coroutine at
// once, that coroutine already sees the client as gone and returns before it reaches
// failRequest(), so the table does not change under this loop.
CorrectionAPIClient::~CorrectionAPIClient() {
    m_lifetime.cancel();
    for (auto &entry : m_inFlightRequests) {
        entry.task.cancel();
    }
}

// Sorted keys give equal requests the same text. A request that cannot be written as JSON gives an
// empty text here, not an error; the text goes into the diagnostic record and is not what is sent.
QString CorrectionAPIClient::jsonString(const CorrectionRequest &request) {
    const auto bytes = json::write(request.toJson(), json::WriteOptions{.sortedKeys = true, .escapeSlashes = false});
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

// MARK: checks with cache and sharing

QCoro::Task<CorrectionClientResult<CorrectionResponse>>
CorrectionAPIClient::corrections(CorrectionRequest request, double timeoutSeconds, bool forceRefresh,
                                 CancellationToken token) {
    // A copy held in the coroutine frame, so it can still be asked after the client, and
    // m_lifetime with it, has been destroyed.
    const CancellationToken alive = m_lifetime.token();
    const Duration start = m_clock.monotonic();
    if (m_diagnosticLog) {
        // The first callable gives the facts (counts, flags, the hash), the second the texts
        // themselves. Keep user text out of the first one. Both capture by reference and so must
        // not be kept beyond the locals they use.
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("request.started"), std::nullopt, std::nullopt,
            request.requestId,
            [&] {
                // The sizes are UTF-16 code units, so an emoji outside the basic plane counts as
                // 2. An absent context is recorded as 0, the same as an empty one.
                return DiagnosticFields{
                    {QStringLiteral("targetUTF16Count"), QString::number(request.text.size())},
                    {QStringLiteral("targetHash"), request.snapshotHash},
                    {QStringLiteral("contextBeforeUTF16Count"),
                     QString::number(request.contextBefore.value_or(QString()).size())},
                    {QStringLiteral("contextAfterUTF16Count"),
                     QString::number(request.contextAfter.value_or(QString()).size())},
                    {QStringLiteral("locale"), request.locale},
                    {QStringLiteral("dictionaryCount"), QString::number(request.dictionary.size())},
                    {QStringLiteral("ignoredRuleCount"), QString::number(request.ignoredRuleIDs.size())},
                    {QStringLiteral("forceRefresh"), boolText(forceRefresh)}};
            },
            [&] {
                // The JSON is made from transmitted(request), the form that requestCorrections()
                // encodes for sending, and not from the request as the caller passed it.
                return DiagnosticFields{{QStringLiteral("targetText"), request.text},
                                        {QStringLiteral("contextBefore"), request.contextBefore.value_or(QString())},
                                        {QStringLiteral("contextAfter"), request.contextAfter.value_or(QString())},
                                        {QStringLiteral("requestJSON"), jsonString(transmitted(request))}};
            });
    }

    auto result = co_await sharedCorrections(request, timeoutSeconds, forceRefresh, token);
    // This has to come before the look at m_diagnosticLog, which is a member and may no longer
    // exist after the wait.
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    // From here on the code only records; the result goes back to the caller as it came.
    if (!m_diagnosticLog) {
        co_return result;
    }
    if (result) {
        const CorrectionResponse &response = *result;
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("request.completed"), std::nullopt, std::nullopt,
            request.requestId,
            [&] {
                // A usage count the service did not give is recorded as "unknown", which keeps it
                // apart from a true 0.
                const auto count = [](const std::optional<qint64> &value) {
                    return value ? QString::number(*value) : QStringLiteral("unknown");
                };
                return DiagnosticFields{
                    {QStringLiteral("model"), response.model},
                    {QStringLiteral("latencyMs"), QString::number(response.latencyMs)},
                    {QStringLiteral("correctionCount"), QString::number(response.corrections.size())},
                    {QStringLiteral("changed"), boolText(!isUTF16Equal(QStringView(request.text), QStringView(response.correctedText)))},
                    {QStringLiteral("inputTokens"), count(response.usage.inputTokens)},
                    {QStringLiteral("outputTokens"), count(response.usage.outputTokens)},
                    {QStringLiteral("corrections"), diagnosticSummary(response.corrections)}};
            },
            [&] {
                return DiagnosticFields{{QStringLiteral("inputText"), request.text},
                                        {QStringLiteral("correctedText"), response.correctedText}};
            });
    } else if (std::holds_alternative<Cancelled>(result.error())) {
        // Measured from before sharedCorrections(), so it includes the token lookup, the attempts
        // and the waits between them.
        const Duration elapsed = m_clock.monotonic() - start;
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("request.cancelled"),
                                std::nullopt, std::nullopt, request.requestId, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("elapsedMs"), wholeMilliseconds(elapsed)},
                                        {QStringLiteral("targetUTF16Count"), QString::number(request.text.size())}};
                                });
    } else {
        const CorrectionClientError &error = result.error();
        const auto *api = std::get_if<CorrectionAPIError>(&error);
        // HTTP 429 means too many requests. It is recorded as info, other failures as error. An
        // error of another type leaves `api` null, and the test stops there.
        const bool throttled = api && api->kind() == CorrectionAPIError::Kind::http && api->statusCode() == 429;
        m_diagnosticLog->record(
            throttled ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, aiSubsystem,
            QStringLiteral("request.failed"), std::nullopt, std::nullopt, request.requestId,
            [&] {
                // The facts get the hash and the length of the description, enough to group equal
                // failures; its wording goes into the content part below.
                const QString description = errorDescription(error);
                DiagnosticFields fields{{QStringLiteral("errorType"), errorTypeName(error)},
                                        {QStringLiteral("errorDescriptionHash"), sha256(description)},
                                        {QStringLiteral("errorDescriptionUTF16Count"),
                                         QString::number(description.size())}};
                if (api) {
                    // A transport failure that counts as passing brings fields of its own, which
                    // are merged in here.
                    if (const auto transient = api->transientTransportMetadata()) {
                        fields.insert(*transient);
                    }
                }
                return fields;
            },
            [&] { return DiagnosticFields{{QStringLiteral("errorDescription"), errorDescription(error)}}; });
    }
    co_return result;
}

QCoro::Task<CorrectionAPIClient::SharedResult>
CorrectionAPIClient::sharedCorrections(CorrectionRequest request, double timeoutSeconds, bool forceRefresh,
                                       CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // The token is resolved before the cache is looked at, even if the answer is there. Without a
    // session the call ends here, so signing out also stops cached answers from being served.
    auto sessionToken = co_await resolvedSessionToken();
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    if (!sessionToken) {
        co_return tl::unexpected(std::move(sessionToken.error()));
    }
    // A forced refresh goes round the cache and the in-flight table in both directions: it reads
    // neither and stores nothing. An unexpired cached answer therefore stays and can still be
    // given to a later ordinary call.
    if (forceRefresh) {
        // Stops on the caller's token or on the end of the client. The link must live until the
        // request is done, which the co_await in the return statement ensures.
        EitherCancellation linked(token, alive);
        co_return co_await correctionsWithTransientRetry(request, *sessionToken, timeoutSeconds, linked.token());
    }

    // The hash of the session token is part of the key, so one session does not get answers
    // fetched under another, and the key need not hold the token itself.
    CacheKey key{request, sha256(*sessionToken)};
    // The ID is cleared because it would otherwise make equal texts look different. answering()
    // puts the caller's ID back on the way out.
    key.request.requestId = QUuid();
    // Order does not count in the key: a dictionary of "b", "a" finds the answer fetched for "a",
    // "b". Only the key's copy is sorted; the request sent keeps its own order.
    std::sort(key.request.dictionary.begin(), key.request.dictionary.end());
    std::sort(key.request.ignoredRuleIDs.begin(), key.request.ignoredRuleIDs.end());
    // Used twice: to judge the cached entry now, and as the start of the new answer's lifetime
    // further down.
    const Duration lookupTime = m_clock.monotonic();

    if (const auto cached = m_cachedResponses.constFind(key); cached != m_cachedResponses.cend()) {
        // An entry that expires exactly now is no longer used; completeRequest() draws the line at
        // the same point with its "<=".
        if (cached->expiresAt > lookupTime) {
            co_return answering(cached->response, request);
        }
    }
    // Drops an expired entry; does nothing when there was none.
    m_cachedResponses.remove(key);

    // The waiter ID stands for this call, the generation ID for one shared request. A key can be
    // used again after its request is dropped, and the generation tells the old request from the
    // new one.
    const QUuid waiterID = QUuid::createUuid();
    QUuid generationID;
    SharedTask<SharedResult> task;
    if (auto running = m_inFlightRequests.find(key); running != m_inFlightRequests.end()) {
        // A caller that joins takes the request as it runs: the time-out is the one of the caller
        // that started it, and this call's timeoutSeconds has no effect. Started with 5 s, the
        // request does not wait longer for a joiner that asked for 20 s.
        running->waiters.insert(waiterID);
        generationID = running->id;
        task = running->task;
    } else {
        generationID = QUuid::createUuid();
        // The task runs on a cancellation token of its own, not on the caller's. One caller that
        // gives up therefore does not end the request for the others; cancelWaiter() cancels it
        // once nobody is left.
        task = SharedTask<SharedResult>::start(
            [this, request, sessionToken = *sessionToken, timeoutSeconds](CancellationToken taskToken) {
                return sharedBody(request, sessionToken, timeoutSeconds, std::move(taskToken));
            });
        // The body may already have finished without suspending (a refused scheme).
        m_inFlightRequests.insert(key, InFlightRequest{generationID, task, {waiterID}});
    }

    // A caller that loses interest stops counting as a waiter, but still waits for the result:
    // the request may be cancelled, or it may still answer and fill the cache.
    const QPointer<CorrectionAPIClient> self(this);
    auto waiterRegistration = token.onCancel([self, waiterID, key, generationID] {
        if (!self) {
            return;
        }
        // The queued call moves the work to the event loop of the client's thread. The table is
        // thus not changed from inside the code that cancels the token, or from another thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, waiterID, key, generationID] {
                if (self) {
                    self->cancelWaiter(waiterID, key, generationID);
                }
            },
            Qt::QueuedConnection);
    });
    SharedResult result = co_await task.result();
    // The result is here, so a cancellation from now on has no waiter to remove. The check of
    // `token` below catches one that has already happened.
    waiterRegistration.reset();
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    // Errors are not cached: the entry goes, and the next call with this key starts a new request.
    if (!result) {
        failRequest(key, generationID);
        co_return result;
    }
    // Each waiter with an answer comes through here. The first one to resume moves the entry from
    // the table to the cache; the others find their generation gone and change nothing. The
    // lifetime runs from that first waiter's lookup, not from the arrival of the answer, so a slow
    // request leaves a shorter time in the cache.
    completeRequest(key, generationID, *result, lookupTime + duration_cast<Duration>(cacheLifetime));
    // The answer may now serve later calls, but this caller has given up and gets Cancelled.
    // completeRequest() has already taken this generation out of the table, so failRequest() finds
    // nothing left to remove.
    if (token.isCancelled()) {
        failRequest(key, generationID);
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    // The shared result carries the ID of the request that was sent, so the caller's own is put on
    // it, as for a cached answer.
    co_return answering(std::move(*result), request);
}

// The coroutine behind a shared task. It takes its arguments by value, so its frame owns them and
// does not depend on the lambda that called it. `linked` lives in the same frame until the last
// attempt is over.
QCoro::Task<CorrectionAPIClient::SharedResult>
CorrectionAPIClient::sharedBody(CorrectionRequest request, QString sessionToken, double timeoutSeconds,
                                CancellationToken token) {
    EitherCancellation linked(token, m_lifetime.token());
    co_return co_await correctionsWithTransientRetry(std::move(request), std::move(sessionToken), timeoutSeconds,
                                                     linked.token());
}

// Moves a finished request from the table to the cache, provided its generation is still the
// current one. Example: G1 loses its last waiter and is dropped, then G2 starts under the same
// key. When G1 answers after all, the IDs differ, so G2's entry stays and G1's answer is not
// stored.
void CorrectionAPIClient::completeRequest(const CacheKey &key, const QUuid &generationID,
                                          const CorrectionResponse &response, Duration expiresAt) {
    const auto running = m_inFlightRequests.constFind(key);
    if (running == m_inFlightRequests.cend() || running->id != generationID) {
        return;
    }
    m_inFlightRequests.erase(running);
    m_cachedResponses.insert(key, CachedResponse{response, expiresAt});

    const Duration now = m_clock.monotonic();
    // Expired entries are swept out whenever an answer is stored; no timer does it, so without new
    // answers they stay until their key is looked up.
    m_cachedResponses.removeIf([now](const auto &entry) { return entry.value().expiresAt <= now; });
    // If too many unexpired entries remain, those that expire first go until the target is
    // reached. With a threshold of 100 and a target of 80, a cache of 100 would lose 20.
    if (m_cachedResponses.size() >= cacheTrimThreshold) {
        // The keys are copied out first, because removing from the hash while walking it would
        // upset the iterator.
        std::vector<std::pair<Duration, CacheKey>> byExpiry;
        byExpiry.reserve(std::size_t(m_cachedResponses.size()));
        for (auto it = m_cachedResponses.cbegin(); it != m_cachedResponses.cend(); ++it) {
            byExpiry.emplace_back(it->expiresAt, it.key());
        }
        // Entries share one lifetime, so the order of expiry is the order of lookup: the oldest
        // answers come first.
        std::stable_sort(byExpiry.begin(), byExpiry.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // Needs cacheTrimTarget to be no larger than cacheTrimThreshold. A negative difference
        // would turn into a huge unsigned number, and the loop would run past the end of byExpiry.
        const auto excess = std::size_t(m_cachedResponses.size() - cacheTrimTarget);
        for (std::size_t i = 0; i < excess; ++i) {
            m_cachedResponses.remove(byExpiry[i].second);
        }
    }
}

// Takes a request out of the table without storing an answer. Several waiters may call it for the
// same failure: the first removes the entry, and the generation check keeps the others from
// removing a newer request under the same key.
void CorrectionAPIClient::failRequest(const CacheKey &key, const QUuid &generationID) {
    const auto running = m_inFlightRequests.constFind(key);
    if (running != m_inFlightRequests.cend() && running->id == generationID) {
        m_inFlightRequests.erase(running);
    }
}

// Takes one waiter off a shared request and cancels the request when it was the last. With two
// waiters, the first to give up only shrinks the set; the second ends the task.
void CorrectionAPIClient::cancelWaiter(const QUuid &waiterID, const CacheKey &key, const QUuid &generationID) {
    const auto running = m_inFlightRequests.find(key);
    // This runs from the event queue, some time after the cancellation. The request may have
    // finished by then, or another may have taken over the key.
    if (running == m_inFlightRequests.end() || running->id != generationID) {
        return;
    }
    running->waiters.remove(waiterID);
    if (running->waiters.isEmpty()) {
        // The task is copied out because the erase leaves `running` invalid. The erase comes
        // before the cancel, so that code resumed by the cancel, or a new call with this key, does
        // not find and join a dying request.
        const auto task = running->task;
        m_inFlightRequests.erase(running);
        task.cancel();
    }
}

// MARK: session token, retries, requests

QCoro::Task<CorrectionClientResult<QString>> CorrectionAPIClient::resolvedSessionToken() {
    const CancellationToken alive = m_lifetime.token();
    // Without a store for credentials the answer is the same as for a missing token: the user has
    // to sign in.
    if (!m_credentials) {
        co_return tl::unexpected(CorrectionClientError(SubscriptionAPIError::signInRequired()));
    }
    // A second owner for the time of the wait: the store stays alive even if the client is
    // destroyed meanwhile.
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    auto stored = co_await credentials->token();
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    // The store itself failed. Its error goes on to the caller unchanged, so that it is not taken
    // for being signed out.
    if (!stored) {
        if (m_diagnosticLog) {
            const CorrectionClientError error(stored.error());
            m_diagnosticLog->record(DiagnosticLogLevel::info, authSubsystem, QStringLiteral("session.unavailable"),
                                    std::nullopt, std::nullopt, std::nullopt,
                                    [&] { return GlitchTipReporter::errorAttributes(reportedError(error)); });
        }
        co_return tl::unexpected(CorrectionClientError(stored.error()));
    }
    // The read worked but found nothing. An empty token is treated like an absent one, since it
    // would only make an empty Authorization header.
    if (!stored->has_value() || (*stored)->isEmpty()) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::debug, authSubsystem, QStringLiteral("session.missing"));
        }
        co_return tl::unexpected(CorrectionClientError(SubscriptionAPIError::signInRequired()));
    }
    // Two layers come off here: the result of the read, then the optional token. Both were checked
    // above.
    co_return **stored;
}

QCoro::Task<CorrectionAPIClient::SharedResult>
CorrectionAPIClient::correctionsWithTransientRetry(CorrectionRequest request, QString sessionToken,
                                                   double timeoutSeconds, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // One deadline covers all attempts and the waits between them. With a time-out of 10 s and 2 s
    // already used, the next attempt gets 8 s, so retrying does not stretch what the caller
    // allowed.
    const Duration deadline = m_clock.monotonic() + secondsDuration(timeoutSeconds);
    int retries = 0;
    for (;;) {
        const Duration attemptStart = m_clock.monotonic();
        // The request and the token are passed as copies, because another round may need them
        // again.
        auto result = co_await requestCorrections(request, sessionToken, deadline - attemptStart, false, token);
        if (alive.isCancelled()) {
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
        if (result) {
            co_return result;
        }
        // Only a CorrectionAPIError can lead to a retry. A cancellation, for one, goes straight
        // back.
        const auto *error = std::get_if<CorrectionAPIError>(&result.error());
        if (!error) {
            co_return result;
        }
        const auto transient = error->transientTransportMetadata();
        const Duration now = m_clock.monotonic();
        // The wait before the next attempt: `retries` still counts those already made, so 0 picks
        // the first delay.
        const Duration delay = duration_cast<Duration>(retries == 0 ? firstRetryDelay : secondRetryDelay);
        // A retry needs all of these: a passing transport failure, retries left, an error that
        // permits it, an attempt that failed quickly, and time for the wait plus a margin. The
        // last test is strict: with a margin of 1 s and a delay of 0.5 s, exactly 1.5 s left is
        // not enough. Otherwise the caller gets the error of the last attempt.
        if (!transient || retries >= maximumRetries || !error->permitsImmediateRetry() ||
            now - attemptStart >= duration_cast<Duration>(slowAttemptLimit) ||
            deadline - now <= duration_cast<Duration>(deadlineMargin) + delay) {
            co_return result;
        }
        // Counted before the record is written, so the first retry is logged as 1. The request can
        // go out maximumRetries + 1 times in total.
        ++retries;
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("request.transport_retry"),
                                    std::nullopt, std::nullopt, request.requestId, [&] {
                                        DiagnosticFields fields = *transient;
                                        fields.insert(QStringLiteral("retry"), QString::number(retries));
                                        fields.insert(QStringLiteral("maximumRetries"),
                                                      QString::number(maximumRetries));
                                        return fields;
                                    });
        }
        // The function is copied into the frame, so that it outlives the wait even if the client
        // does not.
        const auto sleep = m_retrySleep;
        const SleepResult slept = co_await sleep(delay, token);
        // A cancelled wait ends the whole request as Cancelled; the transport error before it is
        // dropped.
        if (alive.isCancelled() || slept == SleepResult::cancelled) {
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
    }
}

// Builds the POST without its body, which the caller fills in. Gives nullopt unless the base URL
// is https; callers report that as an invalid configuration. The check comes first, so the bearer
// token is not put into a request for another scheme.
std::optional<HttpExchange> CorrectionAPIClient::buildExchange(const QString &path, Duration timeout,
                                                               const QUuid &requestID,
                                                               const std::optional<QString> &sessionToken) const {
    if (m_baseURL.scheme() != QLatin1String("https")) {
        return std::nullopt;
    }
    // Appended with one "/": https://h/api + v2/corrections is https://h/api/v2/corrections.
    QUrl url = m_baseURL;
    // The base path may end in "/" or not: "/api" and "/api/" both give "/api/v2/corrections", and
    // an empty path gives "/v2/corrections".
    QString joined = url.path();
    if (!joined.endsWith(QLatin1Char('/'))) {
        joined += QLatin1Char('/');
    }
    joined += path;
    url.setPath(joined);
    // A query or fragment in the base URL is not carried over to the endpoint.
    url.setQuery(QString());
    url.setFragment(QString());

    HttpExchange exchange;
    exchange.method = "POST";
    exchange.timeout = timeout;
    exchange.request.setUrl(url);
    // Runs before the headers below are set. setRawHeader() replaces a header of the same name, so
    // the values below win over what the hook may have set.
    if (m_correlate) {
        m_correlate(exchange.request, requestID);
    }
    exchange.request.setRawHeader("Accept", "application/json");
    exchange.request.setRawHeader("Content-Type", "application/json");
    // Demo requests have no token and go out without an Authorization header.
    if (sessionToken) {
        exchange.request.setRawHeader("Authorization", "Bearer " + sessionToken->toUtf8());
    }
    return exchange;
}

// One attempt: build the exchange, encode the body, send it, check the answer against the request.
// `demo` picks the path and the names of the records; the retry loop passes false.
QCoro::Task<CorrectionAPIClient::SharedResult>
CorrectionAPIClient::requestCorrections(CorrectionRequest request, std::optional<QString> sessionToken,
                                        Duration timeout, bool demo, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    auto exchange = buildExchange(demo ? demoCorrectionsPath : correctionsPath, timeout, request.requestId,
                                  sessionToken);
    // Returns before anything was awaited, so a task started with a refused scheme is finished as
    // soon as it starts.
    if (!exchange) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    // What is sent is transmitted(request), but the answer is checked below against the request
    // itself. An encoding error goes to the caller and nothing is sent.
    auto body = transmitted(request).encode();
    if (!body) {
        co_return tl::unexpected(CorrectionClientError(std::move(body.error())));
    }
    exchange->body = std::move(*body);
    if (demo && m_diagnosticLog) {
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("demo.started"), std::nullopt, std::nullopt,
            request.requestId,
            [&] {
                return DiagnosticFields{{QStringLiteral("targetUTF16Count"), QString::number(request.text.size())},
                                        {QStringLiteral("locale"), request.locale}};
            },
            [&] { return DiagnosticFields{{QStringLiteral("targetText"), request.text}}; });
    }

    auto answer = co_await perform<CorrectionResponse>(std::move(*exchange), request.requestId, token);
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    if (!answer) {
        co_return answer;
    }
    // An answer that decodes can still be refused here. The record says whether its ID and
    // snapshot hash match the request, which tells a mixed-up answer from one with unusable
    // corrections. The caller sees invalidResponse, as for a body that does not decode.
    auto accepted = validated(*answer, request);
    if (!accepted) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(
                DiagnosticLogLevel::warning, aiSubsystem,
                demo ? QStringLiteral("demo.validation_failed") : QStringLiteral("response.validation_failed"),
                std::nullopt, std::nullopt, request.requestId, [&] {
                    return DiagnosticFields{
                        {QStringLiteral("requestMatches"), boolText(answer->requestId == request.requestId)},
                        {QStringLiteral("snapshotMatches"), boolText(answer->snapshotHash == request.snapshotHash)},
                        {QStringLiteral("correctionCount"), QString::number(answer->corrections.size())}};
                });
        }
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse()));
    }
    if (demo && m_diagnosticLog) {
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("demo.completed"), std::nullopt, std::nullopt,
            request.requestId,
            [&] {
                return DiagnosticFields{
                    {QStringLiteral("correctionCount"), QString::number(accepted->corrections.size())}};
            },
            [&] { return DiagnosticFields{{QStringLiteral("correctedText"), accepted->correctedText}}; });
    }
    co_return std::move(*accepted);
}

QCoro::Task<CorrectionClientResult<CorrectionResponse>>
CorrectionAPIClient::demoCorrections(CorrectionRequest request, double timeoutSeconds, CancellationToken token) {
    // Counts characters as a reader sees them, not UTF-16 units: "e" with a combining accent is 1,
    // although its size() is 2. A text of exactly demoTextLimit passes. A longer one is refused
    // before anything is sent, with the same error as a bad base URL.
    if (GraphemeClusters(request.text).count() > demoTextLimit) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    // No session token, cache or retry here: a single attempt that stops on the caller's token or
    // with the client.
    EitherCancellation linked(token, m_lifetime.token());
    co_return co_await requestCorrections(std::move(request), std::nullopt, secondsDuration(timeoutSeconds), true,
                                          linked.token());
}

// MARK: the exchange

template <typename Response>
QCoro::Task<CorrectionClientResult<Response>>
CorrectionAPIClient::perform(HttpExchange exchange, QUuid requestID, CancellationToken token) {
    // Sends one exchange and sorts the outcome in this order: cancelled, failed on the way, no
    // usable status, 2xx, other status. `Response` must offer a static decode() that returns the
    // value or a DecodeError. The template is defined in a source file, so another source file
    // cannot instantiate it for a new type.
    const CancellationToken alive = m_lifetime.token();
    const Duration start = m_clock.monotonic();
    if (m_diagnosticLog) {
        m_diagnosticLog->record(DiagnosticLogLevel::debug, aiSubsystem, QStringLiteral("transport.http_started"),
                                std::nullopt, std::nullopt, requestID, [&] {
                                    DiagnosticFields fields = requestFacts(exchange);
                                    // Whole seconds, cut off: a time-out of 7.9 s is recorded as
                                    // 7.
                                    fields.insert(QStringLiteral("timeoutSeconds"),
                                                  QString::number(duration_cast<seconds>(exchange.timeout).count()));
                                    fields.insert(QStringLiteral("requestByteCount"),
                                                  QString::number(exchange.body.size()));
                                    return fields;
                                });
    }

    HttpTransport &transport = m_transport;
    HttpExchange sent = exchange; // the transport takes its own copy; this one feeds the records
    const HttpOutcome outcome = co_await transport.send(std::move(sent), token);
    // Comes before the clock is read, as m_clock is a member too.
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    // The time of this exchange alone; a retried check has several of these.
    const Duration elapsed = m_clock.monotonic() - start;

    if (std::holds_alternative<Cancelled>(outcome)) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::debug, aiSubsystem,
                                    QStringLiteral("transport.http_cancelled"), std::nullopt, std::nullopt,
                                    requestID, [&] {
                                        DiagnosticFields fields = requestFacts(exchange);
                                        fields.insert(QStringLiteral("durationMs"), wholeMilliseconds(elapsed));
                                        return fields;
                                    });
        }
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }

    if (const auto *failure = std::get_if<HttpTransportFailure>(&outcome)) {
        // The code becomes an API error, and that error's transient metadata decides twice: about
        // the log level here and about a retry in correctionsWithTransientRetry().
        const CorrectionAPIError error = CorrectionAPIError::transport(failure->urlErrorCode);
        // The console line names only the type of failure; the host, the path and the rest go to
        // the diagnostic log.
        qCWarning(lcCorrectionAPI, "DazEviza API request failed: %s", qUtf8Printable(failure->errorType));
        if (m_diagnosticLog) {
            m_diagnosticLog->record(
                error.transientTransportMetadata() ? DiagnosticLogLevel::info : DiagnosticLogLevel::error,
                aiSubsystem, QStringLiteral("transport.failed"), std::nullopt, std::nullopt, requestID,
                [&] {
                    DiagnosticFields fields = requestFacts(exchange);
                    fields.insert(QStringLiteral("errorType"), failure->errorType);
                    fields.insert(QStringLiteral("urlErrorCode"), QString::number(failure->urlErrorCode));
                    fields.insert(QStringLiteral("errorDescriptionHash"), sha256(error.errorDescription()));
                    fields.insert(QStringLiteral("latencyMs"), wholeMilliseconds(elapsed));
                    addMetrics(fields, failure->metrics);
                    return fields;
                },
                [&] {
                    // There is no answer, so the content holds the request body and the
                    // description.
                    DiagnosticFields content = transportContent(exchange, nullptr);
                    content.insert(QStringLiteral("errorDescription"), error.errorDescription());
                    return content;
                });
        }
        co_return tl::unexpected(CorrectionClientError(error));
    }

    // The other two outcomes have returned by now, so the variant holds an answer here.
    const auto &answer = std::get<HttpAnswer>(outcome);
    // No HTTP status is 0 or below, so such an answer is not interpreted further.
    if (answer.statusCode <= 0) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::error, aiSubsystem,
                                    QStringLiteral("transport.invalid_response"), std::nullopt, std::nullopt,
                                    requestID, [&] { return requestFacts(exchange); });
        }
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse()));
    }

    if (answer.statusCode >= 200 && answer.statusCode <= 299) {
        // Recorded before the body is decoded. A 2xx answer with a bad body therefore leaves two
        // records: http_completed, then decode_failed.
        if (m_diagnosticLog) {
            m_diagnosticLog->record(
                DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("transport.http_completed"), std::nullopt,
                std::nullopt, requestID,
                [&] {
                    DiagnosticFields fields = requestFacts(exchange);
                    const QString clientMs = wholeMilliseconds(elapsed);
                    const auto serverTiming = headerText(answer, "Server-Timing");
                    fields.insert(QStringLiteral("statusCode"), QString::number(answer.statusCode));
                    fields.insert(QStringLiteral("serverRequestID"),
                                  headerText(answer, "X-Request-ID").value_or(QStringLiteral("missing")));
                    fields.insert(QStringLiteral("serverTiming"), serverTiming.value_or(QStringLiteral("missing")));
                    fields.insert(QStringLiteral("responseByteCount"), QString::number(answer.body.size()));
                    fields.insert(QStringLiteral("latencyMs"), clientMs);
                    // Adds the fields that latencySplit() makes from the client's time and the
                    // Server-Timing header, which may be absent.
                    fields.insert(latencySplit(clientMs, serverTiming));
                    addMetrics(fields, answer.metrics);
                    return fields;
                },
                [&] { return transportContent(exchange, &answer.body); });
        }
        // An answer over the size limit is not given to the decoder. It gets a syntax error made
        // here, so it takes the same path as a body that does not parse.
        auto decoded = answer.bodyTooLarge
                           ? tl::expected<Response, DecodeError>(tl::unexpected(DecodeError{
                                 DecodeError::Kind::syntax, {},
                                 QStringLiteral("answer larger than %1 bytes").arg(HttpTransport::maximumAnswerBytes),
                                 -1}))
                           : Response::decode(answer.body);
        if (!decoded) {
            if (m_diagnosticLog) {
                m_diagnosticLog->record(DiagnosticLogLevel::warning, aiSubsystem,
                                        QStringLiteral("transport.decode_failed"), std::nullopt, std::nullopt,
                                        requestID,
                                        [&] {
                                            DiagnosticFields fields = requestFacts(exchange);
                                            fields.insert(decodeErrorAttributes(decoded.error()));
                                            fields.insert(QStringLiteral("responseByteCount"),
                                                          QString::number(answer.body.size()));
                                            return fields;
                                        },
                                        [&] { return transportContent(exchange, &answer.body); });
            }
            // The details of the decode error stay in the record; the caller only learns that the
            // response was invalid.
            co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse()));
        }
        co_return std::move(*decoded);
    }

    // An oversized body is passed as empty and so is not read for error details. HTTP allows
    // Retry-After as a number of seconds or as a date. Seconds become a point in time only with
    // the current time added, hence the wall clock and not the monotonic one: 30 received at
    // 12:00:00 means 12:00:30.
    const CorrectionAPIError error = correctionStatusError(
        answer.statusCode, answer.bodyTooLarge ? QByteArrayView() : QByteArrayView(answer.body),
        answer.header("Retry-After"), m_clock.wallTime());
    qCWarning(lcCorrectionAPI, "DazEviza API returned HTTP %lld", static_cast<long long>(answer.statusCode));
    if (m_diagnosticLog) {
        m_diagnosticLog->record(
            answer.statusCode == 429 ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, aiSubsystem,
            QStringLiteral("transport.http_failed"), std::nullopt, std::nullopt, requestID,
            [&] {
                DiagnosticFields fields = requestFacts(exchange);
                fields.insert(QStringLiteral("statusCode"), QString::number(answer.statusCode));
                fields.insert(QStringLiteral("serverRequestID"),
                              headerText(answer, "X-Request-ID").value_or(QStringLiteral("missing")));
                fields.insert(QStringLiteral("durationMs"), wholeMilliseconds(elapsed));
                const auto retryAfter = error.retryAfter();
                fields.insert(QStringLiteral("retryAfter"),
                              retryAfter ? isoDateText(*retryAfter) : QStringLiteral("unspecified"));
                fields.insert(QStringLiteral("responseByteCount"), QString::number(answer.body.size()));
                // The hash is of the decoded text, not of the raw bytes; bytes that are not UTF-8
                // have been replaced by then.
                fields.insert(QStringLiteral("responseBodyHash"), sha256(textOf(answer.body)));
                addMetrics(fields, answer.metrics);
                return fields;
            },
            [&] { return transportContent(exchange, &answer.body); });
    }
    co_return tl::unexpected(CorrectionClientError(error));
}


// MARK: socket first

QCoro::Task<CorrectionClientResult<CorrectionResponse>>
CorrectionAPIClient::fastCorrections(CorrectionRequest request, CorrectionSocketClient *socket, double timeoutSeconds,
                                     CorrectionSocketClient::CorrectionCallback onCorrection, CancellationToken token) {
    // Tries the socket first and falls back to corrections(), with its cache and sharing. A null
    // socket goes to HTTP directly. `onCorrection` is handed to the socket, so on the HTTP path
    // corrections arrive only with the final result.
    const CancellationToken alive = m_lifetime.token();
    if (socket) {
        // The socket gets the smaller of the two limits, and HTTP then starts with the full
        // time-out again. With 10 s allowed and a socket budget of 3 s, a call can take about 13
        // s.
        const double budget = std::min(timeoutSeconds, double(socketCheckBudget.count()));
        // The request is copied, not moved, because the HTTP fallback may still need it.
        auto attempt = co_await socket->corrections(request, budget, std::move(onCorrection), token);
        if (alive.isCancelled()) {
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
        // A value means the socket attempt settled the matter; an empty one lets the code go on to
        // HTTP.
        if (auto decided = overSocket(std::move(attempt))) {
            co_return std::move(*decided);
        }
    }
    co_return co_await corrections(std::move(request), timeoutSeconds, false, std::move(token));
}

// The HTTP half of write(): a single attempt with no cache or retry. The answer is decoded but not
// validated here; write() does that for both transports.
QCoro::Task<CorrectionClientResult<WritingResponse>>
CorrectionAPIClient::writeOverHTTP(WritingRequest request, double timeoutSeconds, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    auto sessionToken = co_await resolvedSessionToken();
    if (alive.isCancelled()) {
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    }
    if (!sessionToken) {
        co_return tl::unexpected(sessionToken.error());
    }
    auto exchange = buildExchange(QStringLiteral("v2/writing"), secondsDuration(timeoutSeconds), request.requestId,
                                  *sessionToken);
    if (!exchange) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    auto body = request.encode();
    if (!body) {
        co_return tl::unexpected(CorrectionClientError(std::move(body.error())));
    }
    exchange->body = std::move(*body);
    co_return co_await perform<WritingResponse>(std::move(*exchange), request.requestId, token);
}

QCoro::Task<CorrectionClientResult<WritingResponse>>
CorrectionAPIClient::write(WritingRequest request, CorrectionSocketClient *socket, double timeoutSeconds,
                           CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // The facts shared by the started, completed and failed records. `transport` names the first
    // choice: it stays "socket" even when the answer came over HTTP in the end.
    DiagnosticFields metadata{
        {QStringLiteral("action"), QString(rawValue(request.action))},
        {QStringLiteral("locale"), request.locale},
        {QStringLiteral("inputUTF16Count"), QString::number(request.text.size())},
        {QStringLiteral("transport"), socket ? QStringLiteral("socket") : QStringLiteral("http")}};
    if (request.targetLanguage) {
        metadata.insert(QStringLiteral("targetLanguage"), QString(rawValue(*request.targetLanguage)));
    }
    if (m_diagnosticLog) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("writing.started"), std::nullopt,
                                std::nullopt, request.requestId, [&] { return metadata; },
                                [&] { return DiagnosticFields{{QStringLiteral("inputText"), request.text}}; });
    }
    const Duration start = m_clock.monotonic();
    // Both transports get this token. The check after the answer asks the caller's `token` itself.
    EitherCancellation linked(token, m_lifetime.token());

    // Empty means undecided: no socket was given, or its attempt left the matter to HTTP.
    std::optional<CorrectionClientResult<WritingResponse>> outcome;
    if (socket) {
        // As in fastCorrections(), the budget limits only the socket; the HTTP fallback has the
        // full time-out to itself.
        const double budget = std::min(timeoutSeconds, double(socketWriteBudget.count()));
        auto attempt = co_await socket->write(request, budget, linked.token());
        if (alive.isCancelled()) {
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
        outcome = overSocket(std::move(attempt));
    }
    if (!outcome) {
        outcome = co_await writeOverHTTP(request, timeoutSeconds, linked.token());
        if (alive.isCancelled()) {
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
    }
    CorrectionClientResult<WritingResponse> result = std::move(*outcome);
    // Answers from both transports meet here, so the cancellation check and the validation apply
    // to either. An answer that fails validation becomes invalidResponse and is recorded as a
    // failure below.
    if (result) {
        if (token.isCancelled()) {
            // The answer came, but nobody wants it any more.
            result = tl::unexpected(CorrectionClientError(Cancelled{}));
        } else if (auto accepted = validated(*result, request)) {
            result = std::move(*accepted);
        } else {
            result = tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse()));
        }
    }
    // Covers both transports, with the time a failed socket attempt took.
    const Duration elapsed = m_clock.monotonic() - start;
    if (result) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(
                DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("writing.completed"), std::nullopt, std::nullopt,
                request.requestId,
                [&] {
                    DiagnosticFields fields = metadata;
                    fields.insert(QStringLiteral("model"), result->model);
                    fields.insert(QStringLiteral("serviceLatencyMs"), QString::number(result->latencyMs));
                    fields.insert(QStringLiteral("outputUTF16Count"), QString::number(result->text.size()));
                    fields.insert(QStringLiteral("durationMs"), wholeMilliseconds(elapsed));
                    return fields;
                },
                [&] { return DiagnosticFields{{QStringLiteral("outputText"), result->text}}; });
        }
        co_return result;
    }
    // Giving up is not a fault, so it is recorded as info under a name of its own.
    const bool wasCancelled = std::holds_alternative<Cancelled>(result.error());
    if (m_diagnosticLog) {
        m_diagnosticLog->record(
            wasCancelled ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, aiSubsystem,
            wasCancelled ? QStringLiteral("writing.cancelled") : QStringLiteral("writing.failed"), std::nullopt,
            std::nullopt, request.requestId, [&] {
                DiagnosticFields fields = metadata;
                fields.insert(GlitchTipReporter::errorAttributes(reportedError(result.error())));
                fields.insert(QStringLiteral("durationMs"), wholeMilliseconds(elapsed));
                // The kind is tested before statusCode() is dereferenced, because it is optional
                // and only an HTTP failure is taken to have one.
                if (const auto *error = std::get_if<CorrectionAPIError>(&result.error());
                    error && error->kind() == CorrectionAPIError::Kind::http) {
                    fields.insert(QStringLiteral("statusCode"), QString::number(*error->statusCode()));
                }
                return fields;
            });
    }
    co_return result;
}

} // namespace dz
