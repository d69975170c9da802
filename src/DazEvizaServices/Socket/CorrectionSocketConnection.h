// One open WebSocket of the correction service, as the socket client uses it: send a text frame,
// receive the next frame's text, ping, close. The client obtains each connection from its
// connector, an asynchronous function from the upgrade request to an open connection, so a test
// or another transport can stand in for the whole socket.
//
//   auto opened = co_await connector(request, token);       // returns after the first frame
//   if (!opened) fail(opened.error());                       // http(426, ...), transport(-1001), ...
//   std::shared_ptr<CorrectionSocketConnection> socket = *opened;
//   co_await socket->send(text);
//   const auto next = co_await socket->receive();            // the next frame, or why none comes
//
// Contract: used on the thread that made it (the main thread). One reader, any number of
// senders and one pinger at a time. close() never fails, may be called at any time, and fails
// every receive and ping still waiting; a closed connection fails every later call.
#pragma once

#include "DazEvizaServices/Correction/CorrectionAPIError.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"

#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <functional>
#include <memory>

namespace dz {

template <typename T>
using SocketResult = tl::expected<T, CorrectionAPIError>;

class CorrectionSocketConnection {
public:
    virtual ~CorrectionSocketConnection() = default;

    // Sends one text frame; a transport error when the socket cannot take it.
    virtual QCoro::Task<SocketResult<void>> send(QString text) = 0;
    // The next frame's text (binary frames read as UTF-8, invalid sequences as U+FFFD). When the
    // socket has closed: `sessionEnded` for the service's close code 4401, else transport(-1005).
    virtual QCoro::Task<SocketResult<QString>> receive() = 0;
    // A ping whose own pong answers it; no deadline of its own (the keep-alive sets one).
    virtual QCoro::Task<SocketResult<void>> ping() = 0;
    virtual void close() = 0;
};

// Opens one socket for an upgrade request; cancelling the token abandons the opening (Cancelled).
using CorrectionSocketConnector = std::function<QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>>(
    QNetworkRequest, CancellationToken)>;

// The error of a socket the service closed with 4401: http 401 with the sign-in text.
[[nodiscard]] CorrectionAPIError correctionSocketSessionEnded();

} // namespace dz
