// A scripted socket service on virtual time for the socket client's state machine: a connector
// whose openings succeed, fail, hang until cancelled or take a while on the manual clock, and
// connections whose frames, pongs and end the test decides.
//
// Two ways a fake can hand results back, because the connection's contract allows both: through
// a OneShot (resumed later from the event loop, as the Qt socket does) or synchronously, from
// inside the cancel() or close() call (a sleep on the manual clock whose token is cancelled on
// the same thread). The client must come out the same either way.
#pragma once

#include "../services/ServiceTestSupport.h"

#include "DazEvizaServices/Socket/CorrectionSocketClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>

namespace dz::test {

class FakeSocket final : public CorrectionSocketConnection {
public:
    FakeSocket(ManualClock &clock, bool resumesInline) : m_clock(clock), m_resumesInline(resumesInline) {}

    QStringList sent;
    int closeCalls = 0;
    int pings = 0;
    std::optional<CorrectionAPIError> sendError;

    [[nodiscard]] bool closed() const { return m_end.has_value(); }

    // The commands sent so far, decoded: "type" and "requestId" are what the tests look at.
    [[nodiscard]] QList<QJsonObject> commands() const {
        QList<QJsonObject> all;
        for (const auto &text : sent) {
            all.append(QJsonDocument::fromJson(text.toUtf8()).object());
        }
        return all;
    }
    [[nodiscard]] QStringList commandTypes() const {
        QStringList types;
        for (const auto &command : commands()) {
            types.append(command.value(QStringLiteral("type")).toString());
        }
        return types;
    }

    void push(QString text) {
        m_frames.push_back(std::move(text));
        wakeReader();
    }
    // The service (or the network) ends the socket.
    void end(CorrectionAPIError error) {
        if (m_end) {
            return;
        }
        m_end = error;
        wakeReader();
        failPings();
    }
    void answerPing() {
        if (!m_pongs.empty()) {
            auto pong = m_pongs.front();
            m_pongs.pop_front();
            pong.complete(SocketResult<void>{});
        }
    }

    QCoro::Task<SocketResult<void>> send(QString text) override {
        if (m_end) {
            co_return tl::unexpected(*m_end);
        }
        if (sendError) {
            co_return tl::unexpected(*sendError);
        }
        sent.append(text);
        co_return SocketResult<void>{};
    }

    QCoro::Task<SocketResult<QString>> receive() override {
        for (;;) {
            if (!m_frames.empty()) {
                QString text = std::move(m_frames.front());
                m_frames.pop_front();
                co_return text;
            }
            if (m_end) {
                co_return tl::unexpected(*m_end);
            }
            if (m_resumesInline) {
                m_wake = CancellationSource();
                const CancellationToken wake = m_wake.token();
                [[maybe_unused]] const SleepResult slept = co_await m_clock.sleep(std::chrono::hours(24 * 365), wake);
            } else {
                OneShot<bool> waiter;
                m_reader = waiter;
                [[maybe_unused]] const bool woken = co_await waiter;
            }
        }
    }

    QCoro::Task<SocketResult<void>> ping() override {
        ++pings;
        if (m_end) {
            co_return tl::unexpected(*m_end);
        }
        OneShot<SocketResult<void>> pong;
        m_pongs.push_back(pong);
        co_return co_await pong;
    }

    void close() override {
        ++closeCalls;
        end(CorrectionAPIError::transport(-1005));
    }

private:
    void wakeReader() {
        if (m_resumesInline) {
            m_wake.cancel();
        } else if (m_reader) {
            std::exchange(m_reader, std::nullopt)->complete(true);
        }
    }
    void failPings() {
        const auto pongs = std::exchange(m_pongs, {});
        for (auto pong : pongs) {
            pong.complete(tl::unexpected(*m_end));
        }
    }

    ManualClock &m_clock;
    bool m_resumesInline;
    std::deque<QString> m_frames;
    std::optional<CorrectionAPIError> m_end;
    std::optional<OneShot<bool>> m_reader;
    CancellationSource m_wake;
    std::deque<OneShot<SocketResult<void>>> m_pongs;
};

class FakeService {
public:
    using Opened = CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>;
    struct Plan {
        enum class Mode { open, fail, hang, slow } mode = Mode::open;
        CorrectionClientError error = CorrectionAPIError::transport(-1004);
        Duration delay{};

        static Plan failing(CorrectionAPIError error) { return {Mode::fail, CorrectionClientError(error), {}}; }
        static Plan hanging() { return {Mode::hang, CorrectionClientError(Cancelled{}), {}}; }
        // Opens after `delay` on the manual clock; a cancel ends it inside the cancel() call.
        static Plan slow(Duration delay) { return {Mode::slow, CorrectionClientError(Cancelled{}), delay}; }
    };

