// test-needs: peer
// The analysis scheduler over the real clients against the local service peer: a socket answer,
// a socket failure answered over HTTPS, a stale check whose cancellation reaches the service as a
// "cancel" frame, a 503 asking for a year that pauses checks for an hour while a cached result is
// still served, and a relaunch after the wall clock was put back two days. The network runs in
// real time; the clients' deadlines and the back-off run on the manual clock.
#include "Core/Session/AnalysisScheduler.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/LogRecorder.h"
#include "support/Peer.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// Set on both ends by the fixture, in the clients' credentials and at the peer, so the two agree
// on the session before the first request.
const QString sessionToken = QStringLiteral("scheduler-peer-token-3e9d");

// Member order matters: the recorder, the HTTP transport and the cache are built from the clock or
// the network manager declared above them, and members are destroyed in reverse. The clients, the
// store and the scheduler start empty because they need the peer's address, which is known only
// once the constructor has its argument.
struct Fixture {
    Peer peer;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport http{*manager, clock};
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<CorrectionAPIClient> client;
    std::unique_ptr<CorrectionSocketClient> socket;
    std::unique_ptr<ServiceAnalysisTransport> transport;
    std::unique_ptr<AIConfigurationStore> configuration;
    CorrectionResultCache cache{clock};
    std::unique_ptr<AnalysisScheduler> scheduler;

    explicit Fixture(Peer p, const QJsonObject &socketScript = {}) : peer(std::move(p)) {
        credentials->stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        // The script has to be in place before any client connects. An empty script leaves the
        // peer answering checks normally, as aSocketAnswer relies on. QVERIFY would only leave the
        // constructor and let the test run on, so a refusal ends the process instead.
        if (!peer.post(QStringLiteral("socket"), socketScript)) {
            qFatal("the peer refused the socket script");
        }
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = peer.baseUrl(), .credentials = credentials, .transport = http,
            .diagnosticLog = recorder.log.get(), .clock = clock});
        socket = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = peer.baseUrl(), .credentials = credentials,
            .connector = QtWebSocketConnection::connector(clock), .clock = clock,
            .diagnosticLog = recorder.log.get()});
        transport = std::make_unique<ServiceAnalysisTransport>(*client, socket.get());
        relaunch();
    }
    ~Fixture() {
        // The scheduler goes first because it works through the transport, which was built on the
        // socket and the client. The last events are then settled while the network manager, the
        // clock and the recorder still exist.
        scheduler.reset();
        socket.reset();
        client.reset();
        settle();
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // A new store over the same defaults (it reads the stored back-off) and a new scheduler.
    void relaunch() {
        // The old scheduler was handed the current store, so it must be gone before the assignment
        // below destroys that store. The defaults, the cache and the clients stay, so a relaunch
        // here renews only the store and the scheduler.
        scheduler.reset();
        configuration = std::make_unique<AIConfigurationStore>(
            defaults, AIConfiguration{peer.baseUrl(), 30}, clock);
        scheduler = std::make_unique<AnalysisScheduler>(
            AnalysisScheduler::Dependencies{*transport, *configuration, cache, recorder.log, clock});
    }

    // Returns without waiting for the answer, so a test can cancel the check or watch the peer's
    // journal before it calls wait().
    Running<AnalysisResult> ask(const CorrectionRequest &request, CancellationToken token = {}) {
        return start(scheduler->request(request, CorrectionCacheKey(request), token));
    }
    // Runs the event loop for up to 20 seconds of real time. The manual clock stands still
    // meanwhile, so no client deadline can end the check. The value is read only once the task is
    // done.
    AnalysisResult wait(Running<AnalysisResult> &running) {
        if (!QTest::qWaitFor([&] { return running.done(); }, 20000)) {
            qFatal("the check did not end");
        }
        return running.value();
    }
    // Has the same limit as wait() but returns false when time runs out, so the calling test can
    // fail through QVERIFY.
    bool waitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 20000); }

    // Paths are compared whole, so counting "/v2/corrections" leaves out the upgrade request to
    // "/v2/corrections/socket".
    QList<PeerRequest> requests(const QString &path) const {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.path == path) {
                found.append(request);
            }
        }
        return found;
    }
    // The text frames the client sent on its first socket, decoded.
    QList<QJsonObject> frames() const {
        // Before the socket has connected there is no upgrade entry and the list is empty, which
        // lets waitFor() poll from the start. Each frame's "data" is itself JSON text and needs a
        // second parse; text that is not a JSON object still counts, as an empty object.
        const auto upgrades = requests(QStringLiteral("/v2/corrections/socket"));
        QList<QJsonObject> all;
        if (!upgrades.isEmpty()) {
            for (const auto &frame : upgrades.first().entry.value(QStringLiteral("frames")).toArray()) {
                all.append(QJsonDocument::fromJson(frame.toObject().value(QStringLiteral("data")).toString().toUtf8())
                               .object());
            }
        }
        return all;
    }
    // Reads the defaults directly, not through the store, to show what a relaunch would find.
    // Nullopt can mean no stored bytes, bytes that do not decode, or a back-off without a retry
    // time.
    std::optional<WallTime> storedRetryAfter() const {
        const auto bytes = defaults->data(AIConfigurationStore::requestBackoffKey);
        if (!bytes) {
            return std::nullopt;
        }
        const auto stored = AIRequestBackoff::decode(*bytes);
        return stored ? stored->retryAfter : std::nullopt;
    }
};

