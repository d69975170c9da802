// Checks and rewrites over the socket first: which socket failures end the operation (401, 426,
// cancellation) and which fall back to HTTP, the 8 s and 20 s socket budgets against the
// caller's time-out, and the rewrite's records and validation whichever transport answers.
#include "SocketTestSupport.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// Both routes on one clock, log and set of credentials. The order of the members matters:
// transport and client are built from parts of socket, so socket comes first and is destroyed
// last. Every test thus starts with an open socket.
struct Fixture {
    SocketFixture socket;
    CannedTransport transport{socket.clock};
    CorrectionAPIClient client{CorrectionAPIClient::Dependencies{
        .baseURL = QUrl(QStringLiteral("https://service.test/api/")),
        .credentials = socket.credentials,
        .transport = transport,
        .diagnosticLog = socket.recorder.log.get(),
        .clock = socket.clock,
    }};
    std::shared_ptr<FakeConnection> connection = socket.open();

    void advance(Duration by) { socket.advance(by); }
    // Answers the newest command with an error under that command's own id, so the client can tie
    // it to the waiting operation. The operation must have been started and settled first, since
    // last() needs at least one command. It settles afterwards, so callers can check the outcome
    // at once.
    void failOnSocket(const QString &code) {
        const auto command = connection->commands().last();
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::failed;
        event.requestId = command.requestId;
        event.error = CorrectionSocketError{code, QStringLiteral("from the socket"), {}};
        connection->push(eventText(event));
        settle();
    }
};

// The id and the snapshot hash are copied from the request, so the text is what a test varies. It
// returns plain bytes, used both as an HTTP body and, decoded again, as the content of a socket
// event.
QByteArray writingAnswer(const WritingRequest &request, const QString &text = QStringLiteral("Rewritten.")) {
    WritingResponse response;
    response.requestId = request.requestId;
    response.model = QStringLiteral("w1");
    response.snapshotHash = request.snapshotHash;
    response.text = text;
    response.latencyMs = 7;
    return *response.encode();
}

// Each call makes a new id, so a test that also builds the answer must keep the request it sent.
// The hash is taken from the text; a test that changed the text afterwards would have to compute
// it anew.
WritingRequest rewriteRequest() {
    WritingRequest request;
    request.requestId = QUuid::createUuid();
    request.text = QStringLiteral("Ths is a tset.");
    request.locale = QStringLiteral("en-US");
    request.snapshotHash = sha256(request.text);
    return request;
}

// Null when the error is of another kind, such as a cancellation; the tests dereference the result
// directly and so rely on an API error. It points into the error passed in and must not outlive
// it.
const CorrectionAPIError *apiError(const CorrectionClientError &error) { return std::get_if<CorrectionAPIError>(&error); }

} // namespace

