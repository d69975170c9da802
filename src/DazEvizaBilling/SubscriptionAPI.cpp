/*
 * Carries one account request from its first log record to its body or error. begin stamps an
 * Exchange with an ID and a start time, send checks the URL, encodes the body, finds the bearer
 * token and awaits the transport, and the record functions report the result under that same ID.
 * The static grading functions turn an error into a kind, a fingerprint and a level. Since the
 * client may be destroyed while send is suspended, send tests a local copy of the lifetime token
 * after each co_await before it touches a member again.
 */
#include "DazEvizaBilling/SubscriptionAPI.h"

#include "DazEvizaBilling/AccountWireTypes.h"
#include "DazEvizaCore/Concurrency/EitherCancellation.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QNetworkAccessManager>

namespace dz {

using namespace std::chrono;

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// error leaves the switch instead of returning inside it, so a value outside the enum is also
// reported as an error.
ReportLevel reportLevel(DiagnosticLogLevel level) {
    switch (level) {
    case DiagnosticLogLevel::debug:
        return ReportLevel::debug;
    case DiagnosticLogLevel::info:
        return ReportLevel::info;
    case DiagnosticLogLevel::warning:
        return ReportLevel::warning;
    case DiagnosticLogLevel::error:
        break;
    }
    return ReportLevel::error;
}

} // namespace

SubscriptionAPI::SubscriptionAPI(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_baseURL(std::move(dependencies.baseURL)),
      m_credentials(std::move(dependencies.credentials)),
      m_clock(dependencies.clock),
      m_diagnosticLog(std::move(dependencies.diagnosticLog)),
      m_reporting(std::move(dependencies.reporting)),
      m_transport(std::move(dependencies.transport)) {
    if (!m_transport) {
        // Nothing of the account's requests is kept between launches, and cookies the
        // service might set never reach another request.
        m_ownNetwork = makeServiceNetworkManager();
        // The transport holds a reference to the manager, so the manager has to outlive it.
        m_transport = std::make_shared<QNetworkHttpTransport>(*m_ownNetwork, m_clock);
    }
}

SubscriptionAPI::~SubscriptionAPI() {
    // Cancelled before anything is torn down, so a request that resumes from here on finds its
    // lifetime token cancelled and returns without using a member.
    m_lifetime.cancel();
    // The own transport aborts what it still runs before its manager goes.
    m_transport.reset();
}

// The ID and start time taken here tie together the later records of the request. bodyFields lists
// the map's keys, which QMap keeps sorted: a body with nonce and identityToken shows as
// "identityToken,nonce", an empty map as empty text and an absent body as "none".
SubscriptionAPI::Exchange SubscriptionAPI::begin(const QString &path, const QString &method,
                                                 const std::optional<Body> &body, bool authenticated) {
    Exchange exchange{QUuid::createUuid(), m_clock.monotonic(), path, method, authenticated};
    if (m_diagnosticLog) {
        m_diagnosticLog->record(DiagnosticLogLevel::debug, subsystem, QStringLiteral("request.started"), std::nullopt,
                                std::nullopt, exchange.requestID, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("route"), path},
                                        {QStringLiteral("method"), method},
                                        {QStringLiteral("authenticated"), boolText(authenticated)},
                                        {QStringLiteral("bodyFields"),
                                         body ? QStringList(body->keys()).join(QLatin1Char(',')) : QStringLiteral("none")},
                                    };
                                });
    }
    return exchange;
}

