/*
 * Runs one streaming transcription session over a QWebSocket, written as coroutines. connect()
 * performs the upgrade, sends the start message and launches the receive loop, which takes queued
 * frames in order, parses them and awaits the event callback. Qt's signals queue frames or set
 * flags, then complete the OneShot that a suspended coroutine waits on. m_ended is the shared
 * latch: a final server event, a failure or cancel() sets it, after which audio is dropped and the
 * loop stops.
 */
#include "DazEvizaServices/Transcription/GatewayTranscriptionSocket.h"

#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"
#include "DazEvizaServices/Transcription/TranscriptionTexts.h"

#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace dz {

namespace {

const QString subsystem = QStringLiteral("transcription");
// Applied to single frames and to whole messages alike; the product is 4,194,304 bytes.
constexpr quint64 maximumIncomingBytes = 4 * 1024 * 1024;

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Uses deleteLater() because the task may be released while one of its own signals is being
// handled, for example when a callback leads to cancel(). The signals are cut first: the lambdas
// in connect() capture a plain `this`, and the QWebSocket lives on until the event loop deletes
// it.
void deleteTask(QWebSocket *task) {
    if (task) {
        task->disconnect();
        task->deleteLater();
    }
}

} // namespace

std::shared_ptr<GatewayTranscriptionSocket> GatewayTranscriptionSocket::make(Configuration configuration) {
    return std::shared_ptr<GatewayTranscriptionSocket>(new GatewayTranscriptionSocket(std::move(configuration)));
}

GatewayTranscriptionSocket::GatewayTranscriptionSocket(Configuration configuration)
    : m_configuration(std::move(configuration)), m_task(nullptr, &deleteTask) {}

GatewayTranscriptionSocket::~GatewayTranscriptionSocket() = default;

GatewayTranscriptionEvent GatewayTranscriptionSocket::parse(QByteArrayView bytes) {
    return GatewayTranscriptionFrame::parse(bytes);
}

void GatewayTranscriptionSocket::log(DiagnosticLogLevel level, const QString &name, DiagnosticFields metadata,
                                     DiagnosticFields content) const {
    const auto &store = m_configuration.diagnosticLog;
    if (!store) {
        return;
    }
    // Zero until connect() sets m_openedAt. That stamp is taken before open(), so the handshake
    // counts too: opened at 10.000 s and logged at 12.345 s gives 2345.
    const qint64 openMs =
        m_openedAt ? std::chrono::duration_cast<std::chrono::milliseconds>(m_configuration.clock.wallTime() - *m_openedAt)
                         .count()
                   : 0;
    DiagnosticFields counters{
        {QStringLiteral("sentAudioChunkCount"), QString::number(m_sentAudioChunkCount)},
        {QStringLiteral("sentAudioByteCount"), QString::number(m_sentAudioByteCount)},
        {QStringLiteral("receivedMessageCount"), QString::number(m_receivedMessageCount)},
        {QStringLiteral("audioFinished"), flag(m_audioFinished)},
        {QStringLiteral("closeCode"), QString::number(m_task ? int(m_task->closeCode()) : 0)},
        {QStringLiteral("openMs"), QString::number(openMs)},
    };
    // The event's own keys win.
    counters.insert(metadata);
    store->record(level, subsystem, name, std::nullopt, m_configuration.sessionID, m_configuration.runID,
                  std::move(counters), std::move(content));
}

// Describes send and receive failures as well as a failed opening. The first recorded socket error
// decides; if the connection ended without one, there is nothing to map and the fixed fallback is
// returned.
URLLoadingError GatewayTranscriptionSocket::openingError() const {
    if (m_socketError) {
        return URLLoadingError{socketErrorCode(*m_socketError, m_certificateRejected),
                               QStringLiteral("QAbstractSocket::SocketError")};
    }
    return URLLoadingError{-1005, QStringLiteral("QWebSocket::disconnected")};
}

