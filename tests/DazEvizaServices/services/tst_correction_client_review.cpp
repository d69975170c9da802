// The correction client against a scripted network step on virtual time: the client destroyed
// while its checks wait, hostile answers, redirects, retries on the monotonic reading while the
// wall date jumps, shared requests and their cancellation, and what the logs may hold.
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

const QString token = QStringLiteral("tok-SECRET-7f3a9c");

// Credentials held in memory. None of the methods suspends, so reading the token costs no virtual
// time and the sleepers a test counts come from the exchanges and pauses alone. An empty optional
// is an answer too: it means that nothing is stored, not that the read failed.
class FixedCredentials final : public SessionCredentials {
public:
    explicit FixedCredentials(std::optional<QString> value) : m_value(std::move(value)) {}
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        // A copy: QCoro's return_value(U &&) moves from a non-local lvalue of another type.
        std::optional<QString> copy = m_value;
        co_return copy;
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString value) override {
        m_value = value;
        co_return SessionCredentialResult<void>();
    }
    QCoro::Task<SessionCredentialResult<void>> remove() override {
        m_value.reset();
        co_return SessionCredentialResult<void>();
    }

private:
    std::optional<QString> m_value;
};

// One scripted step: what the network answers and how long (virtual time) it takes. A held
// step answers only when cancelled.
struct Step {
    // Delivered as it stands once the wait is over. It may be an HTTP answer or a transport
    // failure; a cancelled wait discards it and Cancelled is returned instead.
    HttpOutcome outcome;
    // Zero means that the exchange ends without sleeping, so a test with such a step does not have
    // to move the clock.
    Duration takes{};
    // Takes precedence over takes. The outcome of a held step still has to be filled in, but the
    // tests never wait long enough to receive it.
    bool hold = false;
};

// Plays the steps strictly in the order they were queued, one for each send, without looking at
// which request arrives. A test with two different checks must therefore queue each step so that
// the right exchange meets it. The clock is held by reference and has to outlive the transport.
class ScriptedTransport final : public HttpTransport {
public:
    explicit ScriptedTransport(Clock &clock) : m_clock(clock) {}

    QCoro::Task<HttpOutcome> send(HttpExchange exchange, CancellationToken token) override {
        // Recorded before any wait, so the count covers exchanges that are still open or end
        // cancelled. Entry i here and entry i of sentAt describe the same exchange.
        sent.append(exchange);
        sentAt.append(m_clock.monotonic());
        // With no step left the send gets a bare 500 instead of ending the test run. An exchange
        // the test did not plan still shows, because it has already been added to sent.
        Step step = steps.empty() ? Step{HttpAnswer{500, {}, {}, false, false, {}}} : steps.front();
        // The step is taken off before the wait below, so a second exchange that starts while this
        // one sleeps meets the next step and not the same one again.
        if (!steps.empty()) {
            steps.pop_front();
        }
        if (step.hold || step.takes > Duration::zero()) {
            // The 10000 hours of a held step stand for "no answer": the longest advance made while
            // one is open is 5 seconds. Cancelling the token ends the sleep early, and the result
            // tells the two endings apart.
            const SleepResult slept = co_await m_clock.sleep(step.hold ? Duration(hours(10000)) : step.takes, token);
            if (slept == SleepResult::cancelled) {
                ++cancelledCount;
                co_return Cancelled{};
            }
        } else if (token.isCancelled()) {
            // A step that takes no time has no sleep to notice the token, so one cancelled before
            // the send is checked here. Both branches count, which makes cancelledCount the number
            // of exchanges that ended cancelled.
            ++cancelledCount;
            co_return Cancelled{};
        }
        co_return step.outcome;
    }

    std::deque<Step> steps;
    QList<HttpExchange> sent;
    QList<Duration> sentAt;
    int cancelledCount = 0;

private:
    Clock &m_clock;
};

