/*
 * Runs one HTTP exchange as a coroutine over a QNetworkReply. The reply's signals, the deadline
 * watcher and the cancel callbacks do not return results themselves: each notes what happened in a
 * shared Progress and, where the exchange must stop, aborts the reply. The reply's finished signal
 * then wakes send(), which turns the flags, the status and the reply's error into one outcome,
 * with cancellation checked first, then the deadline, then the size cap. Because an abort looks
 * the same to Qt whoever caused it, a flag has to be set before abort() is called.
 */
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"

#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaServices/Network/NetworkErrorCodes.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QPointer>

#include <cstring>

namespace dz {

using namespace std::chrono;

std::optional<QByteArray> HttpAnswer::header(QByteArrayView name) const {
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return pair.second;
        }
    }
    return std::nullopt;
}

namespace {

// What the reply's signals noted while the exchange ran.
struct Progress {
    QByteArray body;
    bool tooLarge = false;
    bool truncated = false; // drained past the cap
    bool timedOut = false;
    bool cancelled = false;
    bool certificateRejected = false;
    // Clock readings from the reply's signals. One stays empty when its signal never came, and
    // metricsOf() leaves out whatever depends on it.
    std::optional<Duration> connecting;
    std::optional<Duration> encrypted;
    std::optional<Duration> requestSent;
    std::optional<Duration> head;
};

// Appends what still fits under `cap` and drops the rest.
void keepUpTo(QByteArray &kept, const QByteArray &chunk, qint64 cap, bool &truncated) {
    // With a cap of 10, 8 bytes kept and a chunk of 5, room is 2: two bytes are added and
    // truncated is set. A chunk that fits exactly does not set it.
    const qint64 room = std::max<qint64>(cap - kept.size(), 0);
    if (chunk.size() > room) {
        truncated = true;
    }
    kept += chunk.left(room);
}

qint64 wholeMilliseconds(Duration from, Duration to) {
    return duration_cast<milliseconds>(to - from).count();
}

HttpMetrics metricsOf(const Progress &progress, const QNetworkReply *reply) {
    HttpMetrics metrics;
    // Until the answer's head has arrived, neither the protocol nor the reuse of a connection is
    // known.
    if (progress.head) {
        metrics.networkProtocol = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()
                                      ? QStringLiteral("h2")
                                      : QStringLiteral("http/1.1");
        // Inferred: a reply that never signalled the start of a connection was carried by one
        // already open.
        metrics.reusedConnection = !progress.connecting.has_value();
    }
    // The encrypted signal comes only with TLS, so a plain HTTP exchange has no connectMs.
    if (progress.connecting && progress.encrypted) {
        metrics.connectMs = wholeMilliseconds(*progress.connecting, *progress.encrypted);
    }
    if (progress.requestSent && progress.head) {
        metrics.firstByteMs = wholeMilliseconds(*progress.requestSent, *progress.head);
    }
    return metrics;
}

QString errorTypeName(QNetworkReply::NetworkError error) {
    // Gives null for a number the enum does not name, hence the fallback.
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return QStringLiteral("QNetworkReply::") + QString::fromLatin1(key ? key : "UnknownNetworkError");
}

// The request body, readable once. Qt's HTTP/1 channel sends a request again on its own, up to
// three more times, when the connection closes before an answer; a check is a POST that the
// service may already have processed, and retrying is the caller's decision (with its records and
// its deadline rules). A body that cannot be rewound once read makes such a reply end with
// ContentReSendError instead, which is the connection lost.
class SingleUseBody final : public QIODevice {
public:
    explicit SingleUseBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    // Qt copies a sequential upload into a buffer of its own, which it could rewind; claiming
    // random access keeps it reading from this device.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool seek(qint64 position) override {
        // After 100 bytes are read, seek(0) is refused while seek(100) still works. Before the
        // first byte is read, every move is left to QIODevice.
        if (m_read && position < pos()) {
            return false;
        }
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char *data, qint64 maximum) override {
        const qint64 at = pos();
        const qint64 count = std::min<qint64>(maximum, m_bytes.size() - at);
        if (count <= 0) {
            return 0;
        }
        std::memcpy(data, m_bytes.constData() + at, std::size_t(count));
        m_read = true;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    bool m_read = false;
};

// Takes the pointer and the progress by value, as the coroutine can outlast the statement that
// started it. The QPointer turns null if the reply is deleted during the sleep.
QCoro::Task<> watchDeadline(Clock &clock, Duration timeout, CancellationToken stop, QPointer<QNetworkReply> reply,
                            std::shared_ptr<Progress> progress) {
    const SleepResult slept = co_await clock.sleep(timeout, stop);
    if (slept != SleepResult::elapsed || !reply) {
        co_return;
    }
    progress->timedOut = true;
    reply->abort();
}

} // namespace

