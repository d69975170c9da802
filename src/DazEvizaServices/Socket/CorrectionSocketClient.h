// The correction service's WebSocket client: one authenticated socket, opened on demand and
// shared by every request, with checks whose corrections stream in before the whole answer,
// rewrites and word suggestions, all matched by request id.
//
//   CorrectionSocketClient socket(CorrectionSocketClient::Dependencies{
//       .baseURL = DazEvizaEndpoints::api(), .credentials = store,
//       .connector = QtWebSocketConnection::connector(clock), .clock = clock,
//       .diagnosticLog = &log, .correlate = correlate, .networkPath = &watcher,
//       .sleepMonitor = platform.sleepMonitor.get()});
//   co_await socket.connect();                                   // ahead of the first check
//   auto answer = co_await socket.corrections(request, 8.0, [](const Correction &c) { show(c); });
//
// The connection: one opening at a time however many callers wait, each until its own deadline;
// back-off after failed openings (1, 2, 4, 8, 16, then 30 s); no opening for 300 s after the
// service refused the upgrade with 401 or 426; none at all after it ended the session (close code
// 4401) until the token changes. A missing or different token closes the socket ("signed_out",
// "account_changed"); so does sleep ("suspended"). Every 20 s the socket's token is re-checked and
// a ping must be answered within 10 s. Gates and deadlines run on the clock's monotonic reading,
// so a wall clock set back never keeps the socket closed.
//
// Requests: each registers a waiter under its request id with its own serial number, so a time-out,
// a failed send or a cancellation ends only its own registration. A request whose id already
// waits fails at once with invalidConfiguration and sends nothing. A check that times out sends
// "cancel" and probes the socket.
//
// A QObject of the main thread; operations interleave at every co_await and re-check the state
// after one. The destructor closes the socket, ends every wait, and fails every waiting caller
// with Cancelled.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Generated/CorrectionSocketCommand.h"
#include "DazEvizaCore/Generated/CorrectionSocketEvent.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Socket/CorrectionSocketConnection.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class DiagnosticLogStore;
class NetworkPathWatcher;
class SuspensionObserver;
class WorkspaceSleepMonitor;

class CorrectionSocketClient final : public QObject {
    Q_OBJECT
public:
    // Sets the correlation headers for a request id (as the HTTP client's correlator does).
    using Correlator = std::function<void(QNetworkRequest &, const QUuid &)>;
    using CorrectionCallback = std::function<void(const Correction &)>;

    struct Dependencies {
        QUrl baseURL;
        std::shared_ptr<SessionCredentials> credentials;
        CorrectionSocketConnector connector;
        Clock &clock;
        DiagnosticLogStore *diagnosticLog = nullptr;   // absent: no records
        Correlator correlate{};
        const NetworkPathWatcher *networkPath = nullptr; // absent: "network" reads "unknown"
        WorkspaceSleepMonitor *sleepMonitor = nullptr;   // absent: sleep is not followed
    };

    // The answer of a suggest request.
    struct Suggestions {
        QList<QString> words;
        std::optional<QString> fix;
        bool operator==(const Suggestions &) const = default;
    };

    static constexpr std::chrono::seconds pingInterval{20};
    static constexpr std::chrono::seconds pongDeadline{10};
    static constexpr std::chrono::seconds connectTimeout{10};
    static constexpr std::chrono::seconds refusalWindow{300};
    static constexpr std::chrono::seconds longestReconnectDelay{30};

    explicit CorrectionSocketClient(Dependencies dependencies, QObject *parent = nullptr);
    ~CorrectionSocketClient() override;

    // Opens the socket ahead of need (up to 10 s); never fails.
    QCoro::Task<> connect();
    // Closes the socket ("closed"); every waiting request fails with Cancelled.
    void disconnect();

    QCoro::Task<CorrectionClientResult<CorrectionResponse>> corrections(CorrectionRequest request,
                                                                        double timeoutSeconds,
                                                                        CorrectionCallback onCorrection = {},
                                                                        CancellationToken token = {});
    QCoro::Task<CorrectionClientResult<Suggestions>> suggestions(SuggestionRequest request, QUuid id,
                                                                 double timeoutSeconds, CancellationToken token = {});
    QCoro::Task<CorrectionClientResult<WritingResponse>> write(WritingRequest request, double timeoutSeconds,
                                                               CancellationToken token = {});

