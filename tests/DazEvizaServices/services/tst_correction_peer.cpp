// test-needs: peer
// The correction client over the real network step against the local service peer: one table of
// answers and faults (statuses, envelopes, Retry-After in both forms, drops, stalls past the
// deadline, bodies over the cap, an untrusted listener, a closed port, cancellation), each with
// what the peer's journal saw, and a full-fidelity log that never holds the token or a query.
#include "support/LogRecorder.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "ServiceTestSupport.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QDirIterator>
#include <QTcpServer>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Result = CorrectionClientResult<CorrectionResponse>;
// Used on both sides: the fixture stores it as the credential and tells the peer to expect it. It
// is also what assertNoSecretsIn looks for, so it has to be text found nowhere else.
const QString sessionToken = QStringLiteral("peer-secret-token-7f3a");

// Joins a real network stack to a clock that the test moves by hand. Sockets work in real time,
// while deadlines and retry pauses wait for an advance, so a slow machine cannot cause a time-out.
// The members are built in order, the manager before the transport that refers to it and the
// client last, and are destroyed the other way round.
struct Fixture {
    Peer peer;
    ManualClock clock;
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport transport{*manager, clock};
    // Shared with the client, so a test can change what is stored after the client has been built;
    // a wrong token and a missing one are set up this way.
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    LogRecorder recorder;
    std::unique_ptr<CorrectionAPIClient> client;

    // Without a base the client talks to the peer's own address. A test that passes another one
    // still has the peer, whose journal can then show that nothing arrived.
    explicit Fixture(Peer p, std::optional<QUrl> base = std::nullopt) : peer(std::move(p)) {
        credentials->stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        // The peer has been moved into the member by now, so its address is read from there and
        // not from the parameter.
        QUrl url = base.value_or(peer.baseUrl());
        url.setQuery(QStringLiteral("secret=query-value-91")); // never sent, never logged
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = url,
            .credentials = credentials,
            .transport = transport,
            .diagnosticLog = recorder.log.get(),
            .clock = clock,
            .correlate = [](QNetworkRequest &request, const QUuid &id) {
                request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
            },
        });
    }

    // Real time: the network works on its own; only the deadline runs on the manual clock.
    // The bound only catches a hang: a 4 MiB answer under a sanitizer on a busy machine is slow.
    Result wait(Running<Result> &running) {
        // Waits by running the event loop, which the network needs to make progress. A blocking
        // wait would keep the answer from ever arriving.
        if (!QTest::qWaitFor([&] { return running.done(); }, 60000)) {
            // A check macro returns without a value and cannot be used in a function that returns
            // a Result, so a hang ends the run here.
            qFatal("the check did not end");
        }
        return running.value();
    }
};

// Null for a success and for a cancelled check, so the tests verify the pointer before they use
// it. It points into the result and is valid only as long as that result is.
const CorrectionAPIError *apiError(const Result &result) {
    return result ? nullptr : std::get_if<CorrectionAPIError>(&result.error());
}

// The error body of the service: the message sits inside an "error" object. The rows compare the
// client's message with this inner text, which shows that it was taken from the envelope and not
// from the status.
QJsonObject envelope(const char *message) {
    return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("x")},
                                                             {QStringLiteral("message"), QString::fromLatin1(message)}}}};
}

// The id and the hash are placeholders, because the script is written before the request exists. A
// check answered with this succeeds only if the body that arrives carries the values of the
// request itself. No corrections are listed, so the rows that use it test the exchange and not the
// ranges.
QJsonObject echoAnswer() {
    return QJsonObject{{QStringLiteral("requestId"), QStringLiteral("${requestId}")},
                       {QStringLiteral("model"), QStringLiteral("m")},
                       {QStringLiteral("snapshotHash"), QStringLiteral("${snapshotHash}")},
                       {QStringLiteral("corrections"), QJsonArray{}},
                       {QStringLiteral("correctedText"), QStringLiteral("Ths is a tset.")},
                       {QStringLiteral("usage"), QJsonObject{}},
                       {QStringLiteral("latencyMs"), 1}};
}

} // namespace

