// Shared by the socket client tests: a scripted connection (frames in, frames out, pings the
// test answers), a connector whose openings the test settles by hand, and a client on the manual
// clock with an in-memory token store and a log.
#pragma once

#include "../services/ServiceTestSupport.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "support/LogRecorder.h"

#include <deque>

namespace dz::test {

class FakeConnection final : public CorrectionSocketConnection {
public:
    QStringList sent;
    bool closed = false;
    int pings = 0;
    std::optional<CorrectionAPIError> sendFailure;

    // A frame from the service.
    void push(QString frame) {
        if (m_reader) {
            auto reader = std::move(*m_reader);
            m_reader.reset();
            reader.complete(std::move(frame));
            return;
        }
        m_inbox.push_back(std::move(frame));
    }
    // The service (or the network) ends the socket.
    void end(const CorrectionAPIError &error) {
        if (m_ended) {
            return;
        }
        m_ended = error;
        if (m_reader) {
            auto reader = std::move(*m_reader);
            m_reader.reset();
            reader.complete(tl::unexpected(error));
        }
        auto pings = std::exchange(m_pingWaiters, {});
        for (auto &waiter : pings) {
            waiter.complete(tl::unexpected(error));
        }
    }
    // Answers the oldest outstanding ping.
    bool pong() {
        if (m_pingWaiters.empty()) {
            return false;
        }
        auto waiter = m_pingWaiters.front();
        m_pingWaiters.pop_front();
        waiter.complete(SocketResult<void>{});
        return true;
    }
    // The commands sent so far, decoded.
    [[nodiscard]] QList<CorrectionSocketCommand> commands() const {
        QList<CorrectionSocketCommand> all;
        for (const auto &text : sent) {
            all.append(*CorrectionSocketCommand::decode(text.toUtf8()));
        }
        return all;
    }
    [[nodiscard]] int count(CorrectionSocketCommandType type) const {
        int n = 0;
        for (const auto &command : commands()) {
            n += command.type == type ? 1 : 0;
        }
        return n;
    }

    QCoro::Task<SocketResult<void>> send(QString text) override {
        if (closed || m_ended) {
            co_return tl::unexpected(CorrectionAPIError::transport(-1005));
        }
        if (sendFailure) {
            co_return tl::unexpected(*sendFailure);
        }
        sent.append(std::move(text));
        co_return SocketResult<void>{};
    }
    QCoro::Task<SocketResult<QString>> receive() override {
        if (!m_inbox.empty()) {
            QString frame = std::move(m_inbox.front());
            m_inbox.pop_front();
            co_return frame;
        }
        if (m_ended) {
            co_return tl::unexpected(*m_ended);
        }
        OneShot<SocketResult<QString>> waiter;
        m_reader = waiter;
        co_return co_await waiter;
    }
    QCoro::Task<SocketResult<void>> ping() override {
        ++pings;
        if (m_ended) {
            co_return tl::unexpected(*m_ended);
        }
        OneShot<SocketResult<void>> waiter;
        m_pingWaiters.push_back(waiter);
        co_return co_await waiter;
    }
    void close() override {
        closed = true;
        end(CorrectionAPIError::transport(-1005));
    }

private:
    std::deque<QString> m_inbox;
    std::optional<OneShot<SocketResult<QString>>> m_reader;
    std::deque<OneShot<SocketResult<void>>> m_pingWaiters;
    std::optional<CorrectionAPIError> m_ended;
};

using OpenedConnection = CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>;

class FakeConnector {
public:
    struct Opening {
        QNetworkRequest request;
        OneShot<OpenedConnection> result;
        bool cancelled = false;
    };
    QList<std::shared_ptr<Opening>> openings;
    // Settles every opening at once with a fresh connection (or this error) when set.
    bool autoSucceed = false;
    // Openings finish as the test says even when the client gave up on them.
    bool ignoresCancellation = false;

    CorrectionSocketConnector connector() {
        return [this](QNetworkRequest request, CancellationToken token) -> QCoro::Task<OpenedConnection> {
            auto opening = std::make_shared<Opening>();
            opening->request = std::move(request);
            openings.append(opening);
            if (autoSucceed) {
                succeed(openings.size() - 1);
            }
            return wait(opening, ignoresCancellation ? CancellationToken() : std::move(token));
        };
    }
    std::shared_ptr<FakeConnection> succeed(qsizetype index = -1) {
        auto connection = std::make_shared<FakeConnection>();
        at(index)->result.complete(std::shared_ptr<CorrectionSocketConnection>(connection));
        connections.append(connection);
        return connection;
    }
    void fail(const CorrectionClientError &error, qsizetype index = -1) {
        at(index)->result.complete(tl::unexpected(error));
    }
    QList<std::shared_ptr<FakeConnection>> connections;

private:
    std::shared_ptr<Opening> at(qsizetype index) { return openings.at(index < 0 ? openings.size() - 1 : index); }
    // Moving the error variant inlined here makes GCC's -O1 sanitizer build take the other
    // alternatives' members for uninitialised in some test units (a false warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    static QCoro::Task<OpenedConnection> wait(std::shared_ptr<Opening> opening, CancellationToken token) {
        const auto registration = token.onCancel([opening] {
            opening->cancelled = true;
            opening->result.complete(tl::unexpected(CorrectionClientError(Cancelled{})));
        });
        co_return co_await opening->result;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
};

struct SocketFixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    FakeConnector connector;
    std::unique_ptr<CorrectionSocketClient> client;

    explicit SocketFixture(WorkspaceSleepMonitor *sleepMonitor = nullptr,
                           QUrl base = QUrl(QStringLiteral("https://service.test/api/"))) {
        client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = base,
            .credentials = credentials,
            .connector = connector.connector(),
            .clock = clock,
            .diagnosticLog = recorder.log.get(),
            .correlate = [](QNetworkRequest &request, const QUuid &id) {
                request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
            },
            .sleepMonitor = sleepMonitor,
        });
    }

    // The client's end resumes its reading and keep-alive coroutines from the event loop: let
    // them finish, or their frames (and the sockets they hold) outlive the test.
    ~SocketFixture() {
        client.reset();
        settle();
    }
    SocketFixture(const SocketFixture &) = delete;
    SocketFixture &operator=(const SocketFixture &) = delete;

    // Opens the socket through connect() and returns it.
    std::shared_ptr<FakeConnection> open() {
        auto connecting = start(wrap(client->connect()));
        settle();
        auto connection = connector.succeed();
        settle();
        return connection;
    }
    void advance(Duration by) {
        clock.advance(by);
        settle();
    }
    static QCoro::Task<bool> wrap(QCoro::Task<> task) {
        co_await std::move(task);
        co_return true;
    }
};

inline QString eventText(const CorrectionSocketEvent &event) { return QString::fromUtf8(*event.encode()); }

inline CorrectionSocketEvent completedFor(const CorrectionRequest &request, QList<Correction> corrections = {}) {
    CorrectionResponse response;
    response.requestId = request.requestId;
    response.model = QStringLiteral("m1");
    response.snapshotHash = request.snapshotHash;
    response.corrections = corrections;
    response.correctedText = request.text;
    response.latencyMs = 5;
    CorrectionSocketEvent event;
    event.type = CorrectionSocketEventType::completed;
    event.requestId = request.requestId;
    event.response = response;
    return event;
}

inline const CorrectionAPIError *apiErrorOf(const CorrectionClientError &error) {
    return std::get_if<CorrectionAPIError>(&error);
}

} // namespace dz::test
