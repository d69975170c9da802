// Short-lived gateway credentials for one dictation run, minted by the correction service, and
// the release that gives the run's reservation back with the seconds it listened.
//
//   TranscriptionTransport transport{http, credentials, DazEvizaEndpoints::transcriptionGateway()};
//   auto minted = co_await GatewayTranscriptionCredentials::mint(baseURL, model, transport);
//   if (!minted) fail(minted.error());          // a TranscriptionRunError
//   ...
//   co_await GatewayTranscriptionCredentials::release(*minted->reservationId, 12, baseURL, transport);
//
// Both requests replace the base's whole path, carry the session bearer and nothing else (no
// correlation headers, no cookies, no cache: the transport's manager is the transcription's
// own), time out after 15 s, and refuse a base that is not https before reading any secret.
// The mint's body is exactly "{}". The gateway token travels only in a WebSocket subprotocol,
// so a token with any character outside the unreserved set fails the mint (a socket library
// would leave such a subprotocol out and connect without authentication). The token is never
// logged. Main thread.
#pragma once

#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Network/HttpTransport.h"
#include "DazEvizaServices/Transcription/LiveTranscriptionError.h"

#include <QUrl>
#include <QUuid>

#include <tl/expected.hpp>

#include <optional>

namespace dz {

// What the transcription requests go through.
struct TranscriptionTransport {
    // Over a network manager of the transcription's own (ephemeral: no cache, no cookies).
    HttpTransport &http;
    SessionCredentials &credentials;
    // The AI gateway: https, host and port.
    QUrl gatewayBase;
};

struct GatewayTranscriptionCredentials {
    static inline const QString defaultModel = QStringLiteral("google/gemini-3.5-transcribe-live");
    static constexpr Duration requestTimeout = std::chrono::seconds(15);
    static constexpr qint64 defaultMaxSeconds = 300;

    QString token;
    QUrl webSocketURL;
    qint64 maxSeconds = defaultMaxSeconds;
    std::optional<QUuid> reservationId;

    // `maxSeconds` as the run's listening allowance. The service's number is not bounded, but
    // seconds beyond what the clock's nanoseconds hold saturate instead of wrapping around.
    [[nodiscard]] Duration listeningAllowance() const;

    static QCoro::Task<tl::expected<GatewayTranscriptionCredentials, TranscriptionRunError>>
    mint(QUrl baseURL, QString model, TranscriptionTransport &transport, CancellationToken cancellation = {});

    // Fails only when the token store cannot be read or the request does not reach the service;
    // every caller ignores the outcome.
    static QCoro::Task<tl::expected<void, TranscriptionRunError>>
    release(QUuid reservationId, qint64 usedSeconds, QUrl baseURL, TranscriptionTransport &transport,
            CancellationToken cancellation = {});

    // The gateway's socket address for a model: wss, the base's host and port,
    // "/v4/ai/transcription-model?ai-model-id=MODEL"; none for a base that is not https.
    [[nodiscard]] static std::optional<QUrl> gatewayURL(const QUrl &gatewayBase, const QString &model);
    // Only unreserved characters: A-Z, a-z, 0-9, "-", ".", "_", "~".
    [[nodiscard]] static bool isSubprotocolSafe(QStringView token);
    // The service endpoint for a path, or none for a base that is not https.
    [[nodiscard]] static std::optional<QUrl> endpoint(const QUrl &baseURL, const QString &path);
};

} // namespace dz