// What a row expects: success, an HTTP error, a transport code, or invalidResponse.
struct Expected {
    // Success is the default, so a row that writes Expected{} asks for a normal answer.
    enum Kind { success, http, transport, invalidResponse, cancelled } kind = success;
    // Read according to the kind: the status for http, the URL error code for transport. The other
    // kinds do not look at it.
    qint64 code = 0;
    QString message{};
    // Left empty it is a check too: the error must then carry no retry time.
    std::optional<qint64> retryAfterSeconds{};
    bool overCap = false; // invalidResponse: the body was not read
};
// Makes the type known to Qt's meta-type system, through which the test data columns are stored
// and fetched. The macro has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Expected)

class CorrectionPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faultMatrix_data() {
        QTest::addColumn<QJsonArray>("answers"); // empty: the built-in endpoint
        QTest::addColumn<QString>("token");
        QTest::addColumn<Expected>("expected");

        // A script with a single answer, enough for rows where the client sends once.
        const auto one = [](QJsonObject answer) { return QJsonArray{answer}; };
        // Takes the answer by value and adds the status, so the object passed in is not changed.
        const auto withStatus = [](int status, QJsonObject answer = {}) {
            answer.insert(QStringLiteral("status"), status);
            return answer;
        };
        const auto headers = [](const char *name, const char *value) {
            return QJsonObject{{QString::fromLatin1(name), QString::fromLatin1(value)}};
        };
        const QString right = sessionToken;

