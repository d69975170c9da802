// The one WebSocket of a dictation run to the AI gateway: opens it with the run's credentials
// (the subprotocols "ai-gateway-transcription.v1" and "ai-gateway-auth.<token>", nothing
// else), sends the start message, the audio chunks as binary frames and one audio-done
// message, and hands each server frame to `onEvent` as a GatewayTranscriptionEvent.
//
//   auto socket = GatewayTranscriptionSocket::make({url, token, onEvent, onFailure, log, runID,
//                                                  sessionID, clock});
//   if (auto opened = co_await socket->connect(); !opened) fail(opened.error());
//   co_await socket->sendAudio(chunk.data);   // in capture order, one at a time
//   co_await socket->finishAudio();
//   socket->cancel();                          // the owner always ends it
//
// Contract: main thread. It never reconnects and ends at most once: after a server `finished`
// or `error` (closed with 1000), after cancel() (1000), or after a failed send or receive
// (closed with 1001 and one `onFailure` with "Transcription connection was interrupted.").
// Frames that Qt pushes are queued; the next is taken only after `onEvent` for the previous one
// has returned, so the callback sets the pace. The receive loop keeps the socket alive until it
// ends; the owner must cancel() before letting go. The token is never logged.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Transcription/GatewayTranscriptionEvent.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/LogUpload/LogUploadError.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace dz {

class GatewayTranscriptionSocket : public std::enable_shared_from_this<GatewayTranscriptionSocket> {
public:
    using OnEvent = std::function<QCoro::Task<>(GatewayTranscriptionEvent)>;
    using OnFailure = std::function<QCoro::Task<>(QString)>;

    struct Configuration {
        QUrl url;
        QString token;
        OnEvent onEvent;
        OnFailure onFailure;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        std::optional<QUuid> runID;
        std::optional<QUuid> sessionID;
        Clock &clock;
    };

    static inline const QString transcriptionProtocol = QStringLiteral("ai-gateway-transcription.v1");
    static inline const QString authProtocolPrefix = QStringLiteral("ai-gateway-auth.");

    [[nodiscard]] static std::shared_ptr<GatewayTranscriptionSocket> make(Configuration configuration);
    ~GatewayTranscriptionSocket();
    GatewayTranscriptionSocket(const GatewayTranscriptionSocket &) = delete;
    GatewayTranscriptionSocket &operator=(const GatewayTranscriptionSocket &) = delete;

    // Opens the connection, sends the start message and starts the receive loop; the failure
    // of the opening (a refused upgrade, no connection) as a URL loading error.
    QCoro::Task<tl::expected<void, URLLoadingError>> connect();
    QCoro::Task<> sendAudio(QByteArray chunk);
    QCoro::Task<> finishAudio();
    void cancel();

    [[nodiscard]] static GatewayTranscriptionEvent parse(QByteArrayView bytes);

    [[nodiscard]] bool hasEnded() const { return m_ended; }
    [[nodiscard]] qint64 sentAudioChunkCount() const { return m_sentAudioChunkCount; }
    [[nodiscard]] qint64 sentAudioByteCount() const { return m_sentAudioByteCount; }
    [[nodiscard]] qint64 receivedMessageCount() const { return m_receivedMessageCount; }

private:
    explicit GatewayTranscriptionSocket(Configuration configuration);
    QCoro::Task<> receiveLoop(std::shared_ptr<GatewayTranscriptionSocket> self);
    QCoro::Task<std::optional<QByteArray>> nextFrame();
    QCoro::Task<> handleServerData(QByteArray bytes);
    QCoro::Task<> failOnce(QString message);
    bool send(const QByteArray &payload, bool binary);
    void closeTask(int code);
    void frameArrived(QByteArray bytes);
    void connectionEnded();
    void log(DiagnosticLogLevel level, const QString &name, DiagnosticFields metadata = {},
             DiagnosticFields content = {}) const;
    [[nodiscard]] DiagnosticFields errorMetadata() const;
    [[nodiscard]] URLLoadingError openingError() const;

    Configuration m_configuration;
    std::unique_ptr<QWebSocket, void (*)(QWebSocket *)> m_task;
    bool m_ended = false;
    bool m_audioFinished = false;
    bool m_connected = false;
    bool m_connectionEnded = false;
    std::optional<WallTime> m_openedAt;
    qint64 m_sentAudioChunkCount = 0;
    qint64 m_sentAudioByteCount = 0;
    qint64 m_receivedMessageCount = 0;
    std::deque<QByteArray> m_frames;
    std::optional<OneShot<bool>> m_frameWaiter;
    std::optional<OneShot<bool>> m_openWaiter;
    std::optional<QAbstractSocket::SocketError> m_socketError;
    QString m_errorString;
    bool m_certificateRejected = false;
};

} // namespace dz