// Measured on the monotonic clock, so a change of the system time cannot distort it. The cast
// drops fractions: 1999.9 ms gives "1999".
QString SubscriptionAPI::elapsedMilliseconds(const Exchange &exchange) const {
    return QString::number(duration_cast<milliseconds>(m_clock.monotonic() - exchange.startedAt).count());
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments.
// Checks that need no network come first, so a bad URL, a body that cannot be encoded or a missing
// token ends the request before anything is sent.
QCoro::Task<AccountResult<QByteArray>> SubscriptionAPI::send(Exchange exchange, std::optional<Body> body,
                                                             std::optional<QString> sessionToken,
                                                             CancellationToken token) {
    // A copy held in the coroutine frame, since m_lifetime itself is gone once the client is
    // destroyed.
    const CancellationToken alive = m_lifetime.token();
    // Records through the client's members, so after a co_await it may run only once `alive` has
    // been checked.
    const auto fail = [&](AccountError error) -> AccountResult<QByteArray> {
        recordFailure(exchange, error);
        return tl::unexpected(std::move(error));
    };

    if (m_baseURL.scheme() != QLatin1String("https")) {
        co_return fail(SubscriptionAPIError::invalidResponse());
    }
    // An absolute path replaces whatever path, query or fragment the base URL had.
    const QUrl url = m_baseURL.resolved(QUrl(exchange.path, QUrl::StrictMode));
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https") ||
        !exchange.path.startsWith(QLatin1Char('/'))) {
        co_return fail(SubscriptionAPIError::invalidResponse());
    }

    HttpExchange request;
    request.method = exchange.method.toLatin1();
    request.timeout = requestTimeout;
    request.request.setUrl(url);
    if (m_reporting.correlate) {
        m_reporting.correlate(request.request, exchange.requestID);
    }
    request.request.setRawHeader("Content-Type", "application/json");
    // An absent body leaves the request's body unset, which differs from an empty map, encoded as
    // "{}". Members are written in the map's key order, not in the order the caller inserted them.
    if (body) {
        JsonObject members;
        for (auto it = body->cbegin(); it != body->cend(); ++it) {
            members.push_back({it.key(), it.value()});
        }
        auto encoded = json::write(JsonValue(std::move(members)));
        if (!encoded) {
            co_return fail(std::move(encoded.error()));
        }
        request.body = std::move(*encoded);
    }
    if (exchange.authenticated) {
        // A token passed by the caller skips the credential store altogether.
        if (!sessionToken) {
            // The local shared pointer keeps the credential store alive through the read, even if
            // the client is destroyed meanwhile.
            const std::shared_ptr<SessionCredentials> credentials = m_credentials;
            auto stored = co_await credentials->token();
            // Has to precede the error check below, because fail would use the destroyed client.
            // For the same reason this cancellation is returned without a record.
            if (alive.isCancelled()) {
                co_return tl::unexpected(AccountError(Cancelled{}));
            }
            if (!stored) {
                co_return fail(stored.error());
            }
            sessionToken = std::move(*stored);
        }
        // A read can succeed and still find no token. That ends here as signInRequired, without a
        // round trip to the service.
        if (!sessionToken) {
            co_return fail(SubscriptionAPIError::signInRequired());
        }
        request.request.setRawHeader("Authorization", "Bearer " + sessionToken->toUtf8());
    }

    // Joins the two reasons to stop, the client's end and the caller's token, into the single
    // token the transport takes. It stays in the frame until the await is over.
    const EitherCancellation cancellation(alive, token);
    const std::shared_ptr<HttpTransport> transport = m_transport;
    const HttpOutcome outcome = co_await transport->send(std::move(request), cancellation.token());
    // Tested before the outcome is looked at: once the client is gone even a finished answer
    // becomes Cancelled, and nothing is recorded. The Cancelled outcome below is met with the
    // client still alive, so that one can be recorded.
    if (alive.isCancelled()) {
        co_return tl::unexpected(AccountError(Cancelled{}));
    }
    if (std::holds_alternative<Cancelled>(outcome)) {
        recordCancelled(exchange);
        co_return tl::unexpected(AccountError(Cancelled{}));
    }
    if (const auto *failure = std::get_if<HttpTransportFailure>(&outcome)) {
        co_return fail(URLLoadingError{failure->urlErrorCode, failure->errorType});
    }
    const auto &answer = std::get<HttpAnswer>(outcome);
    // An answer without a positive status carries no usable HTTP result, so it is not recorded as
    // completed.
    if (answer.statusCode <= 0) {
        co_return fail(SubscriptionAPIError::invalidResponse());
    }

    const QString serverRequestID =
        answer.header("X-Request-ID") ? QString::fromLatin1(*answer.header("X-Request-ID")) : QStringLiteral("missing");
    // Completed means that a status arrived, not that the request succeeded: a 503 is recorded
    // here and then again as request.failed. The reporter is called directly only when there is no
    // log.
    if (m_diagnosticLog) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, subsystem, QStringLiteral("request.completed"), std::nullopt,
                                std::nullopt, exchange.requestID, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("route"), exchange.path},
                                        {QStringLiteral("method"), exchange.method},
                                        {QStringLiteral("statusCode"), QString::number(answer.statusCode)},
                                        {QStringLiteral("durationMs"), elapsedMilliseconds(exchange)},
                                        {QStringLiteral("responseByteCount"), QString::number(answer.body.size())},
                                        {QStringLiteral("serverRequestID"), serverRequestID},
                                    };
                                });
    } else if (m_reporting.capture) {
        m_reporting.capture(ReportLevel::info, subsystem, QStringLiteral("request.completed"), m_clock.wallTime(),
                            QJsonObject{
                                {QStringLiteral("request.id"), json::uuidText(exchange.requestID)},
                                {QStringLiteral("route"), exchange.path},
                                {QStringLiteral("method"), exchange.method},
                                {QStringLiteral("status"), answer.statusCode},
                                {QStringLiteral("duration.ms"), elapsedMilliseconds(exchange).toLongLong()},
                                {QStringLiteral("response.bytes"), qint64(answer.body.size())},
                                {QStringLiteral("server.request_id"), serverRequestID},
                            },
                            std::nullopt);
    }

    // The status is judged before the size, so an oversized 502 remains a service error with
    // status 502. Its cut-off body is not decoded; like an envelope that fails to decode, it gets
    // the general unavailable message.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        const auto envelope =
            answer.bodyTooLarge ? tl::expected<AccountErrorEnvelope, DecodeError>(tl::unexpected(DecodeError{}))
                                : AccountErrorEnvelope::decode(answer.body);
        co_return fail(SubscriptionAPIError::service(int(answer.statusCode), envelope ? envelope->error.message
                                                                                       : accountServicesUnavailableMessage()));
    }
    // An oversized body with a success status becomes a decode error, so the caller's type is
    // never read from incomplete JSON.
    if (answer.bodyTooLarge) {
        co_return fail(DecodeError{DecodeError::Kind::syntax, {},
                                   QStringLiteral("answer larger than %1 bytes").arg(HttpTransport::maximumAnswerBytes), -1});
    }
    co_return answer.body;
}