    explicit FakeService(ManualClock &clock, bool resumesInline = false)
        : m_clock(clock), m_resumesInline(resumesInline) {}

    std::deque<Plan> plans; // in order; an empty list opens at once
    QList<QNetworkRequest> upgrades;
    QList<std::shared_ptr<FakeSocket>> sockets;
    int cancelledOpenings = 0;

    CorrectionSocketConnector connector() {
        return [this](QNetworkRequest request, CancellationToken token) { return open(std::move(request), token); };
    }
    [[nodiscard]] std::shared_ptr<FakeSocket> last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }

private:
    QCoro::Task<Opened> open(QNetworkRequest request, CancellationToken token) {
        upgrades.append(request);
        Plan plan;
        if (!plans.empty()) {
            plan = plans.front();
            plans.pop_front();
        }
        switch (plan.mode) {
        case Plan::Mode::open:
            co_return made();
        case Plan::Mode::fail:
            co_return tl::unexpected(plan.error);
        case Plan::Mode::hang: {
            OneShot<bool> cancelled;
            const auto registration = token.onCancel([cancelled]() mutable { cancelled.complete(true); });
            [[maybe_unused]] const bool seen = co_await cancelled;
            ++cancelledOpenings;
            co_return tl::unexpected(CorrectionClientError(Cancelled{}));
        }
        case Plan::Mode::slow: {
            // Resumes from inside the canceller's cancel() when cancelled.
            const SleepResult slept = co_await m_clock.sleep(plan.delay, token);
            if (slept == SleepResult::cancelled) {
                ++cancelledOpenings;
                co_return tl::unexpected(CorrectionClientError(Cancelled{}));
            }
            co_return made();
        }
        }
        co_return made();
    }
    Opened made() {
        auto socket = std::make_shared<FakeSocket>(m_clock, m_resumesInline);
        sockets.append(socket);
        return std::shared_ptr<CorrectionSocketConnection>(socket);
    }

    ManualClock &m_clock;
    bool m_resumesInline;
};

// How an outcome reads in a failure message and a data table.
inline QString describe(const CorrectionClientError &error) {
    if (const auto *service = std::get_if<CorrectionAPIError>(&error)) {
        switch (service->kind()) {
        case CorrectionAPIError::Kind::http:
            return QStringLiteral("http(%1)").arg(*service->statusCode());
        case CorrectionAPIError::Kind::transport:
            return QStringLiteral("transport(%1)").arg(service->urlErrorCode());
        case CorrectionAPIError::Kind::invalidConfiguration:
            return QStringLiteral("invalidConfiguration");
        case CorrectionAPIError::Kind::invalidResponse:
            return QStringLiteral("invalidResponse");
        }
    }
    if (std::holds_alternative<Cancelled>(error)) {
        return QStringLiteral("cancelled");
    }
    if (std::holds_alternative<SubscriptionAPIError>(error)) {
        return QStringLiteral("signInRequired");
    }
    return QStringLiteral("other");
}

template <typename T>
QString describe(const CorrectionClientResult<T> &result) {
    return result ? QStringLiteral("ok") : describe(result.error());
}

// A started call's outcome so far: "pending" until it has finished.
template <typename T>
QString outcome(Running<CorrectionClientResult<T>> &running) {
    return running.done() ? describe(running.value()) : QStringLiteral("pending");
}

inline QString completedFrame(const CorrectionRequest &request) {
    CorrectionSocketEvent event;
    event.type = CorrectionSocketEventType::completed;
    event.requestId = request.requestId;
    CorrectionResponse response;
    response.requestId = request.requestId;
    response.model = QStringLiteral("m1");
    response.snapshotHash = request.snapshotHash;
    response.correctedText = request.text;
    response.latencyMs = 4;
    event.response = response;
    return QString::fromUtf8(*event.encode());
}

inline QString writtenFrame(const WritingRequest &request) {
    CorrectionSocketEvent event;
    event.type = CorrectionSocketEventType::written;
    event.requestId = request.requestId;
    WritingResponse response;
    response.requestId = request.requestId;
    response.model = QStringLiteral("m1");
    response.snapshotHash = request.snapshotHash;
    response.text = QStringLiteral("Rewritten.");
    response.latencyMs = 4;
    event.written = response;
    return QString::fromUtf8(*event.encode());
}

inline WritingRequest writeRequest(QUuid id = QUuid::createUuid()) {
    WritingRequest request;
    request.requestId = id;
    request.text = QStringLiteral("Ths is a tset.");
    request.locale = QStringLiteral("en-US");
    request.snapshotHash = QStringLiteral("abc");
    return request;
}

} // namespace dz::test
