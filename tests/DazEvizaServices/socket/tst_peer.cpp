// test-needs: peer
// The correction socket over a real QWebSocket against the local service peer: one table of
// openings (accepted, refused with 401, 426 and 500, held past the 10 s bound, no first frame,
// an untrusted listener, a closed port) and one of what can happen to an open socket (the
// service's close codes, a TCP abort, frames Qt or the client refuses, an oversized message, an
// unsolicited pong), then pongs withheld, the service's error codes, the upgrade's headers and
// the client's own close codes. Only the system's bounds run on the manual clock; the network
// runs in real time.
#include "SocketTestSupport.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QTcpServer>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// The fixture gives this one token to both the client's stored credentials and the peer, so the
// two agree unless a test overwrites the client's side afterwards, as the 401 row does.
const QString sessionToken = QStringLiteral("socket-secret-token-51c2");
using CheckResult = CorrectionClientResult<CorrectionResponse>;

// Holds one client wired to the peer. The members are destroyed in reverse order, so the client
// goes before the credentials, recorder and clock it was built with; keep it declared last.
struct Fixture {
    Peer peer;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::unique_ptr<CorrectionSocketClient> client;

    // The token and the script are posted before the client exists, so even its first upgrade
    // meets the scripted behaviour. An empty script leaves the peer at its defaults.
    explicit Fixture(Peer p, const QJsonObject &script = {}) : peer(std::move(p)) {
        credentials->stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        // A failed QVERIFY here would merely leave the constructor and let the test go on without
        // a client, so a refused script ends the whole run instead.
        if (!peer.post(QStringLiteral("socket"), script)) {
            qFatal("the peer refused the socket script");
        }
        client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = peer.baseUrl(),
            .credentials = credentials,
            .connector = QtWebSocketConnection::connector(clock),
            .clock = clock,
            .diagnosticLog = recorder.log.get(),
            .correlate = [](QNetworkRequest &request, const QUuid &id) {
                // Sent without braces and in upper case. QUuid::fromString still reads that form,
                // which theUpgradeCarriesBearerAndCorrelation relies on.
                request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
                request.setRawHeader("X-DazEviza-Client", "com.dazeviza.tests");
            },
        });
    }

    // Lets the coroutines the client's end resumes, and the socket's deferred deletion, finish.
    ~Fixture() {
        // Resetting by hand, ahead of the members' own destruction, leaves settle() to run while
        // the clock, the recorder and its log are still alive for whatever resumes late.
        client.reset();
        settle();
    }
    // The client was given a raw pointer to this fixture's log, so a fixture stays where it was
    // built. Declaring these also rules out moves.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // Runs the event loop until the coroutine ends, for at most 20 s of real time; the manual
    // clock does not move meanwhile. The reference points into the given Running, which must
    // outlive its use. With no value to return on a timeout, the run is ended.
    template <typename T>
    T &wait(Running<T> &running) {
        if (!QTest::qWaitFor([&] { return running.done(); }, 20000)) {
            qFatal("the operation did not end");
        }
        return running.value();
    }
    // Also real time. It returns false on a timeout rather than ending the run, so a caller that
    // needs the condition wraps the call in QVERIFY.
    bool waitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 20000); }

    // Reads the journal afresh on each call, which lets the waiting conditions poll it, and keeps
    // the entries in journal order. Requests to other paths are left out.
    QList<PeerRequest> upgrades() const {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.path == QStringLiteral("/v2/corrections/socket")) {
                found.append(request);
            }
        }
        return found;
    }
    // The first upgrade's journal entry once the peer has noted the client's close.
    std::optional<int> closeCode() {
        // Stays empty when no close is noted within 20 s, so the result of waitFor can be dropped:
        // a comparison with an expected code then fails by itself.
        std::optional<int> code;
        waitFor([&] {
            const auto all = upgrades();
            if (all.isEmpty()) {
                return false;
            }
            const auto value = all.first().entry.value(QStringLiteral("closeCode"));
            // A missing key reads as undefined, not as a number, and polling goes on. Without this
            // test toInt() would turn it into 0 and pass for a close code.
            if (value.isDouble()) {
                code = value.toInt();
            }
            return code.has_value();
        });
        return code;
    }
    // What the peer has noted from the client on the first upgrade; empty while there is no
    // upgrade yet, so it can be polled from the start.
    QJsonArray frames() const {
        const auto all = upgrades();
        return all.isEmpty() ? QJsonArray() : all.first().entry.value(QStringLiteral("frames")).toArray();
    }
    // The outcome of connect() is not inspected; isOpen() gives the answer, so a failed opening
    // shows up as false in the caller's QVERIFY.
    bool open() {
        auto connecting = start(SocketFixture::wrap(client->connect()));
        wait(connecting);
        return client->isOpen();
    }
    // True when the peer reports having acted on exactly one socket. A count of 0 means the order
    // reached nobody, and 2 that a second socket is open; either would make the rest of the test
    // meaningless.
    bool send(const QJsonObject &order) {
        const auto answer = peer.post(QStringLiteral("socket/send"), order);
        return answer && answer->value(QStringLiteral("sockets")).toInt() == 1;
    }
};