        QTest::addRow("200 from the service") << QJsonArray{} << right << Expected{};
        // A 2xx status alone is no success: with no body there is nothing to decode, and the check
        // ends as an invalid answer.
        QTest::addRow("204 without a body") << one(withStatus(204)) << right << Expected{Expected::invalidResponse};
        QTest::addRow("299 decodes") << one(withStatus(299, {{QStringLiteral("json"), echoAnswer()}})) << right << Expected{};
        // The journal must hold one entry for this row as well, so a followed redirect would be
        // seen if it came back to the peer; one sent to the Location would end as a transport
        // error instead of a 302.
        QTest::addRow("302 is not followed")
            << one(withStatus(302, {{QStringLiteral("headers"), headers("Location", "https://127.0.0.1:1/elsewhere")}}))
            << right << Expected{Expected::http, 302, QStringLiteral("Found")};
        QTest::addRow("400 with an envelope") << one(withStatus(400, {{QStringLiteral("json"), envelope("Bad text")}}))
                                              << right << Expected{Expected::http, 400, QStringLiteral("Bad text")};
        QTest::addRow("401 with an envelope") << one(withStatus(401, {{QStringLiteral("json"), envelope("Sign in")}}))
                                              << right << Expected{Expected::http, 401, QStringLiteral("Sign in")};
        // Nothing is scripted here: the built-in endpoint compares the token with the one the
        // fixture gave it and writes the message itself.
        QTest::addRow("a wrong token") << QJsonArray{} << QStringLiteral("wrong")
                                       << Expected{Expected::http, 401, QStringLiteral("Sign in again.")};
        QTest::addRow("426 with an envelope") << one(withStatus(426, {{QStringLiteral("json"), envelope("Update")}}))
                                              << right << Expected{Expected::http, 426, QStringLiteral("Update")};
        // No envelope in this and the next row, so the message falls back to the standard phrase
        // of the status.
        QTest::addRow("408") << one(withStatus(408)) << right << Expected{Expected::http, 408, QStringLiteral("Request Timeout")};
        QTest::addRow("425") << one(withStatus(425)) << right << Expected{Expected::http, 425, QStringLiteral("Too Early")};
        QTest::addRow("429 with Retry-After in seconds")
            << one(withStatus(429, {{QStringLiteral("headers"), headers("Retry-After", "120")}})) << right
            << Expected{Expected::http, 429, QStringLiteral("Too Many Requests"), 120};
        // The manual clock starts at midnight on 1 January 2026 and is not moved in this test, so
        // ten past midnight is 600 s ahead.
        QTest::addRow("429 with Retry-After as a date")
            << one(withStatus(429, {{QStringLiteral("headers"), headers("Retry-After", "Thu, 01 Jan 2026 00:10:00 GMT")}}))
            << right << Expected{Expected::http, 429, QStringLiteral("Too Many Requests"), 600};
        // 86400 s are cut to 3600, the same bound of an hour that a date would meet.
        QTest::addRow("429 asking for a day gets an hour")
            << one(withStatus(429, {{QStringLiteral("headers"), headers("Retry-After", "86400")}})) << right
            << Expected{Expected::http, 429, QStringLiteral("Too Many Requests"), 3600};
        // A body that is not an envelope does not turn the error into an invalid answer: the
        // status decides the kind, and the phrase takes the place of the message.
        QTest::addRow("500 with HTML")
            << one(withStatus(500, {{QStringLiteral("body"), QStringLiteral("<html>oops</html>")},
                                    {QStringLiteral("headers"), headers("Content-Type", "text/html")}}))
            << right << Expected{Expected::http, 500, QStringLiteral("Internal Server Error")};
        QTest::addRow("503 with Retry-After")
            << one(withStatus(503, {{QStringLiteral("headers"), headers("Retry-After", "30")}})) << right
            << Expected{Expected::http, 503, QStringLiteral("Service Unavailable"), 30};
        QTest::addRow("503 without Retry-After") << one(withStatus(503)) << right
                                                 << Expected{Expected::http, 503, QStringLiteral("Service Unavailable")};
        QTest::addRow("504") << one(withStatus(504)) << right << Expected{Expected::http, 504, QStringLiteral("Gateway Timeout")};
        // Qt's HTTP/1 channel itself sends a request again when the connection closes before
        // any answer, twice at most: the peer drops all three.
        const QJsonObject dropBefore{{QStringLiteral("drop"), QStringLiteral("before")}};
        // Five drops are queued, more than the three sends explained above, so a further send
        // would be dropped as well and not reach the built-in endpoint and succeed.
        QTest::addRow("dropped before the answer") << QJsonArray{dropBefore, dropBefore, dropBefore, dropBefore, dropBefore} << right
                                                   << Expected{Expected::transport, -1005};
        // The answer had begun, but an unfinished body counts as a lost connection and not as an
        // answer that cannot be decoded.
        QTest::addRow("dropped mid-body")
            << one({{QStringLiteral("drop"), QStringLiteral("midBody")}, {QStringLiteral("json"), echoAnswer()}}) << right
            << Expected{Expected::transport, -1005};
        QTest::addRow("bad JSON") << one({{QStringLiteral("body"), QStringLiteral("{not json")}}) << right
                                  << Expected{Expected::invalidResponse};
        // Valid JSON, but the id is a number where the client needs a string, so it fails in
        // decoding and not in parsing.
        QTest::addRow("a wrong shape") << one({{QStringLiteral("json"), QJsonObject{{QStringLiteral("requestId"), 5}}}})
                                       << right << Expected{Expected::invalidResponse};
        // 4 * 1024 * 1024 + 1 is 4194305, one byte over the cap. Here the length is announced, so
        // the size can be known before the body arrives.
        QTest::addRow("over the cap with a length")
            << one({{QStringLiteral("bodyBytes"), 4 * 1024 * 1024 + 1}}) << right
            << Expected{Expected::invalidResponse, 0, {}, {}, true};
        // With no length announced, the size shows only as the bytes come in, so the cap has to
        // hold during reading as well.
        QTest::addRow("over the cap without a length")
            << one({{QStringLiteral("bodyBytes"), 4 * 1024 * 1024 + 1}, {QStringLiteral("contentLength"), false}})
            << right << Expected{Expected::invalidResponse, 0, {}, {}, true};
        // The cap applies to the decoded size. The compressed bytes on the wire may be far fewer,
        // so counting those would let this body through.
        QTest::addRow("over the cap once gzip is decoded")
            << one({{QStringLiteral("bodyBytes"), 4 * 1024 * 1024 + 1}, {QStringLiteral("gzip"), true}}) << right
            << Expected{Expected::invalidResponse, 0, {}, {}, true};
        // The other side of the boundary: 4194304 bytes are accepted and read in full. The check
        // still fails, because the filler is not an answer, so the kind is the same as above and
        // only the log tells the two cases apart.
        QTest::addRow("exactly the cap is read") << one({{QStringLiteral("bodyBytes"), 4 * 1024 * 1024}}) << right
                                                 << Expected{Expected::invalidResponse, 0, {}, {}, false};
        // For an error status the cap costs only the message: the result stays a 500 and does not
        // become an invalid answer.
        QTest::addRow("an error body over the cap reads as no envelope")
            << one(withStatus(500, {{QStringLiteral("bodyBytes"), 5 * 1024 * 1024}})) << right
            << Expected{Expected::http, 500, QStringLiteral("Internal Server Error")};
    }
    void faultMatrix() {
        QFETCH(QJsonArray, answers);
        QFETCH(QString, token);
        QFETCH(Expected, expected);
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        // Replaces the token that the fixture stored, but not the one the peer expects; this is
        // what makes the row "a wrong token" wrong.
        f.credentials->stored = std::optional<QString>(token);
        // A row without answers leaves the peer's own endpoint in place, and its reply is what the
        // row then tests.
        if (!answers.isEmpty()) {
            QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"), answers));
        }
        const auto request = checkRequest();
        auto running = start(f.client->corrections(request, 1.0, false)); // one attempt: no time to retry
        const Result result = f.wait(running);
        switch (expected.kind) {
        case Expected::success:
            QVERIFY(result);
            // The id in the answer has to be that of this very request, which the placeholders of
            // echoAnswer could not satisfy if they arrived unfilled.
            QCOMPARE(result->requestId, request.requestId);
            break;
        case Expected::http: {
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->kind(), CorrectionAPIError::Kind::http);
            QCOMPARE(apiError(result)->statusCode(), std::optional<qint64>(expected.code));
            QCOMPARE(apiError(result)->message(), expected.message);
            if (expected.retryAfterSeconds) {
                // The error holds a point in time, not a span. The manual clock stands still
                // during the check, so its present reading is still the one the client added the
                // seconds to.
                QCOMPARE(apiError(result)->retryAfter(), f.clock.wallTime() + seconds(*expected.retryAfterSeconds));
            } else {
                QVERIFY(!apiError(result)->retryAfter());
            }
            break;
        }
        case Expected::transport:
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->kind(), CorrectionAPIError::Kind::transport);
            QCOMPARE(apiError(result)->urlErrorCode(), expected.code);
            break;
        case Expected::invalidResponse:
            QVERIFY(apiError(result));
            QCOMPARE(*apiError(result), CorrectionAPIError::invalidResponse());
            // Only the rows with a large body look at the log. A body over the cap and one that
            // cannot be decoded give equal errors, so the record is where they differ.
            if (answers.first().toObject().contains(QStringLiteral("bodyBytes"))) {
                const auto failed = f.recorder.named(QStringLiteral("transport.decode_failed"));
                QCOMPARE(failed.size(), 1);
                // The phrase must be present over the cap and absent at exactly the cap, so both
                // directions are checked by one comparison.
                QCOMPARE(failed.first().metadata.value(QStringLiteral("error.message")).contains(QStringLiteral("larger than")),
                         expected.overCap);
                // Zero when the body was given up, and 4194304 when all of it was read and then
                // failed to decode.
                QCOMPARE(failed.first().metadata.value(QStringLiteral("responseByteCount")),
                         expected.overCap ? QStringLiteral("0") : QString::number(4 * 1024 * 1024));
            }
            break;
        case Expected::cancelled:
            QVERIFY(!result && std::holds_alternative<Cancelled>(result.error()));
            break;
        }
        const auto journal = f.peer.journal();
        // For a row without answers first() gives an undefined value, whose object is empty, so it
        // goes to the other branch and expects one request.
        if (answers.first().toObject().value(QStringLiteral("drop")) == QStringLiteral("before")) {
            // A range instead of a number, because the repeated sends come from Qt and not from
            // the client; the number of scripted drops is the upper limit.
            QVERIFY(journal.size() >= 1 && journal.size() <= answers.size());
        } else {
            QCOMPARE(journal.size(), 1);
        }
        QCOMPARE(journal.first().path, QStringLiteral("/v2/corrections"));
        // The fixture put a query on the base address, so an empty one here shows that the client
        // removed it before sending.
        QCOMPARE(journal.first().query, QString());
        // Compared with the token of the row, the wrong one included: the client sends what is
        // stored and leaves the judgement to the service.
        QCOMPARE(journal.first().header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + token);
        assertNoSecretsIn(f, result);
    }

    void theServiceAnswersWithCorrectionsInFieldUnits() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        auto request = checkRequest(QStringLiteral("😀 Ths is teh tset."));
        // Says that the text is a segment starting at unit 40 of a longer field. The peer sees
        // only the segment, so the positions in the result have to be moved by 40 to fit the
        // field.
        request.segmentBaseUTF16Offset = 40;
        auto running = start(f.client->corrections(request, 10, false));
        const Result result = f.wait(running);
        QVERIFY(result);
        QCOMPARE(result->corrections.size(), 3);
        QCOMPARE(result->corrections.first().rangeUTF16.location, 43); // 40 + the emoji's two units + a space
        // The corrected text is that of the segment alone; the offset moves the ranges and does
        // not change this text.
        QCOMPARE(result->correctedText, QStringLiteral("😀 This is the test."));
    }

    void exchangesRecordTheirConnectionMetrics() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        for (int i = 0; i < 2; ++i) {
            // Each round has its own text, because a repeated one could be answered from the cache
            // without an exchange. The first check is finished before the second starts, so its
            // connection is free to be used again.
            auto running = start(f.client->corrections(checkRequest(QStringLiteral("Text %1").arg(i)), 10, false));
            QVERIFY(f.wait(running));
        }
        const auto completed = f.recorder.named(QStringLiteral("transport.http_completed"));
        QCOMPARE(completed.size(), 2);
        const auto &first = completed.at(0).metadata;
        const auto &second = completed.at(1).metadata;
        QCOMPARE(first.value(QStringLiteral("networkProtocol")), QStringLiteral("http/1.1")); // the peer has no h2
        QCOMPARE(first.value(QStringLiteral("reusedConnection")), QStringLiteral("false"));
        QVERIFY(first.contains(QStringLiteral("connectMs")));
        QVERIFY(first.contains(QStringLiteral("firstByteMs")));
        QCOMPARE(second.value(QStringLiteral("reusedConnection")), QStringLiteral("true"));
        // A reused connection has no connecting phase, so the value is left out and not written as
        // zero.
        QVERIFY(!second.contains(QStringLiteral("connectMs")));
        // Even the new connection reports no times for the name lookup or the TLS handshake; the
        // fields are absent, so a reader of the log cannot take them for zero.
        QVERIFY(!first.contains(QStringLiteral("dnsMs")) && !first.contains(QStringLiteral("tlsMs")));
        QCOMPARE(first.value(QStringLiteral("serverTiming")), QStringLiteral("total;dur=3"));
        QVERIFY(first.contains(QStringLiteral("serverMs")));
    }

    void stallsPastTheDeadlineEndWithTimedOutAndTheConnectionClosed_data() {
        // The three points where an answer can stop: with nothing received, with the head
        // received, and with part of the body received. The deadline has to end the exchange in
        // each of them.
        QTest::addColumn<QString>("stall");
        QTest::addRow("before the headers") << "beforeHeaders";
        QTest::addRow("after the headers") << "afterHeaders";
        QTest::addRow("in the middle of the body") << "midBody";
    }
    void stallsPastTheDeadlineEndWithTimedOutAndTheConnectionClosed() {
        QFETCH(QString, stall);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                              QJsonArray{QJsonObject{{QStringLiteral("stall"), stall},
                                                     {QStringLiteral("json"), echoAnswer()}}}));
        auto running = start(f.client->corrections(checkRequest(), 5, false));
        // The request must have reached the peer before the clock moves, or the deadline would
        // pass while still connecting and the stall would not be tested.
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().size() == 1; }, 10000));
        QTest::qWait(50); // let the head or the first bytes arrive where the stall sends them
        QVERIFY(!running.done());
        // Four of the five seconds. The events are run afterwards so that a deadline that fires
        // too early has the chance to show.
        f.clock.advance(seconds(4));
        QCoreApplication::processEvents();
        QVERIFY(!running.done());
        f.clock.advance(seconds(1)); // the deadline
        const Result result = f.wait(running);
        QVERIFY(apiError(result));
        QCOMPARE(*apiError(result), CorrectionAPIError::transport(-1001));
        // The peer notices the closed connection a little later than the client ends, so the
        // journal is read again until it says so.
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().first().clientClosed; }, 10000));
        QCOMPARE(f.peer.journal().size(), 1); // a time-out is never retried at once
    }

    void cancellingMidRequestClosesTheConnection() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        // No body is scripted, since the peer stops before the headers and would not send it.
        QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                              QJsonArray{QJsonObject{{QStringLiteral("stall"), QStringLiteral("beforeHeaders")}}}));
        CancellationSource source;
        auto running = start(f.client->corrections(checkRequest(), 30, false, source.token()));
        // Cancelling only after the peer has the request makes sure that an open exchange is
        // ended, and not a check that has sent nothing yet.
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().size() == 1; }, 10000));
        source.cancel();
        const Result result = f.wait(running);
        QVERIFY(!result && std::holds_alternative<Cancelled>(result.error()));
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().first().clientClosed; }, 10000));
        // A cancelled exchange has its own record and none under transport.failed, so a user who
        // goes on typing does not look like a network fault.
        QCOMPARE(f.recorder.named(QStringLiteral("transport.http_cancelled")).size(), 1);
        QVERIFY(f.recorder.named(QStringLiteral("transport.failed")).isEmpty());
    }

    void twoIdenticalChecksMakeOneRequestAndTheOnlyCallerLeavingClosesIt() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        // The first answer is delayed so that one caller can leave while the exchange is open. The
        // second stalls, so that exchange can end only by being closed.
        QVERIFY(f.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                              QJsonArray{QJsonObject{{QStringLiteral("delay"), 0.3}, {QStringLiteral("json"), echoAnswer()}},
                                         QJsonObject{{QStringLiteral("stall"), QStringLiteral("beforeHeaders")}}}));
        const auto request = checkRequest();
        auto again = request;
        // A new id on an otherwise equal request: the id does not keep two checks from sharing one
        // exchange.
        again.requestId = QUuid::createUuid();
        CancellationSource leaving;
        auto a = start(f.client->corrections(request, 30, false, leaving.token()));
        auto b = start(f.client->corrections(again, 30, false));
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().size() == 1; }, 10000));
        leaving.cancel();
        QVERIFY(!f.wait(a));
        QVERIFY(f.wait(b));
        // The remaining caller finds its own id in the result, although the request on the wire
        // was started by the one that left.
        QCOMPARE(b.value()->requestId, again.requestId);
        QCOMPARE(f.peer.journal().size(), 1);
        // Leaving closed nothing, because another caller was still waiting for the answer.
        QVERIFY(!f.peer.journal().first().clientClosed);

        auto other = checkRequest(QStringLiteral("Another text."));
        CancellationSource only;
        auto c = start(f.client->corrections(other, 30, false, only.token()));
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().size() == 2; }, 10000));
        only.cancel();
        QVERIFY(!f.wait(c));
        // This time no one else was waiting, so the cancellation closes the connection. Entry 1 is
        // the second request; entry 0 is the shared one from above.
        QVERIFY(QTest::qWaitFor([&] { return f.peer.journal().at(1).clientClosed; }, 10000));
    }

    void theUntrustedListenerFailsBeforeAnyHandler() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        // The address carries the peer's tenant, so a request that did get through would be
        // written to the same journal that is expected to be empty below.
        Fixture f(*peer, peer->untrustedUrl(QStringLiteral("/t/%1/").arg(peer->tenant())));
        auto running = start(f.client->corrections(checkRequest(), 5, false));
        const Result result = f.wait(running);
        QVERIFY(apiError(result));
        QCOMPARE(*apiError(result), CorrectionAPIError::transport(-1202));
        QVERIFY(f.peer.journal().isEmpty());
        const auto failed = f.recorder.named(QStringLiteral("transport.failed"));
        QCOMPARE(failed.size(), 1);
        // Logged as an error, unlike the refused connection in the next test, which is logged as
        // info.
        QCOMPARE(failed.first().level, DiagnosticLogLevel::error);
    }

    void aClosedPortIsRefused() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QTcpServer server;
        // With no port named the system picks a free one. Closing the server then leaves a number
        // on which nothing listens, so the connection is refused.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        Fixture f(*peer, QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(port)));
        auto running = start(f.client->corrections(checkRequest(), 1, false));
        const Result result = f.wait(running);
        QVERIFY(apiError(result));
        QCOMPARE(*apiError(result), CorrectionAPIError::transport(-1004));
        const auto failed = f.recorder.named(QStringLiteral("transport.failed"));
        QCOMPARE(failed.first().level, DiagnosticLogLevel::info);
        // The log keeps Qt's own name for the fault beside the general code, so the exact cause
        // can still be read from it.
        QCOMPARE(failed.first().metadata.value(QStringLiteral("errorType")),
                 QStringLiteral("QNetworkReply::ConnectionRefusedError"));
    }

    void theDemoCheckNeedsNoToken() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        Fixture f(*peer);
        // An empty value, not an empty string: there is no token at all, and the demo check has to
        // work without one.
        f.credentials->stored = std::optional<QString>();
        auto running = start(f.client->demoCorrections(checkRequest(), 20));
        QVERIFY(f.wait(running));
        const auto journal = f.peer.journal();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().path, QStringLiteral("/v2/demo/corrections"));
        // A missing header reads as an empty string here, so this shows that not even an empty
        // "Bearer" was sent.
        QCOMPARE(journal.first().header(QStringLiteral("Authorization")), QString());
    }