void SubscriptionAPI::recordCancelled(const Exchange &exchange) {
    if (!m_diagnosticLog) {
        return;
    }
    m_diagnosticLog->record(DiagnosticLogLevel::debug, subsystem, QStringLiteral("request.cancelled"), std::nullopt,
                            std::nullopt, exchange.requestID, [&] {
                                return DiagnosticFields{{QStringLiteral("route"), exchange.path},
                                                        {QStringLiteral("method"), exchange.method},
                                                        {QStringLiteral("durationMs"), elapsedMilliseconds(exchange)}};
                            });
}

// Also called by request when a success body does not decode, so one request can have a completed
// record followed by a failed one. Cancellations are diverted to their own debug record and never
// reach the grading.
void SubscriptionAPI::recordFailure(const Exchange &exchange, const AccountError &error) {
    if (isCancellation(error)) {
        recordCancelled(exchange);
        return;
    }
    const FailureClassification classification = failureClassification(error);
    const DiagnosticLogLevel level = failureLevel(error, exchange.method, exchange.authenticated);
    const ReportedError reported = reportedError(error);
    const QString durationMs = elapsedMilliseconds(exchange);
    if (m_diagnosticLog) {
        m_diagnosticLog->record(
            level, subsystem, QStringLiteral("request.failed"), std::nullopt, std::nullopt, exchange.requestID,
            [&] {
                DiagnosticFields fields = GlitchTipReporter::errorAttributes(reported);
                fields.insert(QStringLiteral("route"), exchange.path);
                fields.insert(QStringLiteral("method"), exchange.method);
                // 0 stands for a failure without an HTTP status, such as a lost connection.
                fields.insert(QStringLiteral("statusCode"), QString::number(classification.status.value_or(0)));
                fields.insert(QStringLiteral("failureKind"), classification.kind);
                // Joins method, path and fingerprint into one line, for example "GET /v2/account
                // transport.-1009".
                fields.insert(QStringLiteral("reason"), exchange.method + QLatin1Char(' ') + exchange.path +
                                                            QLatin1Char(' ') + classification.fingerprint);
                fields.insert(QStringLiteral("durationMs"), durationMs);
                return fields;
            },
            [&] { return DiagnosticFields{{QStringLiteral("errorDescription"), errorDescription(error)}}; });
        return;
    }
    if (m_reporting.capture) {
        // The closing list holds the same parts as the log's reason, with the subsystem in front,
        // as separate entries.
        m_reporting.capture(reportLevel(level), subsystem, QStringLiteral("request.failed"), m_clock.wallTime(),
                            QJsonObject{
                                {QStringLiteral("request.id"), json::uuidText(exchange.requestID)},
                                {QStringLiteral("route"), exchange.path},
                                {QStringLiteral("method"), exchange.method},
                                {QStringLiteral("status"), classification.status.value_or(0)},
                                {QStringLiteral("failure.kind"), classification.kind},
                                {QStringLiteral("duration.ms"), durationMs.toLongLong()},
                                {QStringLiteral("error.type"), reported.type},
                                {QStringLiteral("error.domain"), reported.domain},
                                {QStringLiteral("error.code"), reported.code},
                                {QStringLiteral("error.message"), reported.message},
                            },
                            QStringList{subsystem, exchange.method, exchange.path, classification.fingerprint});
    }
}