// Two calls with the same text give requests that differ in their id, which is how the tests make
// identical checks from separate callers. Passing the id builds the very same request in two
// places, as the hostile answers need.
CorrectionRequest requestFor(const QString &text, QUuid id = QUuid::createUuid()) {
    return makeCorrectionRequest(id, text, std::nullopt, std::nullopt, QStringLiteral("en-US"), {}, {}, 0,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Everything but the range and the two texts is fixed and well formed, so when a row expects a
// correction to be dropped, those four arguments are the reason. Location and length count UTF-16
// units: an emoji outside the basic plane takes two.
QJsonObject correctionJson(qint64 location, qint64 length, const QString &original, const QString &replacement) {
    return QJsonObject{{u"id"_s, u"c1"_s},
                       {u"rangeUTF16"_s, QJsonObject{{u"location"_s, location}, {u"length"_s, length}}},
                       {u"original"_s, original},
                       {u"replacement"_s, replacement},
                       {u"category"_s, u"spelling"_s},
                       {u"severity"_s, u"high"_s},
                       {u"title"_s, u"Spelling"_s},
                       {u"explanation"_s, u"x"_s},
                       {u"confidence"_s, 0.9},
                       {u"ruleID"_s, u"R1"_s},
                       {u"source"_s, u"ai"_s}};
}

// The id and the snapshot hash are copied from the request, so the body belongs to that request
// and to no other. Building it from a second request with the same text gives the mismatch that
// the row "other request id" uses.
QByteArray responseBody(const CorrectionRequest &request, const QJsonArray &corrections,
                        const QString &correctedText) {
    return QJsonDocument(QJsonObject{{u"requestId"_s, request.requestId.toString(QUuid::WithoutBraces)},
                                     {u"model"_s, u"m"_s},
                                     {u"snapshotHash"_s, request.snapshotHash},
                                     {u"corrections"_s, corrections},
                                     {u"correctedText"_s, correctedText},
                                     {u"usage"_s, QJsonObject{}},
                                     {u"latencyMs"_s, 5}})
        .toJson(QJsonDocument::Compact);
}

// Fields that are not set here keep their defaults; a test that needs another one, such as
// bodyTooLarge, sets it on the returned value.
HttpAnswer answer(qint64 status, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    HttpAnswer result;
    result.statusCode = status;
    result.body = std::move(body);
    result.headers = std::move(headers);
    return result;
}

// Lets the coroutines run until they wait again. One round may resume a task that posts further
// events, hence the repeated rounds. Virtual time does not move here, so a test calls this after
// each advance or cancel and before it looks at the result.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

using Result = CorrectionClientResult<CorrectionResponse>;

// False for a success as well as for an error of another type, so a check that unexpectedly
// succeeds fails the test instead of reading an error that is not there.
template <typename T>
bool holds(const Result &result) {
    return !result && std::holds_alternative<T>(result.error());
}

} // namespace

class CorrectionClientReviewTest : public QObject {
    Q_OBJECT

    struct Rig {
        // The order of the members matters: the transport and the log are built from the clock,
        // and the client from all of them. Members are destroyed in reverse, so the client goes
        // first, while what it refers to still exists.
        ManualClock clock;
        ScriptedTransport transport{clock};
        test::LogRecorder log{clock};
        // Held by pointer so that a test can destroy the client early and keep the clock, the
        // transport and the log to look at afterwards.
        std::unique_ptr<CorrectionAPIClient> client;

        explicit Rig(std::optional<QString> stored = token,
                     QUrl base = QUrl(QStringLiteral("https://service.example/api"))) {
            client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
                .baseURL = std::move(base),
                .credentials = std::make_shared<FixedCredentials>(std::move(stored)),
                .transport = transport,
                .diagnosticLog = log.log.get(),
                .clock = clock,
                .correlate = [](QNetworkRequest &request, const QUuid &id) {
                    request.setRawHeader("X-Request-ID", id.toString(QUuid::WithoutBraces).toUpper().toLatin1());
                }});
        }
    };