// Makes every check fall through to an HTTPS POST, where a test can script the status and headers
// it needs.
QJsonObject failingSocket() {
    return QJsonObject{{QStringLiteral("answer"), QStringLiteral("failed")},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("model_unavailable")},
                                                             {QStringLiteral("message"), QStringLiteral("Busy.")}}}};
}

} // namespace

class AnalysisSchedulerPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSocketAnswer() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const auto request = checkRequest(QStringLiteral("Ths is a tset."));
        auto running = f.ask(request);
        const auto result = f.wait(running);
        QVERIFY(result);
        QCOMPARE(result->requestId, request.requestId);
        QCOMPARE(result->model, QStringLiteral("peer-model"));
        QVERIFY(!result->corrections.isEmpty());
        // No POST at all shows that the answer came over the socket and not from the fall-back.
        QCOMPARE(f.requests(QStringLiteral("/v2/corrections")).size(), 0);
        QCOMPARE(f.cache.count(), 1);
    }

    void aSocketFailureIsAnsweredOverHTTPS() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, failingSocket());
        const auto request = checkRequest(QStringLiteral("Ths is a tset."));
        auto running = f.ask(request);
        const auto result = f.wait(running);
        QVERIFY(result);
        QCOMPARE(result->requestId, request.requestId);
        QVERIFY(!result->corrections.isEmpty());
        const auto posts = f.requests(QStringLiteral("/v2/corrections"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().method, QStringLiteral("POST"));
        QCOMPARE(f.frames().size(), 1); // the check the socket failed
        // A socket failure that HTTPS makes good does not count towards the back-off.
        QCOMPARE(f.configuration->requestBackoff().consecutiveFailures, qint64(0));
    }

    void aStaleCheckIsCancelledAtTheService() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        // The silent socket leaves the check open, so only the cancellation can end it.
        Fixture f(*peer, QJsonObject{{QStringLiteral("answer"), QStringLiteral("silent")}});
        const auto stale = checkRequest(QStringLiteral("Ths is"));
        CancellationSource textChanged;
        auto running = f.ask(stale, textChanged.token());
        // The check must have reached the peer before it is cancelled; otherwise there might be
        // nothing at the service to cancel, and no second frame to wait for.
        QVERIFY(f.waitFor([&] { return f.frames().size() == 1; }));
        textChanged.cancel();
        const auto result = f.wait(running);
        QVERIFY(!result && std::holds_alternative<Cancelled>(result.error()));
        // The caller gets Cancelled without waiting for the peer, so the cancel frame may still be
        // on its way and is polled for.
        QVERIFY(f.waitFor([&] { return f.frames().size() == 2; }));
        const auto cancel = f.frames().at(1);
        QCOMPARE(cancel.value(QStringLiteral("type")).toString(), QStringLiteral("cancel"));
        // QUuid writes lower-case digits, while the frame carries the id in upper case without
        // braces.
        QCOMPARE(cancel.value(QStringLiteral("requestId")).toString(),
                 stale.requestId.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(f.requests(QStringLiteral("/v2/corrections")).size(), 0); // no fall-back after a cancel
        QCOMPARE(f.cache.count(), 0);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
    }

    void aYearLongRetryAfterPausesChecksForAnHour() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, failingSocket());
        const auto cached = checkRequest(QStringLiteral("Ths is a tset."));
        auto first = f.ask(cached);
        // This check is answered by POST before the 503 is scripted, which puts its result in the
        // cache for the second half of the test.
        QVERIFY(f.wait(first));

        const QJsonObject unavailable{{QStringLiteral("status"), 503},
                                      {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"),
                                                                               QStringLiteral("31536000")}}}};
        QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"), QJsonArray{unavailable}));
        // The manual clock does not move during the check, so the end of the pause can be compared
        // exactly.
        const WallTime failedAt = f.clock.wallTime();
        auto second = f.ask(checkRequest(QStringLiteral("Anothr text.")));
        const auto failed = f.wait(second);
        QVERIFY(!failed);
        QCOMPARE(std::get<CorrectionAPIError>(failed.error()).statusCode(), std::optional<qint64>(503));
        // The header asks for 31536000 seconds, which is 365 days; the pause is cut to 3600
        // seconds, in memory and in the defaults alike.
        QCOMPARE(f.configuration->requestBackoff().retryAfter, std::optional(failedAt + 3600s));
        QCOMPARE(f.storedRetryAfter(), std::optional(failedAt + 3600s));

        // The cached result is still served; a new text is refused without a request.
        const qsizetype postsBefore = f.requests(QStringLiteral("/v2/corrections")).size();
        auto again = f.ask(checkRequest(cached.text));
        const auto served = f.wait(again);
        QVERIFY(served);
        // The model name "cache" tells a stored result from a new answer by the peer.
        QCOMPARE(served->model, QStringLiteral("cache"));
        auto refused = f.ask(checkRequest(QStringLiteral("Yet anothr text.")));
        const auto refusal = f.wait(refused);
        QVERIFY(!refusal && std::holds_alternative<AIRequestSuppressedError>(refusal.error()));
        QCOMPARE(f.requests(QStringLiteral("/v2/corrections")).size(), postsBefore);
    }

    void aRelaunchWithTheClockSetBackTwoDays() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, failingSocket());
        // The array holds one response, so the first POST gets the 503 and the POST at the end of
        // the test is answered normally.
        QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                              QJsonArray{QJsonObject{{QStringLiteral("status"), 503},
                                                     {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), QStringLiteral("10")}}}}}));
        auto failing = f.ask(checkRequest(QStringLiteral("Ths is a tset.")));
        QVERIFY(!f.wait(failing));
        // The header asks for 10 seconds, but the pause after this first failure is 30, so a short
        // Retry-After does not shorten it.
        QCOMPARE(f.storedRetryAfter(), std::optional(f.clock.wallTime() + 30s));

        // Ten minutes later the wall clock is put back two days and the app starts again: the
        // stored pause would last two days; it is brought within the hour and written back.
        f.clock.advance(10min);
        // With the failure at T, the stored pause ends at T + 30 s. The clock goes to T + 600 s
        // and then back 172800 s, to T - 172200 s, which leaves the end 172230 s ahead. This must
        // come before the relaunch, because the new store checks the stored time against the clock
        // it finds.
        f.clock.setWallTime(f.clock.wallTime() - 48h);
        f.relaunch();
        const WallTime now = f.clock.wallTime();
        QCOMPARE(f.configuration->requestBackoff().retryAfter, std::optional(now + 3600s));
        QCOMPARE(f.storedRetryAfter(), std::optional(now + 3600s));
        auto refused = f.ask(checkRequest(QStringLiteral("Ths is a tset.")));
        QVERIFY(std::holds_alternative<AIRequestSuppressedError>(f.wait(refused).error()));

        // This lands exactly on the end of the pause, and the next check is let through, so the
        // end itself no longer belongs to the pause.
        f.clock.advance(3600s);
        // The same text can be asked again because its earlier checks failed or were refused and
        // left nothing in the cache.
        auto sent = f.ask(checkRequest(QStringLiteral("Ths is a tset.")));
        const auto answered = f.wait(sent);
        QVERIFY(answered);
        QCOMPARE(f.configuration->requestBackoff().consecutiveFailures, qint64(0));
        // One success clears both the failure count and the stored retry time, so a later relaunch
        // would find no pause.
        QVERIFY(!f.storedRetryAfter());
    }
};

DZ_TEST_MAIN(AnalysisSchedulerPeerTest)
#include "tst_analysis_scheduler_peer.moc"
