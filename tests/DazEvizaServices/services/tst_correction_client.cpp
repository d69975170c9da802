// The correction client over canned answers on virtual time: request building, quick retries
// and their timing, the response cache and shared requests with their generations, the demo
// check, the session token, and the records each exchange leaves.
#include "support/LogRecorder.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"
#include "ServiceTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Result = CorrectionClientResult<CorrectionResponse>;

// Everything one test needs, with time that moves when the clock is advanced. Members initialise
// in declaration order and are destroyed in reverse: the clock comes first because the transport
// is built from it, and the client comes last so that it is gone before the recorder whose log
// pointer it holds. The client sits in a unique_ptr so that a test can destroy it while the rest
// stays alive.
struct Fixture {
    ManualClock clock;
    CannedTransport transport{clock};
    // Shared with the client, so a test can replace what is stored, or inspect the read count,
    // after the client has been built.
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    LogRecorder recorder;
    std::unique_ptr<CorrectionAPIClient> client;

    explicit Fixture(QUrl base = QUrl(QStringLiteral("https://service.test/api"))) {
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = base,
            .credentials = credentials,
            .transport = transport,
            .diagnosticLog = recorder.log.get(),
            .clock = clock,
            .correlate = [](QNetworkRequest &request, const QUuid &id) {
                // QUuid prints lower-case hex digits, hence the toUpper(); the tests build the
                // expected header value in the same way.
                request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
                // Fixed values are enough here: the tests look at whether these headers are
                // present, which shows that the hook ran on the request.
                for (const char *name : {"X-DazEviza-Launch-ID", "X-DazEviza-Installation-ID", "X-DazEviza-Client",
                                         "X-DazEviza-Version", "X-DazEviza-Build"}) {
                    request.setRawHeader(name, "unknown");
                }
            },
        });
    }

    // Runs a check to its end, moving virtual time as needed. Use startCheck instead when the test
    // has to act while the check is still under way.
    Result check(const CorrectionRequest &request, double timeout = 30, bool forceRefresh = false) {
        return drive(clock, client->corrections(request, timeout, forceRefresh));
    }
    // Starts a check and hands it back unfinished, so that a test can cancel it or start another
    // beside it. It does not force a refresh; a test that wants a forced check in flight calls
    // corrections() itself.
    Running<Result> startCheck(const CorrectionRequest &request, CancellationToken token = {}, double timeout = 30) {
        return start(client->corrections(request, timeout, false, std::move(token)));
    }
};

// Gives null both for a success and for an error of another kind, such as a cancellation or a
// missing sign-in. The pointer leads into the result, so the result has to outlive it. Tests
// verify it before reading through it where the kind of failure is itself in question.
const CorrectionAPIError *apiError(const Result &result) {
    return result ? nullptr : std::get_if<CorrectionAPIError>(&result.error());
}

// Tests for success first, because error() may not be called on a result that holds a value.
bool isCancelled(const Result &result) { return !result && std::holds_alternative<Cancelled>(result.error()); }

// An answer with an empty body, for cases where the status and the headers alone decide what
// happens.
HttpOutcome status(qint64 code, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    return httpAnswer(code, {}, std::move(headers));
}

} // namespace

// The data-driven tests below carry these types in their columns, and QTest moves column values
// around as metatypes. The macro specialises a Qt template, so it has to stand at global scope,
// outside the unnamed namespace above, and needs the fully qualified names.
Q_DECLARE_METATYPE(QList<dz::test::CannedAnswer>)
Q_DECLARE_METATYPE(dz::HttpOutcome)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<qint64>)

class CorrectionClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // MARK: building

    void requestCarriesTheHeadersAndThePathAppendedWithOneSlash_data() {
        // The three bases lead to one and the same URL: a trailing slash is not doubled, and ?x=1
        // is dropped rather than carried over or left in the middle of the path.
        QTest::addColumn<QString>("base");
        QTest::addRow("base without a trailing slash") << "https://service.test/api";
        QTest::addRow("base with a trailing slash") << "https://service.test/api/";
        QTest::addRow("base with a query that is not sent") << "https://service.test/api?x=1";
    }
    void requestCarriesTheHeadersAndThePathAppendedWithOneSlash() {
        QFETCH(QString, base);
        // The braces matter: with parentheses, Fixture f(QUrl(base)) would declare a function that
        // takes a parameter named base.
        Fixture f{QUrl(base)};
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        const auto request = checkRequest();
        QVERIFY(f.check(request));
        QCOMPARE(f.transport.sent.size(), 1);
        const auto &exchange = f.transport.sent.first()->exchange;
        QCOMPARE(exchange.request.url().toString(), QStringLiteral("https://service.test/api/v2/corrections"));
        QCOMPARE(exchange.method, QByteArray("POST"));
        QCOMPARE(exchange.request.rawHeader("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(exchange.request.rawHeader("Accept"), QByteArray("application/json"));
        QCOMPARE(exchange.request.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(exchange.request.rawHeader("X-Request-ID"),
                 request.requestId.toString(QUuid::WithoutBraces).toUpper().toUtf8());
        QVERIFY(exchange.request.hasRawHeader("X-DazEviza-Build"));
        // Decoding the body that was sent shows that the id in the JSON and the id in the header
        // come from the same request.
        QCOMPARE(CorrectionRequest::decode(exchange.body)->requestId, request.requestId);
        // The first attempt is given the whole timeout of the check; the cast brings both sides to
        // the same type for QCOMPARE.
        QCOMPARE(exchange.timeout, duration_cast<Duration>(seconds(30)));
    }

    void plainHTTPIsRefusedBeforeAnythingIsSentOrLogged() {
        Fixture f{QUrl(QStringLiteral("http://service.test/api"))};
        const auto result = f.check(checkRequest());
        // QVERIFY returns from the test on failure, so the dereference on the next line cannot
        // meet a null pointer.
        QVERIFY(apiError(result));
        QCOMPARE(*apiError(result), CorrectionAPIError::invalidConfiguration());
        QVERIFY(f.transport.sent.isEmpty());
        QVERIFY(f.recorder.named(QStringLiteral("transport.http_started")).isEmpty());
        // The demo check has an entry point of its own, so the refusal of a plain http base has to
        // hold there as well.
        const auto demo = drive(f.clock, f.client->demoCorrections(checkRequest(), 20));
        QCOMPARE(*apiError(demo), CorrectionAPIError::invalidConfiguration());
        QVERIFY(f.transport.sent.isEmpty());
    }

    // MARK: session token

    void anEmptyOrMissingTokenAsksForSignIn_data() {
        // Two states of the store with one outcome: a stored string that is empty, and no stored
        // string at all. A client that tested just for presence would pass the first row on as a
        // bearer token.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addRow("empty") << std::optional<QString>(QString());
        QTest::addRow("missing") << std::optional<QString>();
    }
    void anEmptyOrMissingTokenAsksForSignIn() {
        QFETCH(std::optional<QString>, stored);
        Fixture f;
        f.credentials->stored = stored;
        const auto result = f.check(checkRequest());
        // The result's error is a variant. A missing sign-in arrives as a SubscriptionAPIError,
        // for which apiError() would return null, so the alternative is checked directly.
        QVERIFY(!result && std::holds_alternative<SubscriptionAPIError>(result.error()));
        QCOMPARE(std::get<SubscriptionAPIError>(result.error()), SubscriptionAPIError::signInRequired());
        // Reported as the account service's error, as every client reports a missing sign-in.
        const ReportedError reported = reportedError(result.error());
        QCOMPARE(reported.type, QStringLiteral("dz::SubscriptionAPIError"));
        QCOMPARE(reported.domain, QStringLiteral("DazEvizaServices.SubscriptionAPIError"));
        QCOMPARE(reported.code, qint64(1));
        QCOMPARE(errorDescription(result.error()), SubscriptionAPIError::signInRequiredDescription());
        QVERIFY(f.transport.sent.isEmpty());
        // The missing session is noted at debug level under "auth", apart from the failure of the
        // request itself, which gets its own single record below.
        const auto missing = f.recorder.named(QStringLiteral("session.missing"));
        QCOMPARE(missing.size(), 1);
        QCOMPARE(missing.first().level, DiagnosticLogLevel::debug);
        QCOMPARE(missing.first().subsystem, QStringLiteral("auth"));
        QCOMPARE(f.recorder.named(QStringLiteral("request.failed")).size(), 1);
    }

    void anUnreadableStoreFailsWithItsOwnError() {
        Fixture f;
        // The store can also hold a failure in place of an optional token. That must not be taken
        // for "no token": the caller gets the store's own error instead of a request to sign in.
        f.credentials->stored = tl::unexpected(SessionCredentialError{SessionCredentialError::Kind::keychain, -25293});
        const auto result = f.check(checkRequest());
        QVERIFY(!result && std::holds_alternative<SessionCredentialError>(result.error()));
        const auto unavailable = f.recorder.named(QStringLiteral("session.unavailable"));
        QCOMPARE(unavailable.size(), 1);
        // The code put into the store above has to come through unchanged, as text, under the
        // cause of the record.
        QCOMPARE(unavailable.first().metadata.value(QStringLiteral("error.cause.code")), QStringLiteral("-25293"));
    }

    // MARK: quick retries

    void retryTiming_data() {
        // Each row gives the timeout in seconds, the answers with the time each takes, the offsets
        // at which attempts must be sent, and the end result. The rows fit a pause of 250 ms
        // before the first retry and 750 ms before the second, and a retry needs more than its
        // pause plus one second of time left.
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QList<CannedAnswer>>("answers");
        QTest::addColumn<QList<qint64>>("sentAtMs");
        QTest::addColumn<qint64>("finalStatus"); // 200, an HTTP status, or a negative URL code

        const auto fail = [](HttpOutcome outcome, int ms) { return CannedAnswer{std::move(outcome), milliseconds(ms)}; };
        const auto down = [&](int ms) { return fail(status(503), ms); };
        // The real body must name the request it answers, and that request is made in the test
        // function, so the rows carry an empty outcome as a marker.
        const CannedAnswer ok{HttpOutcome{}, milliseconds(100)}; // filled in by the test
        const HttpOutcome timedOut = HttpTransportFailure{-1001, QStringLiteral("t"), {}};

        // The first failure comes at 500 and the 250 ms pause gives 750. The second attempt fails
        // at 1250 and the 750 ms pause gives 2000.
        QTest::addRow("two transient failures then an answer") << 10.0 << QList<CannedAnswer>{down(500), down(500), ok}
                                                               << QList<qint64>{0, 750, 2000} << qint64(200);
        // The third failure comes at 2500 ms with 7.5 s still left, so it is the limit of two
        // retries that ends the check and not the time.
        QTest::addRow("a third transient failure is thrown") << 10.0 << QList<CannedAnswer>{down(500), down(500), down(500)}
                                                             << QList<qint64>{0, 750, 2000} << qint64(503);
        // There are 7 s left here, so the length of the failed attempt alone rules out the retry.
        // The next row sets the other side of the limit: 2999 + 250 = 3249.
        QTest::addRow("an attempt of exactly 3 s is not retried") << 10.0 << QList<CannedAnswer>{down(3000), ok}
                                                                   << QList<qint64>{0} << qint64(503);
        QTest::addRow("an attempt just under 3 s is retried") << 10.0 << QList<CannedAnswer>{down(2999), ok}
                                                               << QList<qint64>{0, 3249} << qint64(200);
        // 1750 - 500 leaves 1250 ms, which is exactly the 250 ms pause plus one second. That is
        // refused, so the comparison is strict; the next row has 1260 ms left and goes ahead.
        QTest::addRow("1.25 s left is too little for the first retry") << 1.75 << QList<CannedAnswer>{down(500), ok}
                                                                        << QList<qint64>{0} << qint64(503);
        QTest::addRow("a little more than 1.25 s left is enough") << 1.76 << QList<CannedAnswer>{down(500), ok}
                                                                   << QList<qint64>{0, 750} << qint64(200);
        // The second attempt goes out at 750 and fails at 2250, which leaves 1750 of 4000 ms:
        // exactly the 750 ms pause plus one second, and again not enough.
        QTest::addRow("1.75 s left is too little for the second") << 4.0 << QList<CannedAnswer>{down(500), down(1500), ok}
                                                                   << QList<qint64>{0, 750} << qint64(503);
        QTest::addRow("503 after 0.4 s with 10 s is retried") << 10.0 << QList<CannedAnswer>{down(400), ok}
                                                               << QList<qint64>{0, 650} << qint64(200);
        // This row and the two after it fail as early as the 503 row above, with 9.6 s left, so
        // the status is the one thing that can keep them from being retried.
        QTest::addRow("429 ends the check") << 10.0 << QList<CannedAnswer>{fail(status(429), 400), ok}
                                             << QList<qint64>{0} << qint64(429);
        QTest::addRow("408 ends the check") << 10.0 << QList<CannedAnswer>{fail(status(408), 400), ok}
                                             << QList<qint64>{0} << qint64(408);
        QTest::addRow("504 ends the check") << 10.0 << QList<CannedAnswer>{fail(status(504), 400), ok}
                                             << QList<qint64>{0} << qint64(504);
        // It differs from the retried 503 after 0.4 s by the Retry-After header alone: once the
        // server names a time, a quick retry would come too soon.
        QTest::addRow("503 with a retry date ends the check")
            << 10.0 << QList<CannedAnswer>{fail(status(503, {{"Retry-After", "5"}}), 400), ok} << QList<qint64>{0}
            << qint64(503);
        // Transport failures are not alike: this one ends the check, while the refused connection
        // in the next row is retried at 10 + 250 = 260 ms.
        QTest::addRow("a transport time-out ends the check") << 10.0 << QList<CannedAnswer>{fail(timedOut, 400), ok}
                                                              << QList<qint64>{0} << qint64(-1001);
        QTest::addRow("a refused connection is retried")
            << 10.0 << QList<CannedAnswer>{fail(HttpTransportFailure{-1004, QStringLiteral("r"), {}}, 10), ok}
            << QList<qint64>{0, 260} << qint64(200);
        QTest::addRow("400 is not transient") << 10.0 << QList<CannedAnswer>{fail(status(400), 10), ok}
                                               << QList<qint64>{0} << qint64(400);
    }
    void retryTiming() {
        QFETCH(double, timeout);
        QFETCH(QList<CannedAnswer>, answers);
        QFETCH(QList<qint64>, sentAtMs);
        QFETCH(qint64, finalStatus);
        Fixture f;
        const auto request = checkRequest();
        // Taken by value, because the marker answers are changed before they go into the script.
        for (auto answer : answers) {
            // A status of 0 marks a row's "ok" entry. It is replaced by a 200 whose body matches
            // the request just made; a body for another request would be rejected.
            if (std::holds_alternative<HttpAnswer>(answer.outcome) && std::get<HttpAnswer>(answer.outcome).statusCode == 0) {
                answer.outcome = httpAnswer(200, answerBody(request));
            }
            f.transport.script.push_back(answer);
        }
        // Send times are compared as offsets from this reading, so the rows do not depend on where
        // the clock starts.
        const Duration start = f.clock.monotonic();
        const auto result = f.check(request, timeout);
        QList<qint64> sent;
        for (const auto &s : f.transport.sent) {
            sent.append(duration_cast<milliseconds>(s->at - start).count());
            // Retries are attempts at the same check, so they go out under the same request id
            // instead of a fresh one.
            QCOMPARE(s->exchange.request.rawHeader("X-Request-ID"),
                     request.requestId.toString(QUuid::WithoutBraces).toUpper().toUtf8());
        }
        QCOMPARE(sent, sentAtMs);
        if (finalStatus == 200) {
            QVERIFY(result);
        } else if (finalStatus > 0) {
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->statusCode(), std::optional<qint64>(finalStatus));
        } else {
            // A negative value stands for a transport failure, which has a URL error code and no
            // HTTP status.
            QVERIFY(apiError(result));
            QCOMPARE(apiError(result)->urlErrorCode(), finalStatus);
        }
        const auto retries = f.recorder.named(QStringLiteral("request.transport_retry"));
        // One record for each retry that was sent, so a failure that is not retried must leave
        // none. With three attempts there are two records, with one attempt zero.
        QCOMPARE(retries.size(), sentAtMs.size() - 1);
        if (!retries.isEmpty()) {
            QCOMPARE(retries.first().metadata.value(QStringLiteral("retry")), QStringLiteral("1"));
            QCOMPARE(retries.first().metadata.value(QStringLiteral("maximumRetries")), QStringLiteral("2"));
        }
    }

    void laterAttemptsGetTheTimeLeft() {
        Fixture f;
        const auto request = checkRequest();
        f.transport.script = {CannedAnswer{status(503), milliseconds(500)},
                              CannedAnswer{httpAnswer(200, answerBody(request)), milliseconds(10)}};
        QVERIFY(f.check(request, 10));
        QCOMPARE(f.transport.sent.at(0)->exchange.timeout, duration_cast<Duration>(seconds(10)));
        // 10 s less the 500 ms of the failed attempt and the 250 ms pause is 9250 ms. Without the
        // deduction, retries could run past the timeout the caller asked for.
        QCOMPARE(f.transport.sent.at(1)->exchange.timeout, duration_cast<Duration>(milliseconds(9250)));
    }

    void cancellingDuringARetryPauseStopsTheCheck() {
        Fixture f;
        f.transport.script = {CannedAnswer{status(503), milliseconds(100)}};
        CancellationSource source;
        auto running = f.startCheck(checkRequest(), source.token());
        // Lets the check reach the transport first, so that the following 100 ms deliver the 503.
        settle();
        f.clock.advance(milliseconds(100));
        settle();
        // Proves that the check is inside the pause when it is cancelled. The clock has moved 100
        // ms and the pause lasts 250 ms more, so the second attempt has not been sent.
        QCOMPARE(f.clock.pendingSleepers(), 1u); // the retry pause
        source.cancel();
        drive(f.clock, running);
        QVERIFY(isCancelled(running.value()));
        QCOMPARE(f.transport.sent.size(), 1);
    }

    // MARK: cache and sharing

    void identicalChecksShareOneRequestAndEachGetsItsOwnIds() {
        Fixture f;
        // The 200 ms delay keeps the first request open while the second check starts. With an
        // immediate answer the test could be showing the cache instead of sharing.
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e, milliseconds(200)); };
        auto first = checkRequest();
        auto second = first;
        second.requestId = QUuid::createUuid();
        second.snapshotHash = first.snapshotHash; // the same check
        auto a = f.startCheck(first);
        auto b = f.startCheck(second);
        drive(f.clock, a);
        drive(f.clock, b);
        QCOMPARE(f.transport.sent.size(), 1);
        QCOMPARE(a.value()->requestId, first.requestId);
        // The server echoed the id of the one request that was sent, so the client has to put each
        // caller's own id into the answer it hands out.
        QCOMPARE(b.value()->requestId, second.requestId);
        // Sharing saves the exchange but not the records: each caller's check still has its own
        // start and completion.
        QCOMPARE(f.recorder.named(QStringLiteral("request.started")).size(), 2);
        QCOMPARE(f.recorder.named(QStringLiteral("request.completed")).size(), 2);
    }

    void theCacheAnswersFor30Seconds() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e, milliseconds(100)); };
        const auto request = checkRequest();
        // The lifetime counts from the start of the call and not from its answer. The answer
        // arrives at 0.1 s, so at exactly 30 s the entry would still have 0.1 s to live if it were
        // counted from there.
        const Duration begun = f.clock.monotonic();
        QVERIFY(f.check(request));
        f.clock.advance(seconds(10));
        auto again = request;
        again.requestId = QUuid::createUuid();
        const auto cached = f.check(again);
        QVERIFY(cached);
        QCOMPARE(cached->requestId, again.requestId);
        QCOMPARE(f.transport.sent.size(), 1);
        // An answer from the cache is recorded as a completed request too, although nothing was
        // sent.
        QCOMPARE(f.recorder.named(QStringLiteral("request.completed")).size(), 2);
        // 30 s after the first call began, the entry has expired.
        f.clock.advance(begun + seconds(30) - f.clock.monotonic());
        QVERIFY(f.check(request));
        QCOMPARE(f.transport.sent.size(), 2);
    }

    void dictionaryOrderSharesTheEntryATokenDoesNot() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        const auto request = checkRequest(QStringLiteral("Ths is a tset."), {QStringLiteral("b"), QStringLiteral("a")});
        QVERIFY(f.check(request));
        auto reordered = request;
        // The same words in another order must lead to the same cache entry, so the key cannot
        // depend on the order in which the dictionary is given.
        reordered.dictionary = {QStringLiteral("a"), QStringLiteral("b")};
        QVERIFY(f.check(reordered));
        QCOMPARE(f.transport.sent.size(), 1);
        // The text and the dictionary are unchanged, so the token has to be part of the key.
        // Otherwise one account could be given an answer fetched for another.
        f.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        QVERIFY(f.check(request));
        QCOMPARE(f.transport.sent.size(), 2);
    }

    void aForcedRefreshNeitherReadsNorJoinsNorStores() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e, milliseconds(100)); };
        const auto request = checkRequest();
        QVERIFY(f.check(request));
        // The entry stored a moment ago is still fresh, yet the forced check goes to the network.
        QVERIFY(f.check(request, 30, true));
        QCOMPARE(f.transport.sent.size(), 2);
        auto shared = f.startCheck(request, {}); // from the cache
        auto forced = start(f.client->corrections(request, 30, true));
        drive(f.clock, shared);
        drive(f.clock, forced);
        // Of the two checks running side by side, the plain one is served from the entry of the
        // first check and the forced one adds the third request.
        QCOMPARE(f.transport.sent.size(), 3);
        QCOMPARE(f.client->cachedResponseCount(), 1);
    }

    void aFailureIsNotCached() {
        Fixture f;
        // The scripted answer is used first, and answerFor serves what comes after it. A 400 is
        // not retried, so the first check cannot go on to the good answer by itself.
        f.transport.script = {CannedAnswer{status(400), {}}};
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        const auto request = checkRequest();
        QVERIFY(!f.check(request));
        QCOMPARE(f.client->cachedResponseCount(), 0);
        // The failed request must also leave the in-flight table, or the next identical check
        // would join something already finished instead of sending again.
        QCOMPARE(f.client->inFlightRequestCount(), 0);
        QVERIFY(f.check(request));
        QCOMPARE(f.transport.sent.size(), 2);
    }

    void cancellingOneOfTwoKeepsTheRequest() {
        Fixture f;
        // One second leaves time for both callers to join the request and for one of them to leave
        // before the answer.
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e, seconds(1)); };
        const auto request = checkRequest();
        CancellationSource leaving;
        auto a = f.startCheck(request, leaving.token());
        auto b = f.startCheck(request);
        settle();
        leaving.cancel();
        drive(f.clock, a);
        drive(f.clock, b);
        QCOMPARE(f.transport.sent.size(), 1);
        // The request belongs to its callers together: while one still waits, another's
        // cancellation must not reach the transport.
        QVERIFY(!f.transport.sent.first()->cancelled);
        QVERIFY(isCancelled(a.value()));
        QVERIFY(b.value());
        QCOMPARE(f.client->cachedResponseCount(), 1); // the leaving caller let the answer be cached
        QCOMPARE(f.recorder.named(QStringLiteral("request.cancelled")).size(), 1);
    }

    void cancellingTheOnlyCallerCancelsTheRequest() {
        Fixture f;
        const auto request = checkRequest(); // held: no answer until cancelled
        CancellationSource leaving;
        auto a = f.startCheck(request, leaving.token());
        settle();
        // The request is registered while it is held; losing its last caller has to remove it as
        // well as cancel it, which the count of 0 below confirms.
        QCOMPARE(f.client->inFlightRequestCount(), 1);
        leaving.cancel();
        drive(f.clock, a);
        QVERIFY(isCancelled(a.value()));
        QVERIFY(f.transport.sent.first()->cancelled);
        QCOMPARE(f.client->inFlightRequestCount(), 0);
        // Two records at two levels: the exchange that was stopped and the check that was given
        // up. When another caller remains, as in the test before, the check's record is the one to
        // expect.
        QCOMPARE(f.recorder.named(QStringLiteral("transport.http_cancelled")).size(), 1);
        QCOMPARE(f.recorder.named(QStringLiteral("request.cancelled")).size(), 1);
    }

    void aLateAnswerOfAReplacedGenerationIsNotCached() {
        Fixture f;
        const auto request = checkRequest();
        // The first request does not notice its cancellation and answers late.
        f.transport.script = {CannedAnswer{httpAnswer(200, answerBody(request)), seconds(5), false, true},
                              CannedAnswer{httpAnswer(200, answerBody(request)), seconds(10)}};
        // Order matters from here on: the first check must be in flight, then lose its caller, and
        // only then may the second start. Otherwise the second would join the first request
        // instead of replacing it.
        CancellationSource leaving;
        auto first = f.startCheck(request, leaving.token());
        settle();
        leaving.cancel();
        settle();
        // The entry goes as soon as its last caller has left, although the transport is still
        // working on the answer.
        QCOMPARE(f.client->inFlightRequestCount(), 0);
        auto second = f.startCheck(request);
        settle();
        QCOMPARE(f.transport.sent.size(), 2);
        drive(f.clock, first);
        QVERIFY(isCancelled(first.value()));
        QCOMPARE(f.client->cachedResponseCount(), 0);
        // The end of the first check must not remove the entry that now belongs to the second,
        // which has the same key.
        QCOMPARE(f.client->inFlightRequestCount(), 1);
        drive(f.clock, second);
        QVERIFY(second.value());
        // Virtual time passes 5 s on its way to 10 s, so the late answer is due before the second
        // one completes. One entry remains at the end.
        QCOMPARE(f.client->cachedResponseCount(), 1);
    }

    void the25thEntryTrimsTheEarliestExpiry() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        QList<CorrectionRequest> requests;
        for (int i = 0; i < 25; ++i) {
            requests.append(checkRequest(QStringLiteral("text %1").arg(i)));
            QVERIFY(f.check(requests.last()));
            // Gives the entries distinct expiry times, 100 ms apart. The whole run takes about 2.5
            // s, well within the 30 s lifetime, so entries leave because of the limit of 24 and
            // not through age.
            f.clock.advance(milliseconds(100));
        }
        QCOMPARE(f.client->cachedResponseCount(), 24);
        // The first (earliest expiry) went: it goes to the network again; the second does not.
        QVERIFY(f.check(requests.at(1)));
        QCOMPARE(f.transport.sent.size(), 25);
        // Checked after the second entry on purpose: fetching the first again stores a 25th entry,
        // which would push out the second, by then the earliest to expire.
        QVERIFY(f.check(requests.at(0)));
        QCOMPARE(f.transport.sent.size(), 26);
    }

    void expiredEntriesAreSweptBeforeTrimming() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        for (int i = 0; i < 20; ++i) {
            QVERIFY(f.check(checkRequest(QStringLiteral("old %1").arg(i))));
        }
        f.clock.advance(seconds(31));
        for (int i = 0; i < 5; ++i) {
            QVERIFY(f.check(checkRequest(QStringLiteral("new %1").arg(i))));
        }
        // Trimming alone would leave 24 of the 25 entries, 19 of them dead. A count of 5 shows
        // that the 20 expired ones were removed first.
        QCOMPARE(f.client->cachedResponseCount(), 5);
    }

    // MARK: answers and records

    void answersAndTheirRecords_data() {
        // Each row pairs one outcome with the event it must be logged as, the level of that record
        // and the case of the resulting error. A 2xx status is not enough for success: the body
        // must also be present, within the cap and of the right shape.
        QTest::addColumn<HttpOutcome>("outcome");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("failure"); // the error's case, or empty for success
        const auto body = [](const char *text) { return QByteArray(text); };
        QTest::addRow("204 empty is invalid") << HttpOutcome(httpAnswer(204)) << "transport.decode_failed"
                                              << int(DiagnosticLogLevel::warning) << "invalidResponse";
        // Sets the flag with which the transport reports an oversized body; no large body has to
        // be built for it.
        QTest::addRow("2xx over the cap is invalid")
            << HttpOutcome([] { auto a = httpAnswer(200); a.bodyTooLarge = true; return a; }())
            << "transport.decode_failed" << int(DiagnosticLogLevel::warning) << "invalidResponse";
        QTest::addRow("a wrong shape is invalid") << HttpOutcome(httpAnswer(200, body(R"({"requestId":1})")))
                                                  << "transport.decode_failed" << int(DiagnosticLogLevel::warning)
                                                  << "invalidResponse";
        QTest::addRow("429 logged at info") << status(429, {{"Retry-After", "120"}}) << "transport.http_failed"
                                            << int(DiagnosticLogLevel::info) << "http";
        QTest::addRow("503 logged at error") << status(503) << "transport.http_failed"
                                             << int(DiagnosticLogLevel::error) << "http";
        // A refused connection may pass, so the exchange is logged at info. The certificate
        // failure in the next row is the same kind of error to the caller but is logged at error.
        QTest::addRow("refused logged at info (transient)")
            << HttpOutcome(HttpTransportFailure{-1004, QStringLiteral("QNetworkReply::ConnectionRefusedError"), {}})
            << "transport.failed" << int(DiagnosticLogLevel::info) << "transport";
        QTest::addRow("an untrusted certificate logged at error")
            << HttpOutcome(HttpTransportFailure{-1202, QStringLiteral("QNetworkReply::SslHandshakeFailedError"), {}})
            << "transport.failed" << int(DiagnosticLogLevel::error) << "transport";
        // A status of 0 takes another path than an unreadable body: the caller sees the same error
        // case, but the event is transport.invalid_response and its level is error.
        QTest::addRow("no status is no HTTP answer") << HttpOutcome(httpAnswer(0)) << "transport.invalid_response"
                                                     << int(DiagnosticLogLevel::error) << "invalidResponse";
    }
    void answersAndTheirRecords() {
        QFETCH(HttpOutcome, outcome);
        QFETCH(QString, event);
        QFETCH(int, level);
        QFETCH(QString, failure);
        Fixture f;
        f.transport.script = {CannedAnswer{outcome, milliseconds(20)}};
        // The answer takes 20 ms and leaves 980 ms, less than the 1.25 s a first retry needs, so
        // even the transient rows yield exactly one record.
        const auto result = f.check(checkRequest(), 1); // one attempt: too little time to retry
        QVERIFY(apiError(result));
        QCOMPARE(CorrectionAPIError::caseName(apiError(result)->kind()), failure);
        const auto records = f.recorder.named(event);
        QCOMPARE(records.size(), 1);
        QCOMPARE(int(records.first().level), level);
        QCOMPARE(records.first().subsystem, QStringLiteral("ai"));
        QCOMPARE(records.first().metadata.value(QStringLiteral("path")), QStringLiteral("/api/v2/corrections"));
        QCOMPARE(records.first().metadata.value(QStringLiteral("host")), QStringLiteral("service.test"));
        const auto failed = f.recorder.named(QStringLiteral("request.failed"));
        QCOMPARE(failed.size(), 1);
        const bool throttled = apiError(result)->statusCode() == 429;
        // The level of the check's own record is decided apart from that of the exchange: a
        // refused connection is info above but error here, and 429 alone is info in both. The
        // status is optional, so for a transport failure the comparison with 429 is simply false.
        QCOMPARE(failed.first().level, throttled ? DiagnosticLogLevel::info : DiagnosticLogLevel::error);
    }

    void aStatusFailureRecordsItsFacts() {
        Fixture f;
        f.transport.script = {CannedAnswer{httpAnswer(429, QByteArray(R"({"error":{"message":"Slow down"}})"),
                                                      {{"Retry-After", "120"}, {"X-Request-ID", "srv-1"}}),
                                           milliseconds(1234)}};
        const auto result = f.check(checkRequest());
        // The delay in seconds becomes a date counted from the arrival of the answer. The clock
        // has not moved since then, so reading it here gives the same base.
        QCOMPARE(*apiError(result), CorrectionAPIError::http(429, QStringLiteral("Slow down"), f.clock.wallTime() + seconds(120)));
        const auto record = f.recorder.named(QStringLiteral("transport.http_failed")).first();
        QCOMPARE(record.metadata.value(QStringLiteral("statusCode")), QStringLiteral("429"));
        QCOMPARE(record.metadata.value(QStringLiteral("serverRequestID")), QStringLiteral("srv-1"));
        QCOMPARE(record.metadata.value(QStringLiteral("durationMs")), QStringLiteral("1234"));
        // The date is written in whole seconds: 1.234 s for the exchange plus 120 s is 121.234 s,
        // shown as two minutes and one second.
        QCOMPARE(record.metadata.value(QStringLiteral("retryAfter")), QStringLiteral("2026-01-01T00:02:01Z"));
        QCOMPARE(record.metadata.value(QStringLiteral("responseBodyHash")),
                 sha256(QStringLiteral(R"({"error":{"message":"Slow down"}})")));
        // The request body is kept under the record's content, apart from the metadata, where the
        // response body appears as a hash.
        QVERIFY(record.content.contains(QStringLiteral("requestBody")));
    }

    void aCompletedExchangeRecordsTheSplitAndTheMetrics() {
        Fixture f;
        const auto request = checkRequest();
        // The server claims 40 ms of the 100 ms exchange, so the record must split it into
        // serverMs 40 and networkMs 100 - 40 = 60.
        auto answer = httpAnswer(200, answerBody(request), {{"Server-Timing", "total;dur=40"}});
        // One metric is deliberately left unset. Figures that were not measured must be absent
        // from the record, as checked below, and not appear as zero.
        answer.metrics = HttpMetrics{QStringLiteral("h2"), true, std::nullopt, 12};
        f.transport.script = {CannedAnswer{answer, milliseconds(100)}};
        QVERIFY(f.check(request));
        const auto record = f.recorder.named(QStringLiteral("transport.http_completed")).first();
        // This answer has no X-Request-ID header; the field is still written, with a word in place
        // of the id.
        QCOMPARE(record.metadata.value(QStringLiteral("serverRequestID")), QStringLiteral("missing"));
        QCOMPARE(record.metadata.value(QStringLiteral("latencyMs")), QStringLiteral("100"));
        QCOMPARE(record.metadata.value(QStringLiteral("serverMs")), QStringLiteral("40"));
        QCOMPARE(record.metadata.value(QStringLiteral("networkMs")), QStringLiteral("60"));
        QCOMPARE(record.metadata.value(QStringLiteral("networkProtocol")), QStringLiteral("h2"));
        QCOMPARE(record.metadata.value(QStringLiteral("reusedConnection")), QStringLiteral("true"));
        QCOMPARE(record.metadata.value(QStringLiteral("firstByteMs")), QStringLiteral("12"));
        QVERIFY(!record.metadata.contains(QStringLiteral("connectMs")));
        QVERIFY(!record.metadata.contains(QStringLiteral("dnsMs")));
        const auto completed = f.recorder.named(QStringLiteral("request.completed")).first();
        QCOMPARE(completed.metadata.value(QStringLiteral("changed")), QStringLiteral("false"));
        QCOMPARE(completed.metadata.value(QStringLiteral("inputTokens")), QStringLiteral("unknown"));
        const auto started = f.recorder.named(QStringLiteral("request.started")).first();
        QCOMPARE(started.metadata.value(QStringLiteral("forceRefresh")), QStringLiteral("false"));
        // The logged JSON is compared with the transmitted form of the request, so the record
        // shows what went out and not the caller's original object.
        QCOMPARE(started.content.value(QStringLiteral("requestJSON")), CorrectionAPIClient::jsonString(transmitted(request)));
    }

    void anAnswerForAnotherRequestIsRejected() {
        Fixture f;
        const auto request = checkRequest();
        auto other = request;
        // Changes the id and nothing else, so the answer has the right snapshot hash but the wrong
        // request. The record below must tell the two checks apart.
        other.requestId = QUuid::createUuid();
        f.transport.script = {CannedAnswer{httpAnswer(200, answerBody(other)), {}}};
        const auto result = f.check(request);
        QCOMPARE(*apiError(result), CorrectionAPIError::invalidResponse());
        const auto record = f.recorder.named(QStringLiteral("response.validation_failed"));
        QCOMPARE(record.size(), 1);
        QCOMPARE(record.first().metadata.value(QStringLiteral("requestMatches")), QStringLiteral("false"));
        QCOMPARE(record.first().metadata.value(QStringLiteral("snapshotMatches")), QStringLiteral("true"));
        // The answer came at once and nearly the full 30 s are left, so time is not what prevents
        // a second attempt.
        QCOMPARE(f.transport.sent.size(), 1); // never retried
    }

    // MARK: demo

    void demoCheckLimitAndHeaders() {
        Fixture f;
        f.transport.answerFor = [](const HttpExchange &e) { return echoing(e); };
        QString emoji;
        // 281 characters make 1124 UTF-16 units. The emoji shows that the limit of 280 counts
        // characters as a reader sees them: counted in units, the shorter text below would be
        // refused too.
        for (int i = 0; i < 281; ++i) {
            emoji += QStringLiteral("👍🏽"); // one character, four UTF-16 units
        }
        const auto tooLong = drive(f.clock, f.client->demoCorrections(checkRequest(emoji), 20));
        QCOMPARE(*apiError(tooLong), CorrectionAPIError::invalidConfiguration());
        QVERIFY(f.transport.sent.isEmpty());
        // The length is checked before the demo counts as started, so a refused text leaves no
        // start record.
        QVERIFY(f.recorder.named(QStringLiteral("demo.started")).isEmpty());

        // Removes the four units of one emoji, which leaves 280 characters, the longest text
        // accepted. Chopping fewer would split the last character.
        emoji.chop(4);
        f.credentials->stored = std::optional<QString>(); // no sign-in needed
        const auto sent = drive(f.clock, f.client->demoCorrections(checkRequest(emoji), 20));
        QVERIFY(sent);
        QCOMPARE(f.transport.sent.size(), 1);
        const auto &exchange = f.transport.sent.first()->exchange;
        QCOMPARE(exchange.request.url().path(), QStringLiteral("/api/v2/demo/corrections"));
        // The demo request goes out without a token, but the correlation hook still runs on it.
        QVERIFY(!exchange.request.hasRawHeader("Authorization"));
        QVERIFY(exchange.request.hasRawHeader("X-Request-ID"));
        QVERIFY(exchange.request.hasRawHeader("X-DazEviza-Launch-ID"));
        // The store is not even consulted, which is stronger than finding it empty and going on.
        QCOMPARE(f.credentials->reads, 0);
        QCOMPARE(f.recorder.named(QStringLiteral("demo.started")).size(), 1);
        QCOMPARE(f.recorder.named(QStringLiteral("demo.completed")).size(), 1);
    }

    void destroyingTheClientEndsItsChecksWithCancellation() {
        auto f = std::make_unique<Fixture>();
        auto running = f->startCheck(checkRequest());
        settle();
        QCOMPARE(f->transport.sent.size(), 1);
        // Destroys the client alone, while its request is held open; the clock, the transport and
        // the log stay alive for the cancellation to run through.
        f->client.reset();
        settle();
        // The clock has not been advanced, so the check must end through the destruction itself
        // and not by running into its timeout. A caller left waiting here would never be resumed.
        QVERIFY(running.done());
        QVERIFY(isCancelled(running.value()));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file is included after
// it, where the full class definition is visible.
DZ_TEST_MAIN(CorrectionClientTest)
#include "tst_correction_client.moc"