private Q_SLOTS:
    // The client goes away while one check waits on the network, one in the retry pause and
    // one joined to the first: every caller ends with Cancelled, and nothing touches the client
    // afterwards (ASan watches).
    void destroyedWhileChecksWait() {
        Rig rig;
        const auto held = requestFor(QStringLiteral("held text"));
        const auto retried = requestFor(QStringLiteral("retried text"));
        // The 200 is never delivered: hold is set, so this exchange ends only through
        // cancellation.
        rig.transport.steps.push_back(Step{answer(200), {}, true});
        auto first = rig.client->corrections(held, 30, false);
        // A new id but the same text, so this check joins the first and takes no step from the
        // script. That is why three checks lead to two sends below.
        auto joined = rig.client->corrections(requestFor(QStringLiteral("held text")), 30, false);
        settle();
        // Queued only after the held step has been taken, so the 503 goes to the second text.
        rig.transport.steps.push_back(Step{answer(503), milliseconds(100)});
        auto second = rig.client->corrections(retried, 30, false);
        settle();
        rig.clock.advance(milliseconds(100)); // 503 answered: now in the 250 ms pause
        settle();
        QCOMPARE(rig.transport.sent.size(), 2);
        QCOMPARE(rig.clock.pendingSleepers(), std::size_t(2)); // the held exchange and the pause

        // The three tasks outlive the client here and are still waiting. Their endings have to
        // come from the destruction itself, since no caller cancels.
        rig.client.reset();
        settle();
        // Far beyond the 250 ms pause: a retry that had survived the client would be sent now and
        // raise the count checked at the end.
        rig.clock.advance(seconds(5));
        settle();
        // Readiness is checked before waitFor, because waiting on a task that never ends would
        // hang the run instead of failing the test.
        QVERIFY(first.isReady());
        QVERIFY(joined.isReady());
        QVERIFY(second.isReady());
        QVERIFY(holds<Cancelled>(QCoro::waitFor(std::move(first))));
        QVERIFY(holds<Cancelled>(QCoro::waitFor(std::move(joined))));
        QVERIFY(holds<Cancelled>(QCoro::waitFor(std::move(second))));
        QCOMPARE(rig.transport.sent.size(), 2); // no retry went out after the client's end
        // Just the held exchange. The second check was in its pause with no exchange open, and the
        // joined one never had an exchange of its own.
        QCOMPARE(rig.transport.cancelledCount, 1);
    }

    // A redirect is an error answer: nothing is sent again, to the Location or anywhere.
    void redirectIsAnHttpError() {
        Rig rig;
        // Only one step is queued, so a followed redirect would appear as a second entry in sent.
        rig.transport.steps.push_back(
            Step{answer(302, {}, {{"Location", "https://elsewhere.example/steal"}})});
        const auto result = test::run(rig.client->corrections(requestFor(QStringLiteral("abc")), 30, false));
        QVERIFY(!result);
        const auto *error = std::get_if<CorrectionAPIError>(&result.error());
        QVERIFY(error);
        QCOMPARE(error->statusCode(), std::optional<qint64>(302));
        // The answer has no body to take a message from, so the description is the standard phrase
        // for 302.
        QCOMPARE(error->errorDescription(), QStringLiteral("Found"));
        QCOMPARE(rig.transport.sent.size(), 1);
        QCOMPARE(rig.transport.sent.front().request.url().host(), QStringLiteral("service.example"));
    }

    // Hostile 2xx answers: each ends as a typed error or as corrections that lie inside the
    // text on character boundaries; none crashes.
    void hostileAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("corrections");
        // The id is fixed because hostileAnswers builds the request again and the bodies made here
        // must match it. In UTF-16 units the text is a at 0, the emoji at 1 and 2, b at 3, a space
        // at 4 and "teh" at 5 to 7, eight units in all.
        const auto request = requestFor(QStringLiteral("a😀b teh"), QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")));
        const auto with = [&](const QJsonArray &list) { return responseBody(request, list, QStringLiteral("a😀b the")); };
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        // The length is given because the constructor would otherwise stop at the first NUL. The
        // 16 bytes include both NULs and the closing brace.
        QTest::newRow("NUL bytes") << QByteArray("{\"requestId\":\0\0}", 16) << false << 0;
        QTest::newRow("array") << QByteArray("[1,2,3]") << false << 0;
        QTest::newRow("wrong type of corrections") << QByteArray(R"({"requestId":"11111111-2222-3333-4444-555555555555","model":"m","snapshotHash":"x","corrections":"many","correctedText":"","usage":{},"latencyMs":1})") << false << 0;
        QTest::newRow("other request id") << responseBody(requestFor(QStringLiteral("a😀b teh")), {}, QStringLiteral("x")) << false << 0;
        QTest::newRow("valid") << with({correctionJson(5, 3, QStringLiteral("teh"), QStringLiteral("the"))}) << true << 1;
        // 6 + 30 is 36, past the eight units of the text. The rows that expect true and 0 mean
        // that the answer is accepted and the one bad correction is left out.
        QTest::newRow("range past the end") << with({correctionJson(6, 30, QStringLiteral("eh"), QStringLiteral("he"))}) << true << 0;
        QTest::newRow("negative location") << with({correctionJson(-1, 2, QStringLiteral("a"), QStringLiteral("b"))}) << true << 0;
        // A location far past any text, yet below 2^53, so JSON's double carries it exactly and
        // the client sees the number written here.
        QTest::newRow("huge location") << with({correctionJson(qint64(1) << 52, 2, QStringLiteral("a"), QStringLiteral("b"))}) << true << 0;
        // A lone surrogate cannot even be written in a valid answer: the strict decoder refuses it.
        QTest::newRow("splits a surrogate pair") << with({correctionJson(2, 1, QString(QChar(0xDE00)), QStringLiteral("x"))}) << false << 0;
        QTest::newRow("original does not match") << with({correctionJson(5, 3, QStringLiteral("xyz"), QStringLiteral("the"))}) << true << 0;
        QJsonArray many;
        for (int i = 0; i < 101; ++i) {
            // Each copy equals the correction of the row "valid", so neither its range nor its
            // text is what refuses the answer. Here the whole answer is refused, not just the
            // surplus.
            many.append(correctionJson(5, 3, QStringLiteral("teh"), QStringLiteral("the")));
        }
        QTest::newRow("101 corrections") << with(many) << false << 0;
    }
    void hostileAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(int, corrections);
        Rig rig;
        const auto request = requestFor(QStringLiteral("a😀b teh"), QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")));
        rig.transport.steps.push_back(Step{answer(200, body)});
        const auto result = test::run(rig.client->corrections(request, 30, false));
        QCOMPARE(bool(result), accepted);
        if (!result) {
            const auto *error = std::get_if<CorrectionAPIError>(&result.error());
            QVERIFY(error);
            // The refused rows all end with the same kind, whether the bytes were not JSON, had
            // the wrong shape or belonged to another request.
            QCOMPARE(error->kind(), CorrectionAPIError::Kind::invalidResponse);
            return;
        }
        QCOMPARE(result->corrections.size(), corrections);
        for (const auto &correction : result->corrections) {
            const auto range = correction.rangeUTF16;
            QVERIFY(range.location >= 0 && range.location + range.length <= request.text.size());
            // A range that starts on a low surrogate would cut a character in two; in this text
            // that is position 2.
            QVERIFY(!request.text.at(range.location).isLowSurrogate());
        }
    }

    // An answer over the size cap is an invalid answer, not a success and not a crash.
    void answerOverTheCap() {
        Rig rig;
        // The status is a plain 200 and no large body is needed: the transport reports the cap
        // through the flag, and the client has to heed it in spite of the status.
        HttpAnswer big = answer(200);
        big.bodyTooLarge = true;
        rig.transport.steps.push_back(Step{big});
        const auto result = test::run(rig.client->corrections(requestFor(QStringLiteral("abc")), 30, false));
        QVERIFY(!result);
        QCOMPARE(std::get<CorrectionAPIError>(result.error()).kind(), CorrectionAPIError::Kind::invalidResponse);
    }

    // Quick retries run on the monotonic reading: the wall date set back a day during the
    // pause changes nothing. Each retry carries the same X-Request-ID, 0.25 s then 0.75 s
    // after the failure.
    void retriesOnTheMonotonicReading() {
        Rig rig;
        const auto request = requestFor(QStringLiteral("retry me"));
        rig.transport.steps.push_back(Step{answer(503), milliseconds(500)});
        rig.transport.steps.push_back(Step{answer(502), milliseconds(500)});
        rig.transport.steps.push_back(Step{answer(200, responseBody(request, {}, request.text)), milliseconds(10)});
        auto task = rig.client->corrections(request, 10, false);
        settle();
        // Read before any advance, so it equals the time of the first send. From here the sends
        // are due at 0, at 500 + 250 = 750 ms, and at 750 + 500 + 750 = 2000 ms.
        const Duration start = rig.clock.monotonic();
        rig.clock.advance(milliseconds(500));
        // The client has to receive the 503 and start its pause before the clock moves on;
        // otherwise the pause would be measured from a later reading.
        settle();
        rig.clock.setWallTime(rig.clock.wallTime() - hours(24));
        rig.clock.advance(milliseconds(250));
        settle();
        QCOMPARE(rig.transport.sent.size(), 2);
        rig.clock.advance(milliseconds(500));
        settle();
        // Forward past the true date this time, so the second pause meets a jump in the other
        // direction.
        rig.clock.setWallTime(rig.clock.wallTime() + hours(48));
        // One millisecond short of the pause, which shows that the retry is not early; the single
        // millisecond below then shows that it is not late.
        rig.clock.advance(milliseconds(749));
        settle();
        QCOMPARE(rig.transport.sent.size(), 2);
        rig.clock.advance(milliseconds(1));
        settle();
        QCOMPARE(rig.transport.sent.size(), 3);
        rig.clock.advance(milliseconds(10));
        settle();
        QVERIFY(task.isReady());
        const auto result = QCoro::waitFor(std::move(task));
        QVERIFY(result);
        // The deadline is shared by the attempts, not renewed: of the 10 s allowed, 750 ms are
        // gone at the second send, which leaves it 9250 ms.
        QCOMPARE(rig.transport.sentAt.at(1) - start, Duration(milliseconds(750)));
        QCOMPARE(rig.transport.sentAt.at(2) - start, Duration(milliseconds(2000)));
        const QByteArray id = rig.transport.sent.at(0).request.rawHeader("X-Request-ID");
        QVERIFY(!id.isEmpty());
        for (const auto &sent : rig.transport.sent) {
            QCOMPARE(sent.request.rawHeader("X-Request-ID"), id);
        }
        // The second attempt had the time left until the first attempt's deadline.
        QCOMPARE(rig.transport.sent.at(1).timeout, Duration(milliseconds(9250)));
    }

    // The only waiter cancels: the exchange is cancelled and the key is free again. One of two
    // cancels: the exchange goes on and fills the cache for the next identical check.
    void cancellingWaiters() {
        {
            Rig rig;
            rig.transport.steps.push_back(Step{answer(200), {}, true});
            CancellationSource caller;
            auto task = rig.client->corrections(requestFor(QStringLiteral("only")), 30, false, caller.token());
            settle();
            caller.cancel();
            settle();
            QVERIFY(task.isReady());
            QVERIFY(holds<Cancelled>(QCoro::waitFor(std::move(task))));
            // With its only waiter gone the exchange has no one left to answer, so the
            // cancellation goes all the way to the transport.
            QCOMPARE(rig.transport.cancelledCount, 1);
            QCOMPARE(rig.client->inFlightRequestCount(), 0);
            QCOMPARE(rig.log.named(QStringLiteral("request.cancelled")).size(), 1);
        }
        {
            Rig rig;
            const auto a = requestFor(QStringLiteral("shared"));
            const auto b = requestFor(QStringLiteral("shared"));
            // The body carries the id of a, the request that starts the exchange; b joins it and
            // is answered from the same bytes.
            rig.transport.steps.push_back(Step{answer(200, responseBody(a, {}, a.text)), seconds(1)});
            CancellationSource first;
            auto one = rig.client->corrections(a, 30, false, first.token());
            auto two = rig.client->corrections(b, 30, false);
            settle();
            // Cancelled while the shared exchange still has most of its second to run, so b has to
            // be served by an exchange whose first caller has left.
            first.cancel();
            settle();
            rig.clock.advance(seconds(1));
            settle();
            QVERIFY(holds<Cancelled>(QCoro::waitFor(std::move(one))));
            const auto answered = QCoro::waitFor(std::move(two));
            QVERIFY(answered);
            // The waiter gets its own id back, although the body on the wire named a.
            QCOMPARE(answered->requestId, b.requestId);
            QCOMPARE(rig.transport.sent.size(), 1);
            QCOMPARE(rig.transport.cancelledCount, 0);
            // A third id with the same text, after the exchange has ended: there is nothing left
            // to join, so the unchanged number of sends shows that the cache answered.
            const auto again = test::run(rig.client->corrections(requestFor(QStringLiteral("shared")), 30, false));
            QVERIFY(again);
            QCOMPARE(rig.transport.sent.size(), 1);
        }
    }

    // The token, the word "Bearer" and any query never reach a log file, in full fidelity too,
    // whatever the exchange ends with; the local warning lines carry no message text either.
    void noSecretInLogs() {
        // Static because the message handler is a plain function pointer: its lambda can capture
        // nothing and reaches only static data.
        static QStringList lines;
        lines.clear();
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            lines.append(text);
        });
        Rig rig(token, QUrl(QStringLiteral("https://service.example/api?key=QUERYSECRET")));
        const auto request = requestFor(QStringLiteral("secret check"));
        // Three endings, one for each check below: an error with an envelope, a transport failure
        // and a success. Three sends in the end mean that neither failure was retried.
        rig.transport.steps.push_back(Step{answer(401, R"({"error":{"message":"bad token"}})")});
        rig.transport.steps.push_back(Step{HttpTransportFailure{-1001, QStringLiteral("dz::HttpDeadlineExceeded"), {}}});
        rig.transport.steps.push_back(Step{answer(200, responseBody(request, {}, request.text))});
        for (int i = 0; i < 3; ++i) {
            (void)test::run(rig.client->corrections(request, 30, true));
        }
        // Restored before the first check, because a failing check returns from the function and
        // would leave the handler installed for later tests.
        qInstallMessageHandler(previous);
        QCOMPARE(rig.transport.sent.size(), 3);
        // Proves that the token really went through the client. Without this, its absence from the
        // logs would show nothing.
        QCOMPARE(rig.transport.sent.front().request.rawHeader("Authorization"), "Bearer " + token.toUtf8());
        QVERIFY(!rig.transport.sent.front().request.url().hasQuery());
        const QByteArray written = rig.log.writtenBytes();
        // An empty log would pass the search below without having tested anything.
        QVERIFY(!written.isEmpty());
        for (const QByteArray &secret : {token.toUtf8(), QByteArray("Bearer"), QByteArray("QUERYSECRET")}) {
            QVERIFY2(!written.contains(secret), secret.constData());
            for (const QString &line : lines) {
                QVERIFY2(!line.contains(QString::fromUtf8(secret)), qPrintable(line));
            }
        }
    }

    // Retry-After never holds a check off for more than an hour, in either form.
    void retryAfterBounded_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("expectedMs"); // after now; -1: none
        QTest::newRow("120") << QByteArray("120") << qint64(120'000);
        QTest::newRow("spaced zero") << QByteArray("  0 \t") << qint64(0);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(1500);
        QTest::newRow("3600") << QByteArray("3600") << qint64(3'600'000);
        // One second over the bound is cut to the hour. The value is kept and shortened, unlike
        // the malformed ones further down, which give no time at all.
        QTest::newRow("3601") << QByteArray("3601") << qint64(3'600'000);
        QTest::newRow("1e12") << QByteArray("1000000000000") << qint64(3'600'000);
        QTest::newRow("1e3") << QByteArray("1e3") << qint64(1'000'000);
        // Beyond the range of a double, so it counts as unreadable and gives no time, while the
        // large but readable 1e12 gives the full hour.
        QTest::newRow("1e400") << QByteArray("1e400") << qint64(-1);
        QTest::newRow("inf") << QByteArray("inf") << qint64(-1);
        QTest::newRow("nan") << QByteArray("nan") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("word") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        // The length of three keeps the NUL in the value; without it the header would read as a
        // plain 12.
        QTest::newRow("NUL") << QByteArray("12\0", 3) << qint64(-1);
        QTest::newRow("date two hours ahead") << QByteArray("Thu, 01 Jan 2026 02:00:00 GMT") << qint64(3'600'000);
        QTest::newRow("date 30 s ahead") << QByteArray("Thu, 01 Jan 2026 00:00:30 GMT") << qint64(30'000);
        QTest::newRow("date in 2099") << QByteArray("Thu, 01 Jan 2099 00:00:00 GMT") << qint64(3'600'000);
        // A date that is not ahead of now gives no time, whereas zero seconds above gives a time
        // equal to now.
        QTest::newRow("date now") << QByteArray("Thu, 01 Jan 2026 00:00:00 GMT") << qint64(-1);
        QTest::newRow("date past") << QByteArray("Wed, 31 Dec 2025 23:00:00 GMT") << qint64(-1);
    }
    void retryAfterBounded() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, expectedMs);
        // The dates in the rows are written against this start, midnight GMT on 1 January 2026, so
        // they do not depend on the day the test runs.
        const WallTime now = ManualClock::defaultStart();
        const auto until = correctionRetryAfter(header, now);
        if (expectedMs < 0) {
            QVERIFY(!until);
        } else {
            QVERIFY(until);
            QCOMPARE(duration_cast<milliseconds>(*until - now).count(), expectedMs);
        }
        // The same bound through a whole 429 answer.
        Rig rig;
        // The client reads its own clock for a date header, so the clock is set to the same moment
        // that the direct call used.
        rig.clock.setWallTime(now);
        rig.transport.steps.push_back(Step{answer(429, {}, {{"retry-after", header}})});
        const auto result = test::run(rig.client->corrections(requestFor(QStringLiteral("x")), 30, false));
        QVERIFY(!result);
        const auto retry = std::get<CorrectionAPIError>(result.error()).retryAfter();
        // Only the presence is compared here; the exact value was checked on the direct call
        // above.
        QCOMPARE(retry.has_value(), expectedMs >= 0);
    }

    // A plain-http base, or one with another scheme, sends nothing.
    void onlyHttps_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("http") << QStringLiteral("http://service.example/api");
        QTest::newRow("no scheme") << QStringLiteral("service.example/api");
        QTest::newRow("wss") << QStringLiteral("wss://service.example/api");
        QTest::newRow("ftp") << QStringLiteral("ftp://service.example/");
    }
    void onlyHttps() {
        QFETCH(QString, base);
        Rig rig(token, QUrl(base));
        const auto result = test::run(rig.client->corrections(requestFor(QStringLiteral("x")), 30, false));
        QVERIFY(!result);
        // Reported as a configuration error, not as a transport failure. The empty list of sends
        // shows that the base is judged before the network step is reached.
        QCOMPARE(std::get<CorrectionAPIError>(result.error()).kind(), CorrectionAPIError::Kind::invalidConfiguration);
        QCOMPARE(rig.transport.sent.size(), 0);
    }
};

DZ_TEST_MAIN(CorrectionClientReviewTest)
#include "tst_correction_client_review.moc"
