/*
 * Turns QWebSocket's signals into answers for waiting coroutines. Text and binary messages meet in
 * `arrived`, which hands the text to a waiting reader or queues it; a disconnect or a failed
 * connection leads to `ended`, which takes effect once and fails the waiting reader and pings.
 * `open` starts the socket and reads its first frame through the same `receive` that callers use
 * later. `endError` works out the reported error from flags the signal handlers leave behind, so a
 * handler must record what it knows before it calls `ended`.
 */
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"

#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"
#include "DazEvizaServices/Network/NetworkErrorCodes.h"

#include <QRegularExpression>
#include <QWebSocket>

namespace dz {

namespace {

constexpr qint64 connectionLostCode = -1005;
constexpr int sessionEndedCloseCode = 4401;

// The deleter of `m_socket`. The signals are cut first because their handlers capture the
// connection, which is gone by the time the event loop deletes the socket.
void deleteSocket(QWebSocket *socket) {
    if (socket) {
        socket->disconnect();
        // Not inside one of its own signals: the event loop deletes it.
        socket->deleteLater();
    }
}

} // namespace

CorrectionAPIError correctionSocketSessionEnded() {
    return CorrectionAPIError::http(401, SubscriptionAPIError::signInRequiredDescription(), std::nullopt);
}

// The word boundary keeps a longer number from being cut short: "code: 426 (Upgrade Required)"
// gives 426, while "code: 4260" gives nothing.
std::optional<qint64> upgradeStatusCode(QStringView errorString) {
    static const QRegularExpression pattern(QStringLiteral("Unhandled http status code: ([0-9]{3})\\b"));
    const auto match = pattern.match(errorString.toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 status = match.capturedView(1).toLongLong();
    // Three digits can still be no status, such as 099, and 101 is the successful switch of
    // protocols, not a refusal.
    if (status < 100 || status == 101) {
        return std::nullopt;
    }
    return status;
}

qint64 socketErrorCode(QAbstractSocket::SocketError error, bool certificateRejected) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return -1004;
    case QAbstractSocket::HostNotFoundError:
        return -1003;
    case QAbstractSocket::SocketTimeoutError:
        return CorrectionAPIError::timedOutURLErrorCode;
    // Qt uses this one error for a rejected certificate and for other handshake failures; the flag
    // set by `sslErrors` tells them apart.
    case QAbstractSocket::SslHandshakeFailedError:
        return certificateRejected ? -1202 : -1200;
    default:
        return connectionLostCode;
    }
}

