// The network step of the service clients, behind one seam: a built request goes in, and what
// came back comes out as a value: an answer (any status, the body read), a failure below HTTP
// with its URL-loading code, or Cancelled. Tests and benchmarks put canned answers behind it;
// the application uses QNetworkHttpTransport over the process's one network manager.
//
//   HttpExchange exchange{.method = "POST", .request = request, .body = bytes,
//                         .timeout = std::chrono::seconds(30)};
//   const HttpOutcome outcome = co_await transport.send(std::move(exchange), token);
//   if (const auto *answer = std::get_if<HttpAnswer>(&outcome)) use(answer->statusCode);
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Cancelled.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace dz {

inline constexpr qint64 defaultMaximumAnswerBytes = 4 * 1024 * 1024;

struct HttpExchange {
    // What happens to an answer body beyond maximumAnswerBytes.
    enum class AnswerOverflow {
        abort, // the exchange stops; the answer keeps its status and has bodyTooLarge set
        drain, // the first maximumAnswerBytes are kept, the rest is read and dropped
    };

    QByteArray method;
    QNetworkRequest request; // URL and headers
    QByteArray body;
    // One deadline over the whole exchange, from the moment it is sent.
    Duration timeout{};
    // When set, the body is streamed from this open device instead of `body` (a file that
    // must not be held in memory). The transport keeps it alive until the exchange is over.
    std::shared_ptr<QIODevice> bodyDevice{};
    // Counted after content decoding.
    qint64 maximumAnswerBytes = defaultMaximumAnswerBytes;
    AnswerOverflow answerOverflow = AnswerOverflow::abort;
};

// What the network library saw of one exchange, on the injected clock. Absent values are left
// out of records.
struct HttpMetrics {
    std::optional<QString> networkProtocol; // "h2" or "http/1.1"
    std::optional<bool> reusedConnection;
    std::optional<qint64> connectMs;   // lookup, TCP and TLS together
    std::optional<qint64> firstByteMs; // request sent to the answer's head
};

struct HttpAnswer {
    qint64 statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body passed the size cap and was not read; `body` is then empty.
    bool bodyTooLarge = false;
    // With AnswerOverflow::drain: the body passed the cap, and `body` holds its beginning.
    bool bodyTruncated = false;
    HttpMetrics metrics;

    // The first header of that name, compared without case.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HttpTransportFailure {
    qint64 urlErrorCode = -1;
    // A stable name of what failed ("QNetworkReply::ConnectionRefusedError", ...), never the
    // library's message text.
    QString errorType;
    HttpMetrics metrics;
};

using HttpOutcome = std::variant<HttpAnswer, HttpTransportFailure, Cancelled>;

class HttpTransport {
public:
    // Answers larger than this, counted after content decoding, are not read (unless an
    // exchange sets its own bound).
    static constexpr qint64 maximumAnswerBytes = defaultMaximumAnswerBytes;

    virtual ~HttpTransport() = default;
    // Sends one exchange; cancelling `token` aborts it and yields Cancelled. Must be awaited on
    // the thread the transport lives on.
    virtual QCoro::Task<HttpOutcome> send(HttpExchange exchange, CancellationToken token) = 0;
};

} // namespace dz
