/*
 * Obtains gateway credentials and gives reservations back through two coroutines of the same
 * shape: derive the endpoint, read the stored session token, check for cancellation, send a POST
 * and map the outcome. They differ in strictness. `mint` turns a bad address, a missing session or
 * an unusable reply into an error, while `release` counts it as success when it has nothing it can
 * send, and does not look at the answer's status. The service base is used for both requests; the
 * gateway base serves only to build the socket address returned by `mint`.
 */
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"

#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QUrlQuery>

namespace dz {

namespace transcription_detail {

// The mint's reply as decoded; only what the run reads. Outside an anonymous namespace: the
// record's generated comparison and hash would be unused functions there.
struct GatewayTranscriptionToken {
    QString token{};
    QString model{};
    // Both optional values may be absent: `mint` then falls back to `defaultMaxSeconds`, and
    // passes a missing reservation on as missing, which leaves no id to release.
    std::optional<qint64> maxSeconds{};
    std::optional<QUuid> reservationId{};

    static auto jsonFields() {
        return std::tuple{json::field("token", &GatewayTranscriptionToken::token),
                          json::field("model", &GatewayTranscriptionToken::model),
                          json::field("maxSeconds", &GatewayTranscriptionToken::maxSeconds),
                          json::field("reservationId", &GatewayTranscriptionToken::reservationId)};
    }
    DZ_JSON_RECORD(GatewayTranscriptionToken)
};

} // namespace transcription_detail

namespace {

using transcription_detail::GatewayTranscriptionToken;

// `acceptsJSON` is true for the mint, whose reply is decoded, and false for the release, whose
// reply body is not read.
QNetworkRequest requestFor(const QUrl &url, const QString &sessionToken, bool acceptsJSON) {
    QNetworkRequest request(url);
    applyServiceRequestSettings(request);
    if (acceptsJSON) {
        request.setRawHeader("Accept", "application/json");
    }
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + sessionToken.toUtf8());
    return request;
}

// Call this only when the outcome holds no `HttpAnswer`: whatever is not a transport failure comes
// back as `Cancelled`, and an answer would too.
TranscriptionRunError transportError(const HttpOutcome &outcome) {
    if (const auto *failure = std::get_if<HttpTransportFailure>(&outcome)) {
        return URLLoadingError{failure->urlErrorCode, failure->errorType};
    }
    return Cancelled{};
}

} // namespace