// The first match wins. A service answer with 503 gives kind "http" and fingerprint "503"; a
// loading error with code -1009 gives "transport.-1009"; the rest, such as a decode error, is
// named by its domain and code.
SubscriptionAPI::FailureClassification SubscriptionAPI::failureClassification(const AccountError &error) {
    if (const auto status = serviceStatus(error)) {
        return {status, QStringLiteral("http"), QString::number(*status)};
    }
    if (const auto *loading = std::get_if<URLLoadingError>(&error)) {
        return {std::nullopt, QStringLiteral("transport"), QStringLiteral("transport.") + QString::number(loading->code)};
    }
    const ReportedError reported = reportedError(error);
    return {std::nullopt, QStringLiteral("client"),
            QStringLiteral("client.") + reported.domain + QLatin1Char('.') + QString::number(reported.code)};
}

bool SubscriptionAPI::isConnectivityFailure(const AccountError &error, bool idempotent) {
    const auto *loading = std::get_if<URLLoadingError>(&error);
    if (!loading) {
        return false;
    }
    switch (loading->code) {
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::dataNotAllowed:
    case URLErrorCode::internationalRoamingOff:
    case URLErrorCode::callIsActive:
        return true;
    // A timed-out request may already have reached the service. Only for an idempotent one does
    // that make no difference, so only then does it pass as a connectivity problem.
    case URLErrorCode::timedOut:
        return idempotent;
    default:
        return false;
    }
}

// The order of the tests matters. A timed-out GET stops at the first one with info, whereas a
// timed-out POST goes on, has no status and is graded error.
DiagnosticLogLevel SubscriptionAPI::failureLevel(const AccountError &error, QStringView method, bool authenticated) {
    if (isConnectivityFailure(error, method == QLatin1String("GET"))) {
        return DiagnosticLogLevel::info;
    }
    const auto status = failureClassification(error).status;
    if (!status) {
        return DiagnosticLogLevel::error;
    }
    // A 401 to a request with a bearer means that the session is no longer accepted, which is an
    // expected event; without a bearer it drops to the warning below.
    if (authenticated && *status == 401) {
        return DiagnosticLogLevel::info;
    }
    if (*status >= 500) {
        return DiagnosticLogLevel::error;
    }
    // Reached by the remaining statuses below 500, for example a 404.
    return DiagnosticLogLevel::warning;
}

} // namespace dz