// Null both for a success and for an error of another type, so tests verify the pointer before
// reading through it. It points into the result, which has to stay alive.
const CorrectionAPIError *apiError(const CheckResult &result) {
    return result ? nullptr : std::get_if<CorrectionAPIError>(&result.error());
}

// Lets raw bytes travel inside the JSON order. A plain literal is converted up to its first zero
// byte, so a row containing one must build its QByteArray with an explicit length.
QString base64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

} // namespace

// What an opening ends with.
struct Opening {
    // The kind decides how code is read: as an HTTP status for http, as urlErrorCode() for
    // transport, and not at all for open. The message is compared for http alone. A default
    // Opening{} therefore expects success.
    enum Kind { open, http, transport } kind = open;
    qint64 code = 0;
    QString message{};
    bool needsBound = false; // the 10 s bound must pass on the manual clock
};
// Lets the type travel through QTest's data columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Opening)

// What happens to an open socket with a check waiting on it.
struct Fate {
    // Chooses the half of fates() that runs: true expects the check still pending and the socket
    // open, false expects the check to end with an error. In the second case a status of 0 means
    // urlCode is compared instead.
    bool stays = false;
    QString record{};   // the drop record (or, for a socket that stays, the record expected)
    qint64 status = 0;  // the waiting check's error: http status, or
    qint64 urlCode = 0; // transport code
    QString byteCount{}; // of the invalid event, when checked
};
Q_DECLARE_METATYPE(Fate)

class SocketPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openings_data() {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("where"); // 0 the peer, 1 the untrusted listener, 2 a closed port
        QTest::addColumn<Opening>("expected");
        QTest::addColumn<int>("closeCode"); // the client's close code in the journal; 0: not checked
        const QString right = sessionToken;
        const auto upgrade = [](QJsonObject fields) { return QJsonObject{{QStringLiteral("upgrade"), fields}}; };
        QTest::addRow("upgrade with ready") << QJsonObject{} << right << 0 << Opening{} << 0;
        // Changes the client's token alone; the peer still expects the fixture's, hence the
        // refusal.
        QTest::addRow("a wrong token: 401") << QJsonObject{} << QStringLiteral("wrong") << 0
                                            << Opening{Opening::http, 401, QStringLiteral("Unauthorized")} << 0;
        QTest::addRow("426") << upgrade({{QStringLiteral("status"), 426}}) << right << 0
                             << Opening{Opening::http, 426, QStringLiteral("Upgrade Required")} << 0;
        QTest::addRow("500") << upgrade({{QStringLiteral("status"), 500}}) << right << 0
                             << Opening{Opening::http, 500, QStringLiteral("Internal Server Error")} << 0;
        QTest::addRow("held past 10 s") << upgrade({{QStringLiteral("hold"), true}}) << right << 0
                                        << Opening{Opening::transport, -1001, {}, true} << 0;
        // Here the upgrade itself succeeds and the bound expires waiting for the first frame, so
        // there is an open WebSocket to close and a code to check. In the held row above the code
        // is left unchecked.
        QTest::addRow("ready never sent") << QJsonObject{{QStringLiteral("first"), QStringLiteral("never")}} << right
                                          << 0 << Opening{Opening::transport, -1001, {}, true} << 1001;
        // The delay passes in real time while the manual clock stands still, so the 10 s bound
        // cannot expire in this row, however slow the machine.
        QTest::addRow("ready late is fine")
            << QJsonObject{{QStringLiteral("first"), QStringLiteral("late")}, {QStringLiteral("firstDelay"), 0.3}}
            << right << 0 << Opening{} << 0;
        QTest::addRow("the untrusted listener") << QJsonObject{} << right << 1
                                                << Opening{Opening::transport, -1202} << 0;
        QTest::addRow("a closed port") << QJsonObject{} << right << 2 << Opening{Opening::transport, -1004} << 0;
    }
    void openings() {
        QFETCH(QJsonObject, script);
        QFETCH(QString, token);
        QFETCH(int, where);
        QFETCH(Opening, expected);
        QFETCH(int, closeCode);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, script);
        // Replaces the token the fixture stored, before the check below makes the client connect.
        f.credentials->stored = std::optional<QString>(token);
        if (where != 0) {
            QUrl url = where == 1 ? peer->untrustedUrl(QString()) : peer->baseUrl();
            if (where == 2) {
                // Listening without a port number makes the system pick a free one. The server is
                // destroyed at the end of this block, before the client connects, so the port is
                // known but nobody listens on it.
                QTcpServer closed;
                QVERIFY(closed.listen(QHostAddress::LocalHost));
                url.setPort(closed.serverPort());
            }
            f.client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
                .baseURL = url, .credentials = f.credentials,
                .connector = QtWebSocketConnection::connector(f.clock), .clock = f.clock,
                .diagnosticLog = f.recorder.log.get()});
        }
        // There is no open() first: the check has to open the socket itself, so an opening that
        // fails is seen as the check's own error.
        auto check = start(f.client->corrections(checkRequest(), 60.0));
        if (expected.needsBound) {
            // The clock may move once the request has really reached the peer; advancing earlier
            // could let the time pass before the attempt under test was under way.
            QVERIFY(f.waitFor([&] { return !f.upgrades().isEmpty(); }));
            QTest::qWait(300); // the upgrade (and for some rows its answer) reaches the client
            QVERIFY(!check.done());
            // Pins the bound from both sides: still pending at 9 s, ended at 9 + 1 = 10 s. The
            // settle() between gives a bound that fired too early the chance to show, otherwise
            // the next check would prove nothing.
            f.clock.advance(seconds(9));
            settle();
            QVERIFY(!check.done());
            f.clock.advance(seconds(1));
        }
        const CheckResult &result = f.wait(check);
        switch (expected.kind) {
        case Opening::open:
            QVERIFY2(result, "the check over the opened socket");
            QVERIFY(f.client->isOpen());
            break;
        case Opening::http:
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->statusCode(), std::optional<qint64>(expected.code));
            QCOMPARE(apiError(result)->message(), expected.message);
            break;
        case Opening::transport:
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->kind(), CorrectionAPIError::Kind::transport);
            QCOMPARE(apiError(result)->urlErrorCode(), expected.code);
            break;
        }
        // One failed attempt leaves one record. Its statusCode is the status as text, such as
        // "401", or "none" when no HTTP answer was the cause.
        if (expected.kind != Opening::open) {
            const auto failed = f.recorder.named(QStringLiteral("socket.connect_failed"));
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().metadata.value(QStringLiteral("statusCode")),
                     expected.kind == Opening::http ? QString::number(expected.code) : QStringLiteral("none"));
        }
        if (closeCode != 0) {
            QCOMPARE(f.closeCode(), std::optional<int>(closeCode));
        }
    }

    void fates_data() {
        QTest::addColumn<QJsonObject>("order");
        QTest::addColumn<Fate>("expected");
        // For the rows where the connection is lost: no HTTP status, so the given code lands in
        // urlCode and is the one compared.
        const auto dropped = [](qint64 code) { return Fate{false, QStringLiteral("socket.dropped"), 0, code}; };
        // This close code has a record and an error of its own: the waiting check ends with HTTP
        // status 401 rather than a transport code.
        QTest::addRow("close 4401") << QJsonObject{{QStringLiteral("close"), 4401}}
                                    << Fate{false, QStringLiteral("socket.session_ended"), 401, 0};
        QTest::addRow("close 1000") << QJsonObject{{QStringLiteral("close"), 1000}} << dropped(-1005);
        QTest::addRow("close 1011") << QJsonObject{{QStringLiteral("close"), 1011}} << dropped(-1005);
        QTest::addRow("a TCP abort") << QJsonObject{{QStringLiteral("abort"), true}} << dropped(-1005);
        QTest::addRow("a frame that is not JSON")
            << QJsonObject{{QStringLiteral("text"), QStringLiteral("not json")}}
            << Fate{true, QStringLiteral("socket.event_invalid")};
        // Read as text with two U+FFFD: 3 + 3 + 1 bytes of UTF-8.
        QTest::addRow("binary invalid UTF-8") << QJsonObject{{QStringLiteral("binary"), base64("\xff\xfe{")}}
                                              << Fate{true, QStringLiteral("socket.event_invalid"), 0, 0, QStringLiteral("7")};
        // The raw rows write whole frames by hand, header included: 0x81 is a final text frame and
        // 0x02 its payload length. Unlike the binary row above, this costs the connection, because
        // a text frame must be valid UTF-8.
        QTest::addRow("a text frame of invalid UTF-8")
            << QJsonObject{{QStringLiteral("raw"), base64(QByteArray("\x81\x02\xff\xfe", 4))}} << dropped(-1005);
        // The explicit length of 2 keeps the trailing zero byte, the frame's payload length.
        QTest::addRow("a reserved opcode") << QJsonObject{{QStringLiteral("raw"), base64(QByteArray("\x83\x00", 2))}}
                                           << dropped(-1005);
        // This row and the next pin the limit as inclusive: 4194305 bytes end the connection,
        // while 4194304 are delivered and merely recorded as an invalid event.
        QTest::addRow("a message over 4 MiB")
            << QJsonObject{{QStringLiteral("textBytes"), 4 * 1024 * 1024 + 1}} << dropped(-1005);
        QTest::addRow("a message of 4 MiB exactly")
            << QJsonObject{{QStringLiteral("textBytes"), 4 * 1024 * 1024}}
            << Fate{true, QStringLiteral("socket.event_invalid")};
        QTest::addRow("an unsolicited pong") << QJsonObject{{QStringLiteral("pong"), QStringLiteral("dz-1")}}
                                             << Fate{true};
    }
    void fates() {
        QFETCH(QJsonObject, order);
        QFETCH(Fate, expected);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        // A silent peer never answers the check, so it is still pending when the order strikes.
        Fixture f(*peer, QJsonObject{{QStringLiteral("answer"), QStringLiteral("silent")}});
        QVERIFY(f.open());
        auto check = start(f.client->corrections(checkRequest(), 60.0));
        // The check must be on the peer's side before the order goes out; otherwise the order
        // could overtake it and strike a socket with nothing waiting.
        QVERIFY(f.waitFor([&] { return f.frames().size() == 1; }));
        QVERIFY(f.send(order));
        if (expected.stays) {
            if (!expected.record.isEmpty()) {
                QVERIFY(f.waitFor([&] { return !f.recorder.named(expected.record).isEmpty(); }));
                if (!expected.byteCount.isEmpty()) {
                    QCOMPARE(f.recorder.named(expected.record).first().metadata.value(QStringLiteral("byteCount")),
                             expected.byteCount);
                }
            } else {
                // With no record to wait for, some real time is given for a wrong reaction to
                // appear before the socket is found still open.
                QTest::qWait(300);
            }
            QVERIFY(f.client->isOpen());
            QVERIFY(!check.done());
            QCOMPARE(f.recorder.named(QStringLiteral("socket.dropped")).size(), 0);
            return;
        }
        const CheckResult &result = f.wait(check);
        QVERIFY(apiError(result));
        if (expected.status != 0) {
            QCOMPARE(apiError(result)->statusCode(), std::optional<qint64>(expected.status));
        } else {
            QCOMPARE(apiError(result)->urlErrorCode(), expected.urlCode);
        }
        QCOMPARE(f.recorder.named(expected.record).size(), 1);
        QVERIFY(!f.client->isOpen());
    }

    void aCheckStreamsItsCorrections() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        int streamed = 0;
        // The callback counts corrections as they arrive. That count, the final result and the
        // completion record must agree on two, so a correction neither goes missing nor is
        // delivered twice.
        auto check = start(f.client->corrections(checkRequest(QStringLiteral("Ths is a tset.")), 60.0,
                                                 [&](const Correction &) { ++streamed; }));
        const CheckResult &result = f.wait(check);
        QVERIFY(result);
        QCOMPARE(result->corrections.size(), 2);
        QCOMPARE(streamed, 2);
        const auto completed = f.recorder.named(QStringLiteral("socket.check_completed"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("streamed")), QStringLiteral("2"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("serverTotalMs")), QStringLiteral("2"));
    }

    void theUpgradeCarriesBearerAndCorrelation() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        const auto request = checkRequest();
        auto check = start(f.client->corrections(request, 60.0));
        QVERIFY(f.wait(check));
        const auto upgrade = f.upgrades().first();
        QCOMPARE(upgrade.method, QStringLiteral("GET"));
        QCOMPARE(upgrade.header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + sessionToken);
        QCOMPARE(upgrade.header(QStringLiteral("X-DazEviza-Client")), QStringLiteral("com.dazeviza.tests"));
        const QString requestID = upgrade.header(QStringLiteral("X-Request-ID"));
        // Must come before the next comparison: text that does not parse gives a null id, which
        // would also differ from the request's and let that comparison pass for nothing.
        QVERIFY(!QUuid::fromString(requestID).isNull());
        QVERIFY(QUuid::fromString(requestID) != request.requestId); // the upgrade's own id
        // The token travels in the header, and the URL carries no query at all.
        QCOMPARE(upgrade.query, QString());
    }

    void disconnectClosesWith1000() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        QVERIFY(f.open());
        f.client->disconnect();
        // The close frame is still on its way when disconnect() returns, so the code is read from
        // the peer's journal, with a wait.
        QCOMPARE(f.closeCode(), std::optional<int>(1000));
        QCOMPARE(f.recorder.named(QStringLiteral("socket.closed")).size(), 1);
    }

    void pongs_data() {
        QTest::addColumn<bool>("autoping");
        QTest::addRow("answered") << true;
        QTest::addRow("withheld") << false;
    }
    void pongs() {
        QFETCH(bool, autoping);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, QJsonObject{{QStringLiteral("autoping"), autoping}});
        QVERIFY(f.open());
        // Twenty seconds of manual time make the client send its ping; the further ten below are
        // the time allowed for the pong, 30 s in total.
        f.clock.advance(seconds(20));
        if (autoping) {
            QVERIFY(f.waitFor([&] { return !f.recorder.named(QStringLiteral("socket.ping")).isEmpty(); }));
            f.clock.advance(seconds(10));
            settle();
            QVERIFY(f.client->isOpen());
            return;
        }
        // Waits until the ping is in the peer's journal, so the ten seconds that follow count from
        // a ping already sent. The answered row waits for the client's ping record instead.
        QVERIFY(f.waitFor([&] {
            const auto frames = f.frames();
            return !frames.isEmpty() && frames.last().toObject().value(QStringLiteral("type")) == QStringLiteral("ping");
        }));
        f.clock.advance(seconds(10));
        settle();
        // The drop comes from the client's own clock and not from the network, so settle() is
        // enough and no real-time wait is needed.
        QCOMPARE(f.recorder.named(QStringLiteral("socket.dropped")).size(), 1);
        QVERIFY(!f.client->isOpen());
    }

    void failedAnswers_data() {
        QTest::addColumn<QString>("code");
        // The column is qint64 and QTest insists on the exact type, hence the qint64(...) around
        // each status below.
        QTest::addColumn<qint64>("status");
        QTest::addRow("sign_in_required") << QStringLiteral("sign_in_required") << qint64(401);
        QTest::addRow("update_required") << QStringLiteral("update_required") << qint64(426);
        QTest::addRow("invalid_request") << QStringLiteral("invalid_request") << qint64(400);
        QTest::addRow("rate_limited") << QStringLiteral("rate_limited") << qint64(429);
        QTest::addRow("gateway_rate_limited") << QStringLiteral("gateway_rate_limited") << qint64(429);
        QTest::addRow("model_unavailable") << QStringLiteral("model_unavailable") << qint64(503);
        QTest::addRow("queue_full") << QStringLiteral("queue_full") << qint64(503);
        QTest::addRow("gateway_timeout") << QStringLiteral("gateway_timeout") << qint64(504);
        // Stands for a code the client does not know, which falls back to 502.
        QTest::addRow("another code") << QStringLiteral("teapot") << qint64(502);
    }
    void failedAnswers() {
        QFETCH(QString, code);
        QFETCH(qint64, status);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer, QJsonObject{{QStringLiteral("answer"), QStringLiteral("failed")},
                                     {QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("code"), code},
                                                  {QStringLiteral("message"), QStringLiteral("Not now")},
                                                  {QStringLiteral("retryAfterSeconds"), 99999999}}}});
        auto check = start(f.client->corrections(checkRequest(), 60.0));
        const CheckResult &result = f.wait(check);
        QVERIFY(apiError(result));
        QCOMPARE(apiError(result)->statusCode(), std::optional<qint64>(status));
        QCOMPARE(apiError(result)->message(), QStringLiteral("Not now"));
        // The wait asked for is capped: 99999999 s, over 27000 hours, becomes one hour. Exact
        // equality works because the manual clock does not move in this test.
        QCOMPARE(*apiError(result)->retryAfter(), f.clock.wallTime() + hours(1));
        // The failure belongs to the check alone; the socket stays open for the next one.
        QVERIFY(f.client->isOpen());
    }
};

// The class has Q_OBJECT inside a .cpp, so its generated moc code is included at the very end,
// after the class is complete; without that include the test does not link.
DZ_TEST_MAIN(SocketPeerTest)
#include "tst_peer.moc"