QtWebSocketConnection::QtWebSocketConnection()
    : m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest), &deleteSocket) {
    QWebSocket *socket = m_socket.get();
    // A message may be split over several frames, so one limit bounds the assembled message and
    // the other a single frame.
    socket->setMaxAllowedIncomingMessageSize(maximumIncomingBytes);
    socket->setMaxAllowedIncomingFrameSize(maximumIncomingBytes);
    // The socket is owned here and its signals are cut before it goes, so `this` is safe.
    QObject::connect(socket, &QWebSocket::connected, socket, [this] { m_wasConnected = true; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString &message) { arrived(message); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                     [this](const QByteArray &message) { arrived(QString::fromUtf8(message)); });
    QObject::connect(socket, &QWebSocket::pong, socket, [this](quint64, const QByteArray &payload) {
        // Qt reports unsolicited pongs too: only the echo of a ping of ours answers it.
        if (m_pings.contains(payload)) {
            // `take` removes the waiter before completing it, so a repeated pong with the same
            // payload finds nothing to answer.
            m_pings.take(payload).complete(SocketResult<void>{});
        }
    });
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [this](const QList<QSslError> &) {
        // Only noted here. Since nobody calls `ignoreSslErrors`, the handshake still fails, and
        // `endError` then reports -1202 instead of -1200.
        m_certificateRejected = true;
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [this](QAbstractSocket::SocketError error) {
        // The first error is kept with its text, as later ones may be mere consequences; `open`
        // searches that text for the HTTP status.
        if (!m_socketError) {
            m_socketError = error;
            m_errorString = m_socket->errorString();
        }
        // A connection that was never established may not emit `disconnected`, so the error itself
        // has to end it. While the socket is still connected, the end is left to `disconnected`.
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            ended();
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { ended(); });
}

QtWebSocketConnection::~QtWebSocketConnection() {
    if (!m_ended) {
        closeWith(QWebSocketProtocol::CloseCodeNormal);
    }
}

void QtWebSocketConnection::arrived(QString text) {
    if (m_ended) {
        return;
    }
    if (m_reader) {
        auto reader = std::move(*m_reader);
        // The slot is emptied before completion because the resumed reader may call `receive`
        // again at once and must not be taken for a second reader.
        m_reader.reset();
        reader.complete(std::move(text));
        return;
    }
    m_frames.push_back(std::move(text));
}

// The service's close code comes first. A socket error counts only if the connection was never up:
// a time-out before `connected` gives -1001, the same error afterwards -1005.
CorrectionAPIError QtWebSocketConnection::endError() const {
    if (m_closeCode == sessionEndedCloseCode) {
        return correctionSocketSessionEnded();
    }
    if (!m_wasConnected && m_socketError) {
        return CorrectionAPIError::transport(socketErrorCode(*m_socketError, m_certificateRejected));
    }
    return CorrectionAPIError::transport(connectionLostCode);
}

void QtWebSocketConnection::ended() {
    if (m_ended) {
        return;
    }
    // Set before a waiter is completed, so that resumed code calling back in sees a closed
    // connection and a second end signal returns early.
    m_ended = true;
    // The service's close code, whichever of Qt's signals tells of the end first (an error
    // can come before `disconnected`); never read after a close of our own.
    if (m_wasConnected && !m_closedHere) {
        m_closeCode = int(m_socket->closeCode());
    }
    const CorrectionAPIError error = endError();
    if (m_reader) {
        auto reader = std::move(*m_reader);
        m_reader.reset();
        reader.complete(tl::unexpected(error));
    }
    // The map is taken out of the member first: a resumed waiter may reach this object again and
    // must not change what the loop walks over.
    const auto pings = std::exchange(m_pings, {});
    for (auto waiter : pings) {
        waiter.complete(tl::unexpected(error));
    }
}

void QtWebSocketConnection::closeWith(int code) {
    if (m_ended) {
        return;
    }
    // A close of our own is not the service's close code.
    m_closedHere = true;
    // The waiters are failed before the socket closes, so signals raised by the close find
    // `m_ended` set and do nothing. `m_closeCode` stays empty, which makes `endError` report
    // -1005.
    ended();
    m_socket->close(QWebSocketProtocol::CloseCode(code));
}

void QtWebSocketConnection::close() { closeWith(QWebSocketProtocol::CloseCodeNormal); }

QCoro::Task<SocketResult<void>> QtWebSocketConnection::send(QString text) {
    if (m_ended || m_socket->state() != QAbstractSocket::ConnectedState) {
        co_return tl::unexpected(m_ended ? endError() : CorrectionAPIError::transport(connectionLostCode));
    }
    const qint64 written = m_socket->sendTextMessage(text);
    // Zero bytes written is a failure only when there was text to write; an empty frame has no
    // payload to count. Success means Qt took the text, not that the service received it.
    if (written < 0 || (written == 0 && !text.isEmpty())) {
        co_return tl::unexpected(CorrectionAPIError::transport(connectionLostCode));
    }
    co_return SocketResult<void>{};
}

QCoro::Task<SocketResult<QString>> QtWebSocketConnection::receive() {
    // Queued frames are served even after the end: with two frames queued before a 4401 close, two
    // calls return texts and the third reports the ended session.
    if (!m_frames.empty()) {
        QString text = std::move(m_frames.front());
        m_frames.pop_front();
        co_return text;
    }
    if (m_ended || m_reader) {
        // One reader at a time: a second one is a caller's mistake, answered as a closed socket.
        co_return tl::unexpected(m_ended ? endError() : CorrectionAPIError::transport(connectionLostCode));
    }
    OneShot<SocketResult<QString>> waiter;
    // The copy in the member and the one awaited below stand for the same answer, which `arrived`
    // or `ended` completes.
    m_reader = waiter;
    co_return co_await waiter;
}

QCoro::Task<SocketResult<void>> QtWebSocketConnection::ping() {
    if (m_ended) {
        co_return tl::unexpected(endError());
    }
    const QByteArray payload = "dz-" + QByteArray::number(++m_nextPing);
    OneShot<SocketResult<void>> waiter;
    // Registered before the ping goes out, so the pong finds its waiter. The counter makes
    // payloads differ: "dz-1", "dz-2" and so on.
    m_pings.insert(payload, waiter);
    m_socket->ping(payload);
    co_return co_await waiter;
}

QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>>
QtWebSocketConnection::open(QNetworkRequest request, Clock &clock, CancellationToken token) {
    using Opened = CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>;
    std::shared_ptr<QtWebSocketConnection> connection(new QtWebSocketConnection());

    // Whichever comes first of the first frame (or the socket's end), the bound and the caller's
    // cancellation settles the opening.
    enum class Outcome { frame, ended, timedOut, cancelled };
    OneShot<Outcome> settled;
    CancellationSource boundSource;
    const auto registration = token.onCancel([settled]() mutable { settled.complete(Outcome::cancelled); });

    // Both helpers take parameters instead of captures: a coroutine's parameters live in its own
    // frame, while captures stay in the lambda object and can vanish before it resumes. The shared
    // pointer also keeps the connection alive during the read.
    auto firstFrame = [](std::shared_ptr<QtWebSocketConnection> socket, OneShot<Outcome> done) -> QCoro::Task<> {
        const auto frame = co_await socket->receive();
        done.complete(frame ? Outcome::frame : Outcome::ended);
    };
    auto bound = [](Clock *c, OneShot<Outcome> done, CancellationToken t) -> QCoro::Task<> {
        const SleepResult slept = co_await c->sleep(openingLimit, t);
        // A sleep ended by `boundSource` is not `elapsed` and reports nothing.
        if (slept == SleepResult::elapsed) {
            done.complete(Outcome::timedOut);
        }
    };
    connection->m_socket->open(request);
    // Reading may begin during the handshake, because `receive` waits without looking at the
    // socket's state.
    [[maybe_unused]] auto reading = firstFrame(connection, settled);
    [[maybe_unused]] auto bounding = bound(&clock, settled, boundSource.token());
    const Outcome outcome = co_await settled;
    boundSource.cancel();

    if (outcome == Outcome::frame) {
        co_return Opened(std::shared_ptr<CorrectionSocketConnection>(connection));
    }
    // A refused upgrade names its status only in the error text.
    const std::optional<qint64> status = upgradeStatusCode(connection->m_errorString);
    const CorrectionAPIError ending = connection->endError();
    // After a time-out or cancellation this also fails the `receive` that `firstFrame` is still
    // waiting on, so that coroutine finishes and lets go of the connection. After `Outcome::ended`
    // it returns at once.
    connection->closeWith(QWebSocketProtocol::CloseCodeGoingAway);
    switch (outcome) {
    case Outcome::cancelled:
        co_return tl::unexpected(CorrectionClientError(Cancelled{}));
    case Outcome::timedOut:
        co_return tl::unexpected(
            CorrectionClientError(CorrectionAPIError::transport(CorrectionAPIError::timedOutURLErrorCode)));
    case Outcome::frame:
    case Outcome::ended:
        break;
    }
    // The status wins over the socket error: a 503 refusal is reported as http(503), although
    // `ending` holds only a transport code.
    if (status) {
        co_return tl::unexpected(
            CorrectionClientError(CorrectionAPIError::http(*status, httpReasonPhrase(*status), std::nullopt)));
    }
    co_return tl::unexpected(CorrectionClientError(ending));
}

CorrectionSocketConnector QtWebSocketConnection::connector(Clock &clock) {
    Clock *c = &clock;
    return [c](QNetworkRequest request, CancellationToken token) {
        return open(std::move(request), *c, std::move(token));
    };
}

} // namespace dz