    // One received frame, as the reading loop hands it over (public for the fuzzer and the
    // benchmark, which feed frames without a socket).
    void handle(const QString &text);

    // What the client holds now (tests and diagnostics).
    [[nodiscard]] bool isOpen() const { return m_connection != nullptr; }
    [[nodiscard]] bool isOpening() const { return m_openingID != 0; }
    [[nodiscard]] int connectionCount() const { return m_connectionCount; }
    [[nodiscard]] qsizetype waitingCount() const {
        return m_pending.size() + m_pendingSuggestions.size() + m_pendingReplies.size();
    }
    // Monotonic time before which no opening starts (back-off or refusal), if any lies ahead.
    [[nodiscard]] std::optional<Duration> reconnectNotBefore() const { return m_reconnectNotBefore; }
    [[nodiscard]] std::optional<Duration> refusedUntil() const { return m_refusedUntil; }

    // transport(-1001): every socket time-out.
    [[nodiscard]] static CorrectionAPIError timedOut();
    // http(401) with the sign-in text: the service ended the session.
    [[nodiscard]] static CorrectionAPIError sessionEnded();
    // The service's error of a "failed" event: its code's status, its message, a retry date at
    // most an hour after `now`; invalidResponse without an error.
    [[nodiscard]] static CorrectionAPIError serverError(const std::optional<CorrectionSocketError> &error,
                                                        WallTime now);
    // Whether a streamed correction lies inside the request's text and its original is the text
    // there; a range that cannot be placed does not match.
    [[nodiscard]] static bool matches(const Correction &correction, const CorrectionRequest &request);
    // "latencyMs" and "network", then with timing "serverTotalMs", "networkMs" (never negative) and
    // the server's optional parts.
    [[nodiscard]] static QMap<QString, QString> timingMetadata(const std::optional<CorrectionSocketTiming> &timing,
                                                               Duration elapsed, const QString &network);
    // Any error as the service's: itself, or transport(-1005).
    [[nodiscard]] static CorrectionAPIError transportError(const CorrectionClientError &error);

private:
    using Connection = std::shared_ptr<CorrectionSocketConnection>;
    using Opened = CorrectionClientResult<Connection>;
    enum class Table { checks, suggestions, replies };

    struct Pending {
        using Result = CorrectionClientResult<CorrectionResponse>;
        static constexpr Table table = Table::checks;
        CorrectionRequest request;
        OneShot<Result> continuation;
        CorrectionCallback onCorrection;
        Duration startedAt{};
        qint64 streamed = 0;
        std::optional<Duration> firstCorrectionAt;
        quint64 serial = 0;
        CancellationSource timer;
    };
    struct SuggestionWaiter {
        using Result = CorrectionClientResult<Suggestions>;
        static constexpr Table table = Table::suggestions;
        OneShot<Result> continuation;
        quint64 serial = 0;
        CancellationSource timer;
    };
    struct ReplyWaiter {
        using Result = CorrectionClientResult<CorrectionSocketEvent>;
        static constexpr Table table = Table::replies;
        OneShot<Result> continuation;
        quint64 serial = 0;
        CancellationSource timer;
    };
    struct OpeningWaiter {
        OneShot<Opened> continuation;
        CancellationSource timer;
    };

    // Connection.
    QCoro::Task<Opened> openConnection(Duration deadline, CancellationToken token);
    QCoro::Task<CorrectionClientResult<QString>> resolvedSessionToken();
    void startOpening(QNetworkRequest request);
    [[nodiscard]] std::optional<QNetworkRequest> socketRequest(const QString &sessionToken) const;
    QCoro::Task<> runOpening(QNetworkRequest request, quint64 attempt, Duration startedAt, CancellationToken token);
    QCoro::Task<> expireOpeningWaiter(quint64 waiterID, Duration deadline, CancellationToken timer);
    void failOpeningWaiter(quint64 waiterID, const CorrectionClientError &error);
    void opened(Connection connection, quint64 attempt, Duration startedAt);
    void openFailed(const CorrectionClientError &error, quint64 attempt, Duration startedAt);
    QCoro::Task<> readLoop(Connection connection, quint64 id);
    void dropped(quint64 id, const CorrectionClientError &error);
    void drop(const QString &reason, const CorrectionClientError &error);
    void failEverything(const CorrectionClientError &error);

