// Shared by the correction client tests: a transport of canned answers on virtual time, an
// in-memory token store, requests and answers, and a driver that runs a coroutine to its end by
// turning the event loop and advancing the manual clock to the next sleeper.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Network/HttpTransport.h"

#include <QCoreApplication>

#include <deque>
#include <memory>

namespace dz::test {

// Answers one exchange after `latency` of virtual time, or never (held until cancelled or
// released by hand) when `held` is set.
struct CannedAnswer {
    HttpOutcome outcome;
    Duration latency{};
    bool held = false;
    bool ignoresCancellation = false;
};

class CannedTransport final : public HttpTransport {
public:
    struct Sent {
        HttpExchange exchange;
        Duration at{};
        bool cancelled = false;
        OneShot<HttpOutcome> release;
    };

    explicit CannedTransport(ManualClock &clock) : m_clock(clock) {}

    // Answers, in order; when none is left, answerFor (if set) builds one from the exchange.
    std::deque<CannedAnswer> script;
    std::function<CannedAnswer(const HttpExchange &)> answerFor;
    QList<std::shared_ptr<Sent>> sent;

    QCoro::Task<HttpOutcome> send(HttpExchange exchange, CancellationToken token) override {
        auto record = std::make_shared<Sent>();
        record->exchange = exchange;
        record->at = m_clock.monotonic();
        sent.append(record);
        CannedAnswer answer;
        if (!script.empty()) {
            answer = std::move(script.front());
            script.pop_front();
        } else if (answerFor) {
            answer = answerFor(exchange);
        } else {
            answer.held = true;
        }
        return reply(m_clock, record, std::move(answer), std::move(token));
    }

private:
    static QCoro::Task<HttpOutcome> reply(ManualClock &clock, std::shared_ptr<Sent> record, CannedAnswer answer,
                                          CancellationToken token) {
        const std::weak_ptr<Sent> weak = record;
        CancellationRegistration registration;
        if (!answer.ignoresCancellation) {
            registration = token.onCancel([weak] {
                if (auto s = weak.lock()) {
                    s->cancelled = true;
                    s->release.complete(Cancelled{});
                }
            });
        }
        if (answer.held) {
            co_return co_await record->release;
        }
        const CancellationToken sleepToken = answer.ignoresCancellation ? CancellationToken() : token;
        // g++ 12: never compare a co_await result inside a condition; name it first.
        const SleepResult slept = co_await clock.sleep(answer.latency, sleepToken);
        if (slept == SleepResult::cancelled) {
            record->cancelled = true;
            co_return Cancelled{};
        }
        co_return answer.outcome;
    }

    ManualClock &m_clock;
};

class MemoryCredentials final : public SessionCredentials {
public:
    tl::expected<std::optional<QString>, SessionCredentialError> stored = std::optional<QString>(QStringLiteral("token-1"));
    int reads = 0;
    QCoro::Task<tl::expected<std::optional<QString>, SessionCredentialError>> token() override {
        ++reads;
        auto copy = stored; // g++ 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString token) override {
        stored = std::optional<QString>(std::move(token));
        co_return SessionCredentialResult<void>{};
    }
    QCoro::Task<SessionCredentialResult<void>> remove() override {
        stored = std::optional<QString>();
        co_return SessionCredentialResult<void>{};
    }
};

inline CorrectionRequest checkRequest(const QString &text = QStringLiteral("Ths is a tset."),
                                      QList<QString> dictionary = {}) {
    return makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt, QStringLiteral("en-US"),
                                 dictionary, {}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

inline QByteArray answerBody(const CorrectionRequest &request, const QString &model = QStringLiteral("m1")) {
    CorrectionResponse response;
    response.requestId = request.requestId;
    response.model = model;
    response.snapshotHash = request.snapshotHash;
    response.correctedText = request.text;
    response.latencyMs = 5;
    return *response.encode();
}

inline HttpAnswer httpAnswer(qint64 status, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    HttpAnswer answer;
    answer.statusCode = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// An answer that echoes the request it answers.
inline CannedAnswer echoing(const HttpExchange &exchange, Duration latency = {}) {
    const auto sent = CorrectionRequest::decode(exchange.body);
    return CannedAnswer{httpAnswer(200, answerBody(*sent)), latency};
}

namespace detail {
template <typename T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
}
} // namespace detail

// Keeps a started coroutine's result for later inspection.
template <typename T>
struct Running {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    [[nodiscard]] bool done() const { return result->has_value(); }
    T &value() { return **result; }
};

template <typename T>
Running<T> start(QCoro::Task<T> task) {
    Running<T> running;
    [[maybe_unused]] auto holder = detail::store(std::move(task), running.result);
    return running;
}

// Turns the event loop until nothing is queued, without moving the clock.
inline void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

// Runs until `running` is done, advancing the clock to each next sleeper when nothing else moves.
template <typename T>
T &drive(ManualClock &clock, Running<T> &running) {
    for (int i = 0; i < 10000 && !running.done(); ++i) {
        settle();
        if (running.done()) {
            break;
        }
        if (const auto next = clock.nextDeadline()) {
            clock.advance(*next - clock.monotonic());
        }
    }
    if (!running.done()) {
        qFatal("the coroutine did not finish");
    }
    return running.value();
}

template <typename T>
T drive(ManualClock &clock, QCoro::Task<T> task) {
    auto running = start(std::move(task));
    return drive(clock, running);
}

} // namespace dz::test