// The tests share one pattern: set answerFor if HTTP may be asked, start the operation, settle so
// that its command reaches the fake socket, then answer, fail or let time pass. The number of sent
// exchanges tells whether HTTP was used.
class SocketFirstTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The codes stand for statuses: model_unavailable is 503 and an unknown code 502. The status
    // column matters only where the operation stops; 0 fills it in the rows that fall back.
    void socketFailures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("fallsBack");
        QTest::addColumn<qint64>("status");
        QTest::addRow("401 stops") << QStringLiteral("sign_in_required") << false << qint64(401);
        QTest::addRow("426 stops") << QStringLiteral("update_required") << false << qint64(426);
        QTest::addRow("500-like falls back") << QStringLiteral("model_unavailable") << true << qint64(0);
        QTest::addRow("502 falls back") << QStringLiteral("unknown_code") << true << qint64(0);
        QTest::addRow("429 falls back") << QStringLiteral("rate_limited") << true << qint64(0);
    }
    void socketFailures() {
        QFETCH(QString, code);
        QFETCH(bool, fallsBack);
        QFETCH(qint64, status);
        Fixture f;
        // Set before the start, because a fallback sends its request as soon as the socket attempt
        // fails. In the rows that stop it is not called.
        f.transport.answerFor = [](const HttpExchange &exchange) { return echoing(exchange); };
        auto running = start(f.client.fastCorrections(checkRequest(), &*f.socket.client, 30.0));
        settle();
        // Shows that the socket was tried first, and gives failOnSocket the command it answers.
        QCOMPARE(f.connection->count(CorrectionSocketCommandType::check), 1);
        f.failOnSocket(code);
        QVERIFY(running.done());
        QCOMPARE(f.transport.sent.size(), fallsBack ? 1 : 0);
        if (fallsBack) {
            QVERIFY(running.value());
        } else {
            QCOMPARE(apiError(running.value().error())->statusCode(), std::optional<qint64>(status));
        }
    }

    // No HTTP answer is prepared: the socket's completed event alone must finish the check.
    void aSocketAnswerIsReturnedWithoutHTTP() {
        Fixture f;
        const auto request = checkRequest();
        auto running = start(f.client.fastCorrections(request, &*f.socket.client, 30.0));
        settle();
        f.connection->push(eventText(completedFor(request)));
        settle();
        QVERIFY(running.done() && running.value());
        QCOMPARE(f.transport.sent.size(), 0);
    }

    // The socket gets the smaller of 8 s and the caller's time-out: 30 s leaves 8, 5 s leaves 5.
    void theSocketAttemptGetsAtMostEightSeconds_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("socketSeconds");
        QTest::addRow("30 s: 8 s on the socket") << 30.0 << 8;
        QTest::addRow("5 s: 5 s on the socket") << 5.0 << 5;
    }
    void theSocketAttemptGetsAtMostEightSeconds() {
        QFETCH(double, timeout);
        QFETCH(int, socketSeconds);
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &exchange) { return echoing(exchange); };
        const Duration start0 = f.socket.clock.monotonic();
        auto running = start(f.client.fastCorrections(checkRequest(), &*f.socket.client, timeout));
        settle();
        // Stops one millisecond short and then takes the last step, which pins the limit from both
        // sides: at 7999 ms nothing has been sent, at 8000 ms the HTTP check goes out.
        f.advance(seconds(socketSeconds) - milliseconds(1));
        QCOMPARE(f.transport.sent.size(), 0);
        f.advance(milliseconds(1));
        QCOMPARE(f.transport.sent.size(), 1);
        QCOMPARE(f.transport.sent.first()->at - start0, duration_cast<Duration>(seconds(socketSeconds)));
        // The HTTP check has the caller's whole time-out again.
        QCOMPARE(f.transport.sent.first()->exchange.timeout, duration_cast<Duration>(duration<double>(timeout)));
        settle();
        QVERIFY(running.done() && running.value());
    }

    // A cancelled socket attempt is not a failure to recover from: it must end the whole check and
    // not start an HTTP request for a caller who has gone.
    void cancellationDuringTheSocketAttemptEndsIt() {
        Fixture f;
        CancellationSource caller;
        auto running = start(f.client.fastCorrections(checkRequest(), &*f.socket.client, 30.0, {}, caller.token()));
        settle();
        caller.cancel();
        settle();
        QVERIFY(running.done());
        QVERIFY(std::holds_alternative<Cancelled>(running.value().error()));
        QCOMPARE(f.transport.sent.size(), 0);
    }

    // As with checks, but the bound is 20 s: 30 s leaves 20 for the socket, 12 s leaves 12.
    void aRewriteGetsAtMostTwentySecondsOnTheSocket_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("socketSeconds");
        QTest::addRow("30 s: 20 s") << 30.0 << 20;
        QTest::addRow("12 s: 12 s") << 12.0 << 12;
    }
    void aRewriteGetsAtMostTwentySecondsOnTheSocket() {
        QFETCH(double, timeout);
        QFETCH(int, socketSeconds);
        Fixture f;
        const auto request = rewriteRequest();
        // The request is copied into the answer function, so the HTTP answer repeats the id and
        // hash of the very request that was started.
        f.transport.answerFor = [request](const HttpExchange &) {
            return CannedAnswer{httpAnswer(200, writingAnswer(request))};
        };
        auto running = start(f.client.write(request, &*f.socket.client, timeout));
        settle();
        QCOMPARE(f.connection->count(CorrectionSocketCommandType::write), 1);
        f.advance(seconds(socketSeconds) - milliseconds(1));
        QCOMPARE(f.transport.sent.size(), 0);
        f.advance(milliseconds(1));
        // Running out of time also sends a cancel over the socket, so the service is told that the
        // first attempt is given up before HTTP takes over.
        QCOMPARE(f.connection->count(CorrectionSocketCommandType::cancel), 1);
        QCOMPARE(f.transport.sent.size(), 1);
        QCOMPARE(f.transport.sent.first()->exchange.request.url().path(), QStringLiteral("/api/v2/writing"));
        settle();
        QVERIFY(running.done() && running.value());
        const auto completed = f.socket.recorder.named(QStringLiteral("writing.completed"));
        QCOMPARE(completed.size(), 1);
        // HTTP gave the answer, yet the record says socket: the field names the route on which the
        // rewrite set out, not the one that finished it.
        QCOMPARE(completed.first().metadata.value(QStringLiteral("transport")), QStringLiteral("socket"));
        // The request names no target language, and the key is then left out instead of being
        // written empty.
        QVERIFY(!completed.first().metadata.contains(QStringLiteral("targetLanguage")));
        // "Rewritten." has 10 UTF-16 units, the full stop included.
        QCOMPARE(completed.first().metadata.value(QStringLiteral("outputUTF16Count")), QStringLiteral("10"));
    }

    // An answer that arrives but fails validation is final: the rewrite ends with invalidResponse
    // and is not tried again over HTTP, unlike one the service could not give.
    void aRewriteAnsweredOnTheSocketIsValidated() {
        Fixture f;
        const auto request = rewriteRequest();
        auto running = start(f.client.write(request, &*f.socket.client, 30.0));
        settle();
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::written;
        event.requestId = request.requestId;
        // Three spaces decode without complaint, so it is the check on the finished answer that
        // has to reject the blank text.
        event.written = *WritingResponse::decode(writingAnswer(request, QStringLiteral("   ")));
        f.connection->push(eventText(event));
        settle();
        QVERIFY(running.done());
        QCOMPARE(apiError(running.value().error())->kind(), CorrectionAPIError::Kind::invalidResponse);
        QCOMPARE(f.socket.recorder.named(QStringLiteral("writing.failed")).size(), 1);
        QCOMPARE(f.transport.sent.size(), 0);
    }

    void aRewriteFailingOverHTTPIsRecorded() {
        Fixture f;
        const auto request = rewriteRequest();
        f.transport.answerFor = [](const HttpExchange &) { return CannedAnswer{httpAnswer(500)}; };
        auto running = start(f.client.write(request, &*f.socket.client, 30.0));
        settle();
        // queue_full is one of the failures that fall back, so the rewrite goes on to HTTP and
        // gets the 500 prepared above.
        f.failOnSocket(QStringLiteral("queue_full"));
        settle();
        QVERIFY(running.done() && !running.value());
        const auto failed = f.socket.recorder.named(QStringLiteral("writing.failed"));
        // One record for two failures: the socket's is only a step on the way, and the status
        // recorded is HTTP's 500, not the 503 that queue_full stands for.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("statusCode")), QStringLiteral("500"));
        QCOMPARE(failed.first().level, DiagnosticLogLevel::error);
    }

    // The rewrite follows the same rule as the check: 426 ends it on the socket. No HTTP answer is
    // prepared, as none may be asked for.
    void aRewriteStoppedBy426OnTheSocketNeverAsksHTTP() {
        Fixture f;
        auto running = start(f.client.write(rewriteRequest(), &*f.socket.client, 30.0));
        settle();
        f.failOnSocket(QStringLiteral("update_required"));
        QVERIFY(running.done());
        QCOMPARE(apiError(running.value().error())->statusCode(), std::optional<qint64>(426));
        QCOMPARE(f.transport.sent.size(), 0);
    }

    void aRewriteWithoutSocketUsesHTTPAlone() {
        Fixture f;
        auto request = rewriteRequest();
        // The hash covers only the text, so setting the language afterwards leaves it valid.
        request.targetLanguage = WritingLanguage::german;
        f.transport.answerFor = [request](const HttpExchange &) {
            return CannedAnswer{httpAnswer(200, writingAnswer(request))};
        };
        // A null client means that there is no socket to try. The fixture's socket is open all the
        // same, so the choice rests on this argument alone.
        auto running = start(f.client.write(request, nullptr, 30.0));
        settle();
        QVERIFY(running.done() && running.value());
        const auto started = f.socket.recorder.named(QStringLiteral("writing.started"));
        QCOMPARE(started.first().metadata.value(QStringLiteral("transport")), QStringLiteral("http"));
        QVERIFY(started.first().metadata.contains(QStringLiteral("targetLanguage")));
        // The HTTP route signs in with the token of the same credentials that the socket fixture
        // holds.
        QCOMPARE(f.transport.sent.first()->exchange.request.rawHeader("Authorization"), QByteArray("Bearer token-1"));
    }
};

DZ_TEST_MAIN(SocketFirstTest)
#include "tst_routing.moc"