    // Keep-alive.
    QCoro::Task<> keepAlive(Connection connection, quint64 id, CancellationToken pinging);
    QCoro::Task<> tick(quint64 id);
    void probe();
    QCoro::Task<> awaitPongDeadline(quint64 id, CancellationToken deadline);
    QCoro::Task<> pingOnce(Connection connection, quint64 id, Duration sentAt, CancellationSource deadline);
    void answered(quint64 id, Duration sentAt);

    // Requests.
    [[nodiscard]] bool isWaiting(const QUuid &id) const;
    QCoro::Task<> requestTimer(Table table, QUuid id, quint64 serial, Duration deadline, CancellationToken timer);
    CancellationRegistration cancelOnRequest(const CancellationToken &token, Table table, const QUuid &id,
                                             quint64 serial);
    bool failWaiter(Table table, const QUuid &id, std::optional<quint64> serial, const CorrectionClientError &error,
                    bool cancelOnServer);
    void sendCancel(const QUuid &id);
    QCoro::Task<CorrectionClientResult<CorrectionSocketEvent>> reply(CorrectionSocketCommand command,
                                                                     double timeoutSeconds, CancellationToken token);
    // The one path of every request: the id must be free before and after the opening; the
    // waiter is registered (its own serial number) before the frame goes out; its deadline runs
    // from then. `Waiter` is Pending, SuggestionWaiter or ReplyWaiter.
    template <typename Waiter>
    QCoro::Task<typename Waiter::Result> sendAndAwait(CorrectionSocketCommand command, Waiter waiter,
                                                      double timeoutSeconds, CancellationToken token);
    // Registers a waiter in its table; a check's and a suggestion's start time is now.
    void enrol(const QUuid &id, Pending entry);
    void enrol(const QUuid &id, SuggestionWaiter waiter);
    void enrol(const QUuid &id, ReplyWaiter waiter);

    // Incoming events.
    void handleCorrection(const QUuid &id, const CorrectionSocketEvent &event);
    void handleCompleted(const QUuid &id, const CorrectionSocketEvent &event);
    void handleSuggested(const QUuid &id, const CorrectionSocketEvent &event);
    void handleFailed(const QUuid &id, const CorrectionSocketEvent &event);

    [[nodiscard]] QString networkDescription() const;
    [[nodiscard]] Duration now() const { return m_clock.monotonic(); }

    QUrl m_baseURL;
    std::shared_ptr<SessionCredentials> m_credentials;
    CorrectionSocketConnector m_connector;
    Clock &m_clock;
    DiagnosticLogStore *m_diagnosticLog;
    Correlator m_correlate;
    const NetworkPathWatcher *m_networkPath;
    WorkspaceSleepMonitor *m_sleepMonitor;

    QHash<QUuid, Pending> m_pending;
    QHash<QUuid, SuggestionWaiter> m_pendingSuggestions;
    QHash<QUuid, Duration> m_suggestionsStartedAt;
    QHash<QUuid, ReplyWaiter> m_pendingReplies;
    quint64 m_nextSerial = 0;

    Connection m_connection;
    quint64 m_connectionID = 0; // 0: none
    std::optional<QString> m_sessionTokenHash;
    CancellationSource m_opening;
    quint64 m_openingID = 0;    // 0: no opening runs
    QHash<quint64, OpeningWaiter> m_openingWaiters;
    int m_connectFailures = 0;
    std::optional<Duration> m_reconnectNotBefore; // monotonic
    bool m_sessionHasEnded = false;
    std::unique_ptr<SuspensionObserver> m_suspension;
    int m_connectionCount = 0;
    std::optional<Duration> m_refusedUntil; // monotonic

    CancellationSource m_pinging;
    quint64 m_probingID = 0;
    CancellationSource m_probeDeadline;

    quint64 m_nextIdentity = 0; // attempts, connections and opening waiters
    CancellationSource m_lifetime;
};

} // namespace dz