// Reads the live task, so after cancel() has released it closeCode is 0 and taskState is 3. A
// socket that is still connecting also reports 3. The HTTP status comes from the saved error text
// and is "none" when that yields no status.
DiagnosticFields GatewayTranscriptionSocket::errorMetadata() const {
    const URLLoadingError error = openingError();
    const std::optional<qint64> status = upgradeStatusCode(m_errorString);
    // The states of the designed platform's socket task: running 0, canceling 2, completed 3.
    int taskState = 3;
    if (m_task && m_task->state() == QAbstractSocket::ConnectedState) {
        taskState = 0;
    } else if (m_task && m_task->state() == QAbstractSocket::ClosingState) {
        taskState = 2;
    }
    return {
        {QStringLiteral("errorDomain"), QStringLiteral("NSURLErrorDomain")},
        {QStringLiteral("errorCode"), QString::number(error.code)},
        {QStringLiteral("closeCode"), QString::number(m_task ? int(m_task->closeCode()) : 0)},
        {QStringLiteral("taskState"), QString::number(taskState)},
        {QStringLiteral("httpStatus"), status ? QString::number(*status) : QStringLiteral("none")},
    };
}

// The frame is queued before the waiter completes, so the woken nextFrame() finds it.
// std::exchange empties the slot before complete() runs, so a coroutine resumed at that point can
// store a new waiter without having it wiped.
void GatewayTranscriptionSocket::frameArrived(QByteArray bytes) {
    m_frames.push_back(std::move(bytes));
    if (m_frameWaiter) {
        std::exchange(m_frameWaiter, std::nullopt)->complete(true);
    }
}

// Can run twice for one failure, from the error signal and again from disconnected; the second
// pass finds the waiter slots empty. Queued frames are left for nextFrame() to drain.
void GatewayTranscriptionSocket::connectionEnded() {
    m_connectionEnded = true;
    if (m_openWaiter) {
        std::exchange(m_openWaiter, std::nullopt)->complete(false);
    }
    if (m_frameWaiter) {
        std::exchange(m_frameWaiter, std::nullopt)->complete(false);
    }
}

// Single use: m_task stays set after a failed opening, so a second call gets the cancelled error
// and a retry needs a new object. Failures here are returned to the caller, do not reach onFailure
// and do not set m_ended.
QCoro::Task<tl::expected<void, URLLoadingError>> GatewayTranscriptionSocket::connect() {
    using Result = tl::expected<void, URLLoadingError>;
    if (m_task || m_ended) {
        co_return Result(tl::unexpect, URLLoadingError{-999, QStringLiteral("cancelled")});
    }
    m_task.reset(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest));
    QWebSocket *task = m_task.get();
    task->setMaxAllowedIncomingMessageSize(maximumIncomingBytes);
    task->setMaxAllowedIncomingFrameSize(maximumIncomingBytes);
    // The task is owned here and its signals are cut before it goes, so `this` is safe.
    QObject::connect(task, &QWebSocket::connected, task, [this] {
        m_connected = true;
        if (m_openWaiter) {
            std::exchange(m_openWaiter, std::nullopt)->complete(true);
        }
    });
    QObject::connect(task, &QWebSocket::textMessageReceived, task,
                     [this](const QString &message) { frameArrived(message.toUtf8()); });
    QObject::connect(task, &QWebSocket::binaryMessageReceived, task,
                     [this](const QByteArray &message) { frameArrived(message); });
    // The errors are not ignored, so Qt still fails the handshake; the flag lets openingError()
    // take the rejected certificate into account.
    QObject::connect(task, &QWebSocket::sslErrors, task, [this](const QList<QSslError> &) { m_certificateRejected = true; });
    QObject::connect(task, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), task,
                     [this](QAbstractSocket::SocketError error) {
                         // Keeps the first error and its text, so a follow-up error cannot replace
                         // the cause that gets reported.
                         if (!m_socketError) {
                             m_socketError = error;
                             m_errorString = m_task->errorString();
                         }
                         // An error on a socket that is still connected does not end the run; a
                         // later disconnected signal would.
                         if (m_task->state() != QAbstractSocket::ConnectedState) {
                             connectionEnded();
                         }
                     });
    QObject::connect(task, &QWebSocket::disconnected, task, [this] { connectionEnded(); });

    QWebSocketHandshakeOptions options;
    options.setSubprotocols({transcriptionProtocol, authProtocolPrefix + m_configuration.token});
    m_openedAt = m_configuration.clock.wallTime();
    OneShot<bool> opened;
    // Stored before open() so that any signal from the attempt finds it; completing this copy
    // wakes the wait on `opened`.
    m_openWaiter = opened;
    task->open(QNetworkRequest(m_configuration.url), options);
    const bool open = co_await opened;
    // cancel() during the handshake sets m_ended and then completes the wait with false, which is
    // how a cancellation is told apart from a network failure.
    if (!open || m_ended || !m_task) {
        co_return Result(tl::unexpect, m_ended ? URLLoadingError{-999, QStringLiteral("cancelled")} : openingError());
    }
    if (!send(GatewayTranscriptionFrame::startMessage().toUtf8(), false)) {
        co_return Result(tl::unexpect, openingError());
    }
    log(DiagnosticLogLevel::info, QStringLiteral("socket.start_message_sent"),
        {{QStringLiteral("host"), m_configuration.url.host().isEmpty() ? QStringLiteral("unknown")
                                                                        : m_configuration.url.host()},
         {QStringLiteral("path"), m_configuration.url.path()}});
    // Not awaited: a QCoro task starts at once and keeps running after its handle is dropped, so
    // connect() can return while the loop waits. The shared_ptr argument lives in the coroutine
    // frame and holds the object alive. Frames that arrived earlier are already queued.
    receiveLoop(shared_from_this());
    co_return Result();
}