private:
    // Searches all that the check wrote, and the attributes of an error report if it failed. A
    // failing macro here returns from this helper only; the test is still marked as failed.
    static void assertNoSecretsIn(Fixture &f, const Result &result) {
        // Records may still be waiting to be written, and a search of the files before the flush
        // could miss them.
        f.recorder.log->flush();
        const QString folder = f.recorder.log->configuration().directory;
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++read;
            QVERIFY2(!bytes.contains(sessionToken.toUtf8()), qPrintable(file.fileName()));
            QVERIFY2(!bytes.contains("Bearer"), qPrintable(file.fileName()));
            QVERIFY2(!bytes.contains("query-value-91"), qPrintable(file.fileName()));
        }
        // Without a single file the loop would have checked nothing, so an empty folder counts as
        // a failure.
        QVERIFY(read > 0);
        if (!result) {
            // The report is a second way out for error text, apart from the log files, so its
            // values go through the same search. A success has no error to report and skips it.
            const auto attributes = GlitchTipReporter::errorAttributes(reportedError(result.error()));
            for (const auto &value : attributes) {
                QVERIFY(!value.contains(sessionToken));
                QVERIFY(!value.contains(QStringLiteral("Bearer")));
                QVERIFY(!value.contains(QStringLiteral("query-value-91")));
            }
        }
    }
};

DZ_TEST_MAIN(CorrectionPeerTest)
#include "tst_correction_peer.moc"