std::optional<QUrl> GatewayTranscriptionCredentials::endpoint(const QUrl &baseURL, const QString &path) {
    if (!baseURL.isValid() || baseURL.scheme() != QLatin1String("https") || baseURL.host().isEmpty()) {
        return std::nullopt;
    }
    QUrl url = baseURL;
    // Host and port stay: a base with port 8443 and path "/api" keeps 8443 and loses "/api".
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    // A base with a query or fragment keeps neither; the path is replaced, not extended.
    url = QUrl(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), QUrl::StrictMode);
    // The strict parse refuses malformed text that a tolerant one would repair, so such a base
    // gives no endpoint.
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> GatewayTranscriptionCredentials::gatewayURL(const QUrl &gatewayBase, const QString &model) {
    if (!gatewayBase.isValid() || gatewayBase.scheme() != QLatin1String("https") || gatewayBase.host().isEmpty()) {
        return std::nullopt;
    }
    // Built from an empty URL, so the base's path, query and user info cannot leak into the socket
    // address.
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(gatewayBase.host());
    // `port()` is -1 when the base names none, and setting -1 leaves the new URL on its scheme's
    // default port.
    url.setPort(gatewayBase.port());
    url.setPath(QStringLiteral("/v4/ai/transcription-model"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ai-model-id"), model);
    url.setQuery(query);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

Duration GatewayTranscriptionCredentials::listeningAllowance() const {
    // With 64-bit nanoseconds this is 9,223,372,036 seconds. That value still converts; one second
    // more would overflow and becomes `Duration::max()`. The test is made in whole seconds, before
    // the conversion that could wrap.
    constexpr qint64 longest = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
    if (maxSeconds > longest) {
        return Duration::max();
    }
    if (maxSeconds < -longest) {
        return Duration::min();
    }
    return std::chrono::seconds(maxSeconds);
}

// Works on UTF-16 units, so surrogates and other non-ASCII characters fail as well; "ab.c_1"
// passes, "ab=" does not. An empty token passes, which is why `mint` tests for emptiness itself.
bool GatewayTranscriptionCredentials::isSubprotocolSafe(QStringView token) {
    for (const QChar character : token) {
        const char16_t unit = character.unicode();
        const bool unreserved = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                                (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'.' || unit == u'_' ||
                                unit == u'~';
        if (!unreserved) {
            return false;
        }
    }
    return true;
}

QCoro::Task<tl::expected<GatewayTranscriptionCredentials, TranscriptionRunError>>
GatewayTranscriptionCredentials::mint(QUrl baseURL, QString model, TranscriptionTransport &transport,
                                      CancellationToken cancellation) {
    using Result = tl::expected<GatewayTranscriptionCredentials, TranscriptionRunError>;
    const auto url = endpoint(baseURL, QStringLiteral("/v2/transcription/token"));
    if (!url) {
        co_return Result(tl::unexpect, LiveTranscriptionError::invalidGatewayURL());
    }
    // Read before the first wait: the transport's owner may be gone when the token arrives.
    const QUrl gatewayBase = transport.gatewayBase;
    // Taken out now for the same reason: `transport` is not touched after the first wait, but the
    // `HttpTransport` behind it must still exist then.
    HttpTransport &http = transport.http;
    const auto stored = co_await transport.credentials.token();
    // Checked before the store's result, so a cancelled run reports `Cancelled` even if reading
    // the token failed too.
    if (cancellation.isCancelled()) {
        co_return Result(tl::unexpect, Cancelled{});
    }
    if (!stored) {
        co_return Result(tl::unexpect, stored.error());
    }
    // A readable store without a token, or with an empty one, means nobody is signed in; that is
    // kept apart from the read error above.
    if (!*stored || (*stored)->isEmpty()) {
        co_return Result(tl::unexpect, SubscriptionAPIError::signInRequired());
    }
    HttpExchange exchange{.method = "POST",
                          .request = requestFor(*url, **stored, true),
                          .body = QByteArrayLiteral("{}"),
                          .timeout = requestTimeout};
    const HttpOutcome outcome = co_await http.send(std::move(exchange), cancellation);
    const auto *answer = std::get_if<HttpAnswer>(&outcome);
    if (!answer) {
        co_return Result(tl::unexpect, transportError(outcome));
    }
    if (answer->statusCode < 200 || answer->statusCode > 299) {
        co_return Result(tl::unexpect, LiveTranscriptionError::gatewayRejected(int(answer->statusCode),
                                                                               QString::fromUtf8(answer->body)));
    }
    const auto reply = GatewayTranscriptionToken::decode(answer->body);
    if (!reply) {
        co_return Result(tl::unexpect, reply.error());
    }
    // The socket address below names the requested model, so a token issued for a different one is
    // refused.
    if (reply->token.isEmpty() || reply->model != model || !isSubprotocolSafe(reply->token)) {
        co_return Result(tl::unexpect, LiveTranscriptionError::invalidGatewayURL());
    }
    const auto socketURL = gatewayURL(gatewayBase, model);
    if (!socketURL) {
        co_return Result(tl::unexpect, LiveTranscriptionError::invalidGatewayURL());
    }
    // The service's number is passed on unchecked, even if negative or huge; `listeningAllowance`
    // handles the range. An absent one becomes 300.
    co_return GatewayTranscriptionCredentials{reply->token, *socketURL, reply->maxSeconds.value_or(defaultMaxSeconds),
                                              reply->reservationId};
}

QCoro::Task<tl::expected<void, TranscriptionRunError>>
GatewayTranscriptionCredentials::release(QUuid reservationId, qint64 usedSeconds, QUrl baseURL,
                                         TranscriptionTransport &transport, CancellationToken cancellation) {
    using Result = tl::expected<void, TranscriptionRunError>;
    const auto url = endpoint(baseURL, QStringLiteral("/v2/transcription/release"));
    // Without a usable address no request can be made, and this counts as success, unlike in
    // `mint`.
    if (!url) {
        co_return Result();
    }
    HttpTransport &http = transport.http;
    const auto stored = co_await transport.credentials.token();
    if (cancellation.isCancelled()) {
        co_return Result(tl::unexpect, Cancelled{});
    }
    if (!stored) {
        co_return Result(tl::unexpect, stored.error());
    }
    // Without a session there is no bearer to send, so the release is skipped without an error.
    if (!*stored || (*stored)->isEmpty()) {
        co_return Result();
    }
    const auto body = TranscriptionReleaseRequest{reservationId, usedSeconds}.encode();
    if (!body) {
        co_return Result();
    }
    HttpExchange exchange{.method = "POST",
                          .request = requestFor(*url, **stored, false),
                          .body = *body,
                          .timeout = requestTimeout};
    const HttpOutcome outcome = co_await http.send(std::move(exchange), cancellation);
    // Any HTTP answer counts as delivered, a 500 as much as a 204; only a transport failure or a
    // cancellation is an error.
    if (!std::holds_alternative<HttpAnswer>(outcome)) {
        co_return Result(tl::unexpect, transportError(outcome));
    }
    co_return Result();
}

} // namespace dz