bool GatewayTranscriptionSocket::send(const QByteArray &payload, bool binary) {
    if (!m_task || m_connectionEnded || m_task->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    const qint64 sent = binary ? m_task->sendBinaryMessage(payload) : m_task->sendTextMessage(QString::fromUtf8(payload));
    // Both calls return a byte count, for text that of the UTF-8 form, so it compares directly
    // with the payload size; a short count is a failure.
    return sent == payload.size();
}

QCoro::Task<> GatewayTranscriptionSocket::sendAudio(QByteArray chunk) {
    // Chunks that come before connect(), after finishAudio() or after the end are dropped
    // silently, not treated as failures.
    if (m_ended || m_audioFinished || !m_task) {
        co_return;
    }
    if (send(chunk, true)) {
        // Counts only complete sends: two chunks of 3200 bytes give 2 and 6400.
        ++m_sentAudioChunkCount;
        m_sentAudioByteCount += chunk.size();
        co_return;
    }
    DiagnosticFields metadata = errorMetadata();
    metadata.insert(QStringLiteral("payload"), QStringLiteral("audio"));
    log(DiagnosticLogLevel::info, QStringLiteral("socket.send_failed"), metadata,
        {{QStringLiteral("errorDescription"), QStringLiteral("URLLoadingError(code: %1)").arg(openingError().code)}});
    co_await failOnce(TranscriptionTexts::connectionInterrupted());
}

QCoro::Task<> GatewayTranscriptionSocket::finishAudio() {
    if (m_ended || m_audioFinished || !m_task) {
        co_return;
    }
    // Set first: no audio frame may follow the end of the audio.
    m_audioFinished = true;
    // A failed send leaves m_audioFinished set, so a repeated call does nothing and the failure is
    // reported through failOnce().
    if (send(GatewayTranscriptionFrame::audioDoneMessage().toUtf8(), false)) {
        log(DiagnosticLogLevel::info, QStringLiteral("socket.audio_done_sent"));
        co_return;
    }
    DiagnosticFields metadata = errorMetadata();
    metadata.insert(QStringLiteral("payload"), QStringLiteral("audio_done"));
    log(DiagnosticLogLevel::info, QStringLiteral("socket.send_failed"), metadata,
        {{QStringLiteral("errorDescription"), QStringLiteral("URLLoadingError(code: %1)").arg(openingError().code)}});
    co_await failOnce(TranscriptionTexts::connectionInterrupted());
}

// Drains the queue before looking at the end flags, so a `finished` frame that arrived just ahead
// of the disconnect is still delivered. The waiter's value is ignored; the loop rechecks the state
// after each wake. There is one waiter slot, so only one coroutine may wait here at a time.
QCoro::Task<std::optional<QByteArray>> GatewayTranscriptionSocket::nextFrame() {
    while (true) {
        if (!m_frames.empty()) {
            QByteArray frame = std::move(m_frames.front());
            m_frames.pop_front();
            co_return frame;
        }
        if (m_connectionEnded || m_ended) {
            co_return std::nullopt;
        }
        OneShot<bool> waiter;
        m_frameWaiter = waiter;
        co_await waiter;
    }
}

QCoro::Task<> GatewayTranscriptionSocket::receiveLoop(std::shared_ptr<GatewayTranscriptionSocket> self) {
    while (!m_ended) {
        const std::optional<QByteArray> frame = co_await nextFrame();
        if (!frame) {
            DiagnosticFields metadata = errorMetadata();
            metadata.insert(QStringLiteral("ended"), flag(m_ended));
            const DiagnosticFields content{
                {QStringLiteral("errorDescription"), QStringLiteral("URLLoadingError(code: %1)").arg(openingError().code)},
                {QStringLiteral("closeReason"), m_task ? m_task->closeReason() : QString()},
            };
            // With m_ended set, whoever ended the run has already logged the closing, so this only
            // leaves a debug entry. Otherwise the connection dropped by itself and the owner must
            // be told.
            if (m_ended) {
                log(DiagnosticLogLevel::debug, QStringLiteral("socket.receive_ended"), metadata, content);
                co_return;
            }
            log(DiagnosticLogLevel::info, QStringLiteral("socket.receive_failed"), metadata, content);
            co_await failOnce(TranscriptionTexts::connectionInterrupted());
            co_return;
        }
        // Incremented before logging, so messageIndex starts at 1.
        ++m_receivedMessageCount;
        log(DiagnosticLogLevel::debug, QStringLiteral("socket.message_received"),
            {{QStringLiteral("byteCount"), QString::number(frame->size())},
             {QStringLiteral("messageIndex"), QString::number(m_receivedMessageCount)}});
        co_await handleServerData(*frame);
    }
    (void)self;
}

// The callback runs before m_ended is set, so during a final event hasEnded() can still be false
// and the task is not yet closed by this method.
QCoro::Task<> GatewayTranscriptionSocket::handleServerData(QByteArray bytes) {
    const GatewayTranscriptionEvent event = parse(bytes);
    if (m_configuration.onEvent) {
        // The copy sits in the coroutine frame and keeps the callable alive across the suspension.
        const OnEvent onEvent = m_configuration.onEvent;
        co_await onEvent(event);
    }
    const bool finished = event.kind == GatewayTranscriptionEvent::Kind::finished;
    if (finished || event.kind == GatewayTranscriptionEvent::Kind::error) {
        // While the callback was awaited, cancel() or a failed send may have ended the run and
        // logged socket.closed already.
        if (!m_ended) {
            log(DiagnosticLogLevel::info, QStringLiteral("socket.closed"),
                {{QStringLiteral("initiator"), finished ? QStringLiteral("server_finished") : QStringLiteral("server_error")}});
        }
        m_ended = true;
        closeTask(QWebSocketProtocol::CloseCodeNormal);
    }
}

// m_ended is set before anything is awaited. When a send and the receive loop both fail on the
// same broken link, the second caller returns at the top and onFailure runs once.
QCoro::Task<> GatewayTranscriptionSocket::failOnce(QString message) {
    if (m_ended) {
        co_return;
    }
    log(DiagnosticLogLevel::info, QStringLiteral("socket.closed"),
        {{QStringLiteral("initiator"), QStringLiteral("connection_failure")}},
        {{QStringLiteral("failureMessage"), message}});
    m_ended = true;
    closeTask(QWebSocketProtocol::CloseCodeGoingAway);
    if (m_configuration.onFailure) {
        const OnFailure onFailure = m_configuration.onFailure;
        co_await onFailure(message);
    }
}

// Callers set m_ended first: a woken nextFrame() rechecks the flags and would otherwise start
// waiting again.
void GatewayTranscriptionSocket::closeTask(int code) {
    if (m_task && m_task->state() != QAbstractSocket::UnconnectedState) {
        m_task->close(QWebSocketProtocol::CloseCode(code));
    }
    // A receive still waiting ends now; it finds the socket ended.
    if (m_frameWaiter) {
        std::exchange(m_frameWaiter, std::nullopt)->complete(false);
    }
    if (m_openWaiter) {
        std::exchange(m_openWaiter, std::nullopt)->complete(false);
    }
}

// May be repeated: a second call logs nothing and finds no task to close. After a server-side end
// it still releases the task. The reset comes last because the log entry and closeTask() both read
// the task.
void GatewayTranscriptionSocket::cancel() {
    if (!m_ended) {
        log(DiagnosticLogLevel::info, QStringLiteral("socket.closed"),
            {{QStringLiteral("initiator"), QStringLiteral("client_cancel")}});
    }
    m_ended = true;
    closeTask(QWebSocketProtocol::CloseCodeNormal);
    m_task.reset();
}

} // namespace dz
