// The correction socket over QWebSocket, and the default connector that opens it.
//
//   CorrectionSocketConnector connector = dz::QtWebSocketConnection::connector(clock);
//   auto opened = co_await connector(request, token);
//
// The connector opens the socket with the request's headers in the upgrade (bearer and
// correlation headers), under the default TLS configuration (never an ignored certificate
// error), and returns only after the service's first frame, which it discards. Upgrade and first
// frame together get `openingLimit` on the injected clock: a service that never answers, or
// upgrades and stays silent, fails with transport(-1001) instead of holding the opening for
// good. A failed opening closes with 1001; a refused upgrade gives http(status) with the fixed
// reason phrase; no status found in Qt's report means a failure below HTTP. Incoming messages
// and frames over `maximumIncomingBytes` make Qt close the socket (1009).
//
// Frames arrive in one FIFO in order, text and binary alike. Each ping carries its own payload
// and only the pong that echoes it answers it; unsolicited pongs are ignored. Main thread only.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaServices/Socket/CorrectionSocketConnection.h"

#include <QAbstractSocket>
#include <QHash>
#include <QStringView>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QWebSocket;

namespace dz {

// The HTTP status of a refused upgrade from Qt's error text ("...Unhandled http status code:
// 426 (Upgrade Required)."); absent when the text names none (a failure below HTTP) or names
// 101. Qt 6.4 reports the status nowhere else; tests pin the wording against the local peer.
[[nodiscard]] std::optional<qint64> upgradeStatusCode(QStringView errorString);

// A socket error as a URL loading code: refused -1004, host not found -1003, time-out -1001, a
// certificate that was not trusted -1202, another TLS failure -1200, anything else -1005.
[[nodiscard]] qint64 socketErrorCode(QAbstractSocket::SocketError error, bool certificateRejected);

class QtWebSocketConnection final : public CorrectionSocketConnection {
public:
    static constexpr std::chrono::seconds openingLimit{10};
    static constexpr quint64 maximumIncomingBytes = 4 * 1024 * 1024;

    static QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>>
    open(QNetworkRequest request, Clock &clock, CancellationToken token);
    // `clock` must outlive every opening the connector starts.
    static CorrectionSocketConnector connector(Clock &clock);

    ~QtWebSocketConnection() override;
    QtWebSocketConnection(const QtWebSocketConnection &) = delete;
    QtWebSocketConnection &operator=(const QtWebSocketConnection &) = delete;

    QCoro::Task<SocketResult<void>> send(QString text) override;
    QCoro::Task<SocketResult<QString>> receive() override;
    QCoro::Task<SocketResult<void>> ping() override;
    void close() override;

private:
    QtWebSocketConnection();
    void arrived(QString text);
    void ended();
    void closeWith(int code);
    [[nodiscard]] CorrectionAPIError endError() const;

    std::unique_ptr<QWebSocket, void (*)(QWebSocket *)> m_socket;
    std::deque<QString> m_frames;
    std::optional<OneShot<SocketResult<QString>>> m_reader;
    QHash<QByteArray, OneShot<SocketResult<void>>> m_pings;
    quint64 m_nextPing = 0;
    bool m_ended = false;
    bool m_wasConnected = false;
    bool m_closedHere = false;
    bool m_certificateRejected = false;
    std::optional<QAbstractSocket::SocketError> m_socketError;
    QString m_errorString;
    std::optional<int> m_closeCode; // the service's close code, once it closed
};

} // namespace dz