QNetworkHttpTransport::QNetworkHttpTransport(QNetworkAccessManager &manager, Clock &clock)
    : m_manager(manager), m_clock(clock) {}

// Runs the abort callback of each exchange still waiting. Those coroutines may finish after this
// object is gone, so they must not touch its members once they resume.
QNetworkHttpTransport::~QNetworkHttpTransport() { m_lifetime.cancel(); }

QCoro::Task<HttpOutcome> QNetworkHttpTransport::send(HttpExchange exchange, CancellationToken token) {
    // Checked before anything is sent, so an exchange cancelled beforehand never reaches the
    // network.
    if (token.isCancelled() || m_lifetime.isCancelled()) {
        co_return Cancelled{};
    }
    applyServiceRequestSettings(exchange.request);
    // A local reference, so that the signal handlers below need not capture `this`.
    Clock &clock = m_clock;
    // A body in memory is readable once, so Qt cannot send it again behind the client's back; a
    // streamed body belongs to the caller.
    QIODevice *body = exchange.bodyDevice.get();
    SingleUseBody *ownBody = nullptr;
    if (!body) {
        ownBody = new SingleUseBody(std::move(exchange.body));
        body = ownBody;
    }
    const QPointer<QNetworkReply> reply = m_manager.sendCustomRequest(exchange.request, exchange.method, body);
    if (ownBody) {
        // The body had to exist before the reply did; from here the reply owns it and deletes it.
        ownBody->setParent(reply);
    }
    auto progress = std::make_shared<Progress>();
    const qint64 cap = std::max<qint64>(exchange.maximumAnswerBytes, 0);
    const bool drain = exchange.answerOverflow == HttpExchange::AnswerOverflow::drain;
    if (exchange.bodyDevice) {
        // The reply may still reach for its body until it is gone, which is after this call.
        QObject::connect(reply, &QObject::destroyed, [device = exchange.bodyDevice] {});
    }
    // Completed when the reply finishes or is destroyed, so the wait also ends if the reply is
    // deleted early. The value is not read; the QPointer tells the two cases apart.
    OneShot<bool> finished;

    auto *context = reply.data();
    QObject::connect(reply, &QNetworkReply::finished, context, [finished]() mutable { finished.complete(true); });
    QObject::connect(reply, &QObject::destroyed, [finished]() mutable { finished.complete(false); });
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, context,
                     [progress, &clock] { progress->connecting = clock.monotonic(); });
    QObject::connect(reply, &QNetworkReply::encrypted, context,
                     [progress, &clock] { progress->encrypted = clock.monotonic(); });
    QObject::connect(reply, &QNetworkReply::requestSent, context,
                     [progress, &clock] { progress->requestSent = clock.monotonic(); });
    // Only takes note. Nothing here tells the reply to ignore the errors, so the handshake still
    // fails, and the flag later selects -1202 over -1200.
    QObject::connect(reply, &QNetworkReply::sslErrors, context,
                     [progress](const QList<QSslError> &) { progress->certificateRejected = true; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [progress, &clock, reply, cap, drain] {
        // The signal can come more than once; the first one marks the head.
        if (!progress->head) {
            progress->head = clock.monotonic();
        }
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // With the default cap of 4194304 bytes, a declared length of 5000000 stops the exchange
        // before its body is read. Without a usable length, the count in readyRead decides.
        if (ok && length > cap && !drain && !progress->tooLarge) {
            progress->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context, [progress, reply, cap, drain] {
        if (progress->tooLarge) {
            return;
        }
        if (drain) {
            keepUpTo(progress->body, reply->readAll(), cap, progress->truncated);
            return;
        }
        progress->body += reply->readAll();
        // Exactly `cap` bytes are still accepted. The last chunk may overshoot before this check,
        // and the partial body is then discarded.
        if (progress->body.size() > cap) {
            progress->tooLarge = true;
            progress->body.clear();
            reply->abort();
        }
    });

    CancellationSource stopDeadline;
    // QCoro tasks start at once, so the deadline is already running here; it is ended through
    // stopDeadline and never awaited.
    [[maybe_unused]] auto deadline = watchDeadline(clock, exchange.timeout, stopDeadline.token(), reply, progress);
    const auto abortOnCancel = [progress, reply] {
        progress->cancelled = true;
        if (reply) {
            reply->abort();
        }
    };
    auto cancelRegistration = token.onCancel(abortOnCancel);
    auto lifetimeRegistration = m_lifetime.token().onCancel(abortOnCancel);

    co_await finished;
    // Ends the watcher's sleep early, so that it does not stay suspended until the full timeout.
    stopDeadline.cancel();
    cancelRegistration.reset();
    lifetimeRegistration.reset();
    // Nothing of `this` is used past this point: the transport may be gone.

    if (!reply) {
        co_return Cancelled{};
    }
    // The manager does not delete replies itself, so every return below relies on this owner.
    // deleteLater is needed because this code may be running inside the reply's own finished
    // signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                         [](QNetworkReply *r) { r->deleteLater(); });
    if (progress->cancelled) {
        co_return Cancelled{};
    }
    const HttpMetrics metrics = metricsOf(*progress, reply);
    // Must come before the error is examined: the abort leaves OperationCanceledError, which would
    // be reported as -1.
    if (progress->timedOut) {
        co_return HttpTransportFailure{-1001, QStringLiteral("dz::HttpDeadlineExceeded"), metrics};
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (progress->tooLarge && statusAttribute.isValid()) {
        HttpAnswer answer;
        answer.statusCode = statusAttribute.toInt();
        answer.headers = reply->rawHeaderPairs();
        answer.bodyTooLarge = true;
        answer.metrics = metrics;
        co_return answer;
    }
    // A 404 carries ContentNotFoundError and goes on as an answer. A 200 whose connection drops
    // midway carries RemoteHostClosedError and fails with -1005, although it has a status.
    if (error != QNetworkReply::NoError && !(statusAttribute.isValid() && isHTTPStatusError(error))) {
        co_return HttpTransportFailure{urlErrorCode(error, progress->certificateRejected), errorTypeName(error),
                                       metrics};
    }
    if (drain) {
        // Collects what arrived after the last readyRead.
        keepUpTo(progress->body, reply->readAll(), cap, progress->truncated);
    } else {
        progress->body += reply->readAll();
    }
    HttpAnswer answer;
    answer.statusCode = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    answer.headers = reply->rawHeaderPairs();
    answer.metrics = metrics;
    answer.bodyTruncated = progress->truncated;
    // That last read can itself pass the cap, but only when not draining, since keepUpTo() never
    // exceeds it.
    if (progress->body.size() > cap) {
        answer.bodyTooLarge = true;
    } else {
        answer.body = std::move(progress->body);
    }
    co_return answer;
}

} // namespace dz
