// The analysis scheduler on the manual clock with a scripted transport: one transport shared by
// identical checks, the cache answering even while the back-off runs, the back-off refusing even
// beside an identical transport, the route by depth, waiters leaving, cancelAll() and a key taken
// by a newer transport, which failures start the back-off, the debounce, and a stale check whose
// late answer must change nothing.
#include "Core/Session/AnalysisScheduler.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using TransportResult = CorrectionClientResult<CorrectionResponse>;

// Every call waits until the test answers it. A call ends with Cancelled when its token is
// cancelled, unless `ignoresCancellation` was set when it began (a late answer).
class ScriptedTransport final : public AnalysisTransport {
public:
    // Calls are held by shared pointer, so a test can inspect the request and token and complete
    // the answer after the coroutine that made the call has suspended or ended.
    struct Call {
        CorrectionRequest request;
        bool socketFirst = false;
        double timeoutSeconds = 0;
        CancellationToken token;
        OneShot<TransportResult> answer;
    };

    // Reported by hasSocket(); the scheduler's choice between the two methods below becomes
    // visible in Call::socketFirst.
    bool socket = true;
    bool ignoresCancellation = false;
    // Calls are appended as they begin and never removed, so an index keeps naming the same call
    // for the whole test, finished or not.
    QList<std::shared_ptr<Call>> calls;

    [[nodiscard]] bool hasSocket() const override { return socket; }
    QCoro::Task<TransportResult> fastCorrections(CorrectionRequest request, double timeoutSeconds,
                                                 CancellationToken token) override {
        return take(std::move(request), true, timeoutSeconds, std::move(token));
    }
    QCoro::Task<TransportResult> corrections(CorrectionRequest request, double timeoutSeconds,
                                             CancellationToken token) override {
        return take(std::move(request), false, timeoutSeconds, std::move(token));
    }

private:
    // The parameters are taken by value because the coroutine outlives the caller's expression
    // while it waits. The call is recorded before the first suspension, so a test finds it as soon
    // as the scheduler has reached the transport.
    QCoro::Task<TransportResult> take(CorrectionRequest request, bool socketFirst, double timeoutSeconds,
                                      CancellationToken token) {
        // The token is copied rather than moved, because it is needed again below to register the
        // cancel handler.
        auto call = std::make_shared<Call>(Call{std::move(request), socketFirst, timeoutSeconds, token, {}});
        calls.append(call);
        // Declared outside the if so that the registration lives in the coroutine frame across the
        // co_await. Inside the block it would end before any cancellation could arrive.
        CancellationRegistration registration;
        if (!ignoresCancellation) {
            // The call holds the token, and a handler holding the call strongly could close a
            // cycle that keeps both alive. With a weak pointer a handler that runs late finds
            // nothing to complete.
            const std::weak_ptr<Call> weak = call;
            registration = token.onCancel([weak] {
                if (auto c = weak.lock()) {
                    c->answer.complete(tl::unexpected(CorrectionClientError(Cancelled{})));
                }
            });
        }
        co_return co_await call->answer;
    }
};

// The values are chosen to be recognisable: the hash differs from the request's, so a result
// carrying the request's own hash proves that the scheduler replaced it, while "m1" and 42 show
// what is passed through. With corrections = 0 the answer is still a success.
CorrectionResponse answerTo(const CorrectionRequest &request, int corrections = 1) {
    CorrectionResponse response;
    response.requestId = QUuid::createUuid(); // the transport's own: each waiter gets its own back
    response.model = QStringLiteral("m1");
    response.snapshotHash = QStringLiteral("transport-hash");
    response.correctedText = request.text + QStringLiteral("!");
    response.latencyMs = 42;
    for (int i = 0; i < corrections; ++i) {
        Correction correction;
        correction.id = QStringLiteral("c%1").arg(i);
        // All the corrections cover the same first three UTF-16 units; the tests count them and do
        // not apply them.
        correction.rangeUTF16 = CorrectionRange{0, 3};
        correction.original = request.text.left(3);
        correction.replacement = QStringLiteral("This");
        correction.ruleID = QStringLiteral("R%1").arg(i);
        response.corrections.append(correction);
    }
    return response;
}

const QString hostedFailure = QStringLiteral("The service is unavailable.");

// Members are constructed in the order they are declared, and the scheduler is given the ones
// above it, so it has to stay last.
struct Fixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    // The 25 is the timeout in seconds that reaches the transport with each call, as the first
    // test checks.
    AIConfigurationStore configuration{defaults, AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 25},
                                       clock};
    CorrectionResultCache cache{clock};
    ScriptedTransport transport;
    std::unique_ptr<AnalysisScheduler> scheduler = std::make_unique<AnalysisScheduler>(
        AnalysisScheduler::Dependencies{transport, configuration, cache, recorder.log, clock});

    // The scheduler goes first, then settle() lets the waits it ended run to completion while the
    // transport, cache, log and clock still exist. Left to the implicit member destruction, those
    // coroutines would have no chance to finish before the rest went away.
    ~Fixture() {
        scheduler.reset();
        settle();
    }
    Fixture() = default;
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // Settling before returning means the request has already been sent, joined to another, served
    // from the cache or refused when the test looks. The key is always computed from the request
    // itself.
    Running<AnalysisResult> ask(const CorrectionRequest &request, CancellationToken token = {}) {
        auto running = start(scheduler->request(request, CorrectionCacheKey(request), token));
        settle();
        return running;
    }
    // The index counts transport calls, not ask() calls: a joined, cached or refused request adds
    // none. After settling, the waiters have received their results.
    void answer(int call, const TransportResult &result) {
        transport.calls.at(call)->answer.complete(result);
        settle();
    }
    // Records one failure at the current clock time. As the first in a row it blocks requests for
    // 30 s, the value the tests below expect as retryAfter.
    void backOff() {
        configuration.modifyRequestBackoff([&](AIRequestBackoff &b) { b.recordTransientFailure(clock.wallTime()); });
    }
    int count(const QString &name) { return int(recorder.named(name).size()); }
};

// The same check asked again: another request id, the same key.
CorrectionRequest again(CorrectionRequest request) {
    request.requestId = QUuid::createUuid();
    return request;
}

// Null for a success and for any other kind of error, so a test that dereferences it also relies
// on the failure being an API error.
const CorrectionAPIError *apiError(const AnalysisResult &result) {
    return result ? nullptr : std::get_if<CorrectionAPIError>(&result.error());
}
bool cancelled(const AnalysisResult &result) { return !result && std::holds_alternative<Cancelled>(result.error()); }

} // namespace

Q_DECLARE_METATYPE(CorrectionClientError)

class AnalysisSchedulerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The second request finds the first one's transport under the same key and becomes its second
    // waiter. One answer then serves both: per transport there is one start and one cache insert,
    // per waiter one response event and a result with the waiter's own request id.
    void identicalChecksShareOneTransport() {
        Fixture f;
        const auto first = checkRequest();
        const auto second = again(first);
        auto a = f.ask(first);
        auto b = f.ask(second);
        QCOMPARE(f.transport.calls.size(), 1);
        QCOMPARE(f.transport.calls.first()->timeoutSeconds, 25.0);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 1);
        const auto coalesced = f.recorder.named(QStringLiteral("ai.request_coalesced"));
        QCOMPARE(coalesced.size(), 1);
        QCOMPARE(coalesced.first().metadata.value(QStringLiteral("waiterCount")), QStringLiteral("2"));
        QCOMPARE(coalesced.first().metadata.value(QStringLiteral("transportRequestID")),
                 f.recorder.named(QStringLiteral("ai.transport_started")).first().metadata.value(
                     QStringLiteral("transportRequestID")));

        // The transport's duration is measured on the manual clock, so this step is what makes
        // durationMs exactly 250 further down.
        f.clock.advance(250ms);
        f.answer(0, answerTo(first, 2));
        QVERIFY(a.done() && a.value() && b.done() && b.value());
        QCOMPARE(a.value()->requestId, first.requestId);
        QCOMPARE(b.value()->requestId, second.requestId);
        QCOMPARE(a.value()->snapshotHash, first.snapshotHash);
        QCOMPARE(a.value()->model, QStringLiteral("m1"));
        QCOMPARE(a.value()->corrections.size(), 2);
        QCOMPARE(f.count(QStringLiteral("ai.transport_started")), 1);
        QCOMPARE(f.count(QStringLiteral("cache.inserted")), 1);
        const auto received = f.recorder.named(QStringLiteral("ai.response_received"));
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.first().metadata.value(QStringLiteral("durationMs")), QStringLiteral("250"));
        QCOMPARE(f.cache.count(), 1);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
    }

    // A second scheduler is built around a cache with room for one entry, while the rest comes
    // from the fixture. It is declared after the fixture and therefore destroyed before the
    // transport and log it uses.
    void anInsertThatEvictsSaysSo() {
        Fixture f;
        CorrectionResultCache small(f.clock, 1);
        AnalysisScheduler scheduler({f.transport, f.configuration, small, f.recorder.log, f.clock});
        for (const QString &text : {QStringLiteral("Frist."), QStringLiteral("Secnd.")}) {
            const auto request = checkRequest(text);
            auto running = start(scheduler.request(request, CorrectionCacheKey(request)));
            settle();
            // The newest call is the last in the list: index 0 for the first text and 1 for the
            // second.
            f.answer(int(f.transport.calls.size()) - 1, answerTo(request));
            QVERIFY(running.done() && running.value());
        }
        // The two event names exclude each other: the first insert logs the plain one, the second
        // pushes the first entry out and logs the other. Both leave one entry in the cache.
        QCOMPARE(f.count(QStringLiteral("cache.inserted")), 1);
        const auto evicting = f.recorder.named(QStringLiteral("cache.inserted_with_eviction"));
        QCOMPARE(evicting.size(), 1);
        QCOMPARE(evicting.first().metadata.value(QStringLiteral("evictedCount")), QStringLiteral("1"));
        QCOMPARE(evicting.first().metadata.value(QStringLiteral("cacheEvictionCount")), QStringLiteral("1"));
        QCOMPARE(evicting.first().metadata.value(QStringLiteral("cacheEntryCount")), QStringLiteral("1"));
    }

    void aSharedTransportFailsEveryWaiterOnce() {
        Fixture f;
        const auto request = checkRequest();
        auto a = f.ask(request);
        auto b = f.ask(again(request));
        const auto error = CorrectionAPIError::http(503, hostedFailure, std::nullopt);
        f.answer(0, tl::unexpected(CorrectionClientError(error)));
        QVERIFY(a.done() && b.done());
        QCOMPARE(*apiError(a.value()), error);
        QCOMPARE(*apiError(b.value()), error);
        // Two waiters fail, but the transport failed once. Counting per waiter would give 2 and
        // lengthen the back-off with the number of callers; the failure event further down, by
        // contrast, is logged per waiter.
        QCOMPARE(f.configuration.requestBackoff().consecutiveFailures, qint64(1));
        const auto started = f.recorder.named(QStringLiteral("ai.backoff_started"));
        QCOMPARE(started.size(), 1);
        // The event carries the id of the request that started the transport, not of the one that
        // joined it.
        QCOMPARE(started.first().requestID, std::optional(request.requestId));
        QCOMPARE(started.first().metadata.value(QStringLiteral("statusCode")), QStringLiteral("503"));
        QCOMPARE(started.first().metadata.value(QStringLiteral("retryAfter")),
                 isoDateText(f.clock.wallTime() + 30s));
        QCOMPARE(f.count(QStringLiteral("ai.transport_failed")), 2);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
        QCOMPARE(f.cache.count(), 0);
    }

    // The entry is stored before the back-off begins, so the only way to get a value here is for
    // the cache to be asked before the back-off is checked.
    void aCachedResultIsServedWhileBackedOff() {
        Fixture f;
        const auto request = checkRequest();
        f.cache.insert(CachedCorrectionResult{QStringLiteral("This is a test."), answerTo(request).corrections},
                       CorrectionCacheKey(request));
        f.backOff();
        auto a = f.ask(request);
        QVERIFY(a.done() && a.value());
        // A cached result names "cache" as its model, with latency 0 and no token usage, since no
        // call was made. The request id and snapshot hash come from the new request, not from the
        // stored entry.
        QCOMPARE(a.value()->model, QStringLiteral("cache"));
        QCOMPARE(a.value()->latencyMs, qint64(0));
        QCOMPARE(a.value()->requestId, request.requestId);
        QCOMPARE(a.value()->snapshotHash, request.snapshotHash);
        QCOMPARE(a.value()->corrections.size(), 1);
        QVERIFY(!a.value()->usage.inputTokens && !a.value()->usage.outputTokens && !a.value()->usage.totalTokens);
        QCOMPARE(f.transport.calls.size(), 0);
        QCOMPARE(f.count(QStringLiteral("ai.cache_hit")), 1);
        const auto hit = f.recorder.named(QStringLiteral("cache.hit"));
        QCOMPARE(hit.size(), 1);
        QCOMPARE(hit.first().metadata.value(QStringLiteral("source")), QStringLiteral("request"));
        QCOMPARE(hit.first().metadata.value(QStringLiteral("cacheHitCount")), QStringLiteral("1"));
    }

    // The first request is already under way when the back-off begins. An identical one could join
    // it at no cost, but it is refused first, which fixes the order: the cache, then the back-off,
    // then joining.
    void theBackOffRefusesEvenBesideAnIdenticalTransport() {
        Fixture f;
        const auto request = checkRequest();
        auto a = f.ask(request);
        f.backOff();
        auto b = f.ask(again(request));
        QVERIFY(b.done());
        QVERIFY(!b.value());
        const auto *suppressed = std::get_if<AIRequestSuppressedError>(&b.value().error());
        QVERIFY(suppressed);
        // The error tells the caller when to try again: one recorded failure gives 30 s from now.
        QCOMPARE(suppressed->retryAfter, f.clock.wallTime() + 30s);
        QCOMPARE(f.transport.calls.size(), 1);
        QCOMPARE(f.count(QStringLiteral("ai.request_coalesced")), 0);
        // The back-off stops new requests only; the transport already running goes on and its
        // waiter keeps waiting.
        QVERIFY(!a.done());
    }

    void theRouteFollowsTheDepth_data() {
        QTest::addColumn<std::optional<CorrectionDepth>>("depth");
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("socketFirst");
        QTest::addRow("no depth: socket first") << std::optional<CorrectionDepth>() << true << true;
        QTest::addRow("live: socket first") << std::optional(CorrectionDepth::live) << true << true;
        // A socket is available in this row and still not used, so the depth outweighs it. In the
        // last row there is no socket, and HTTPS is used although the depth would allow the fast
        // route.
        QTest::addRow("thorough: HTTPS beside a socket") << std::optional(CorrectionDepth::thorough) << true << false;
        QTest::addRow("no socket: HTTPS") << std::optional<CorrectionDepth>() << false << false;
    }
    void theRouteFollowsTheDepth() {
        QFETCH(std::optional<CorrectionDepth>, depth);
        QFETCH(bool, socket);
        QFETCH(bool, socketFirst);
        Fixture f;
        f.transport.socket = socket;
        auto request = checkRequest();
        request.depth = depth;
        auto a = f.ask(request);
        QCOMPARE(f.transport.calls.size(), 1);
        QCOMPARE(f.transport.calls.first()->socketFirst, socketFirst);
        // The request reaches the transport unchanged, its id and depth included.
        QCOMPARE(f.transport.calls.first()->request, request);
    }

    // The two requests differ in id and depth, and the id does not prevent sharing, as the first
    // test shows. The depth therefore has to keep them apart; otherwise the thorough check would
    // receive the live answer.
    void aThoroughCheckNeverJoinsALiveOne() {
        Fixture f;
        const auto live = checkRequest();
        auto thorough = again(live);
        thorough.depth = CorrectionDepth::thorough;
        auto a = f.ask(live);
        auto b = f.ask(thorough);
        QCOMPARE(f.transport.calls.size(), 2);
        QVERIFY(f.transport.calls.at(0)->socketFirst);
        QVERIFY(!f.transport.calls.at(1)->socketFirst);
    }

    void waitersLeaving_data() {
        QTest::addColumn<int>("waiters");
        QTest::addRow("the only waiter: the transport is cancelled") << 1;
        QTest::addRow("one of two: the transport goes on") << 2;
    }
    // Cancelling a caller's token removes one waiter, and the transport is cancelled only when
    // none is left.
    void waitersLeaving() {
        QFETCH(int, waiters);
        Fixture f;
        const auto request = checkRequest();
        CancellationSource leaving;
        auto a = f.ask(request, leaving.token());
        std::optional<Running<AnalysisResult>> b;
        if (waiters == 2) {
            b = f.ask(again(request));
        }
        // The checks that follow must come before settle(): they show that cancel() returns with
        // the waiter still counted and the transport untouched.
        leaving.cancel();
        // The cancel handler only queues the leave, even on the main thread.
        QCOMPARE(f.scheduler->inFlightRequestCount(), 1);
        QVERIFY(!f.transport.calls.first()->token.isCancelled());
        settle();
        if (waiters == 1) {
            QVERIFY(f.transport.calls.first()->token.isCancelled());
            QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
            QCOMPARE(f.count(QStringLiteral("ai.transport_cancelled_no_waiters")), 1);
            QVERIFY(a.done() && cancelled(a.value()));
            QCOMPARE(f.count(QStringLiteral("ai.waiter_cancelled")), 1);
            QCOMPARE(f.cache.count(), 0);
        } else {
            QVERIFY(!f.transport.calls.first()->token.isCancelled());
            // The waiter that left does not return at once. It stays suspended until the shared
            // transport ends and only then reports Cancelled, even though that transport
            // succeeded.
            QVERIFY(!a.done());
            f.answer(0, answerTo(request));
            QVERIFY(a.done() && cancelled(a.value()));
            QVERIFY(b->done() && b->value());
            // The answer is cached because one caller still wanted it, although the request that
            // started the transport had left.
            QCOMPARE(f.cache.count(), 1);
            QCOMPARE(f.count(QStringLiteral("ai.transport_cancelled_no_waiters")), 0);
        }
        // A cancellation is not a failure of the service, so it starts no back-off in either row.
        QCOMPARE(f.count(QStringLiteral("ai.backoff_started")), 0);
    }

    void aTransportThatLostItsKeyTouchesNeitherTheNewEntryNorTheCache() {
        Fixture f;
        // The first call has to survive cancelAll() to be able to answer late; with the default it
        // would end with Cancelled straight away.
        f.transport.ignoresCancellation = true;
        const auto request = checkRequest();
        auto a = f.ask(request);
        // Unlike a leaving waiter, cancelAll() acts at once: the token is cancelled and the entry
        // gone without settle() in between.
        f.scheduler->cancelAll();
        QVERIFY(f.transport.calls.first()->token.isCancelled());
        const auto dropped = f.recorder.named(QStringLiteral("scheduler.cancelled_all"));
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().metadata.value(QStringLiteral("inFlightRequestCount")), QStringLiteral("1"));
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);

        // The key is free again, so the same check starts a second transport under a new transport
        // id. That id tells the two apart, since their key is equal.
        auto b = f.ask(again(request));
        QCOMPARE(f.transport.calls.size(), 2);
        const auto started = f.recorder.named(QStringLiteral("ai.transport_started"));
        QCOMPARE(started.size(), 2);
        QVERIFY(started.at(0).metadata.value(QStringLiteral("transportRequestID"))
                != started.at(1).metadata.value(QStringLiteral("transportRequestID")));

        // The first transport answers anyway: returned to its waiter, but not cached, and the
        // second transport keeps the key.
        f.answer(0, answerTo(request));
        // This caller never cancelled its own token, so it still gets the value. In
        // aStaleCheckChangesNothing() the caller does cancel, and the same late success ends as
        // Cancelled.
        QVERIFY(a.done() && a.value());
        QCOMPARE(f.cache.count(), 0);
        // If the late transport cleared the entry by key alone, the count would drop to 0 here and
        // a third identical check could not join the second transport.
        QCOMPARE(f.scheduler->inFlightRequestCount(), 1);
        QVERIFY(!b.done());

        f.answer(1, answerTo(request));
        QVERIFY(b.done() && b.value());
        QCOMPARE(f.cache.count(), 1);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
    }

    void whichFailuresStartTheBackOff_data() {
        QTest::addColumn<CorrectionClientError>("error");
        QTest::addColumn<bool>("signInChanges");
        QTest::addColumn<bool>("backsOff");
        QTest::addColumn<int>("level");
        const auto http = [](qint64 status) {
            return CorrectionClientError(CorrectionAPIError::http(status, hostedFailure, std::nullopt));
        };
        const auto info = int(DiagnosticLogLevel::info);
        const auto error = int(DiagnosticLogLevel::error);
        // A 429 starts the back-off like a server error but is logged as info, not as an error.
        QTest::addRow("429: back-off, info") << http(429) << false << true << info;
        QTest::addRow("500: back-off, error") << http(500) << false << true << error;
        // The sign-in state changes while the request is in flight, so the failure belongs to the
        // earlier state and must not hold back requests made in the new one. Without the change,
        // 503 does back off, as aSharedTransportFailsEveryWaiterOnce() shows.
        QTest::addRow("503 after a sign-in change: none") << http(503) << true << false << error;
        QTest::addRow("400: none") << http(400) << false << false << error;
        QTest::addRow("a connection failure below HTTP: none")
            << CorrectionClientError(CorrectionAPIError::transport(-1009)) << false << false << error;
        QTest::addRow("not signed in: none") << CorrectionClientError(SubscriptionAPIError::signInRequired()) << false << false << error;
    }
    void whichFailuresStartTheBackOff() {
        QFETCH(CorrectionClientError, error);
        QFETCH(bool, signInChanges);
        QFETCH(bool, backsOff);
        QFETCH(int, level);
        Fixture f;
        const auto request = checkRequest();
        auto a = f.ask(request);
        if (signInChanges) {
            // This has to happen between the ask and the answer; before the ask, both would see
            // the same state. The value is flipped, so the test does not depend on the initial
            // one.
            f.configuration.setSignedIn(!f.configuration.isSignedIn());
        }
        f.answer(0, tl::unexpected(error));
        QVERIFY(a.done() && !a.value());
        QCOMPARE(a.value().error(), analysisError(error));
        QCOMPARE(f.configuration.requestBackoff().consecutiveFailures, qint64(backsOff ? 1 : 0));
        QCOMPARE(f.configuration.requestBackoff().retryAfter.has_value(), backsOff);
        QCOMPARE(f.count(QStringLiteral("ai.backoff_started")), backsOff ? 1 : 0);
        const auto failed = f.recorder.named(QStringLiteral("ai.transport_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(int(failed.first().level), level);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("errorType")), errorTypeName(error));
        // The log holds a SHA-256 of the description instead of its text, so equal errors can be
        // matched without the text being written out.
        QCOMPARE(failed.first().metadata.value(QStringLiteral("errorDescriptionHash")),
                 sha256(errorDescription(error)));
    }

    void aSuccessResetsAnExpiredBackOff() {
        Fixture f;
        f.backOff();
        // Exactly 30 s is enough: at the moment of retryAfter itself a request is let through
        // again.
        f.clock.advance(30s);
        const auto request = checkRequest();
        auto a = f.ask(request);
        f.answer(0, answerTo(request, 0));
        QVERIFY(a.done() && a.value());
        // The expiry alone lets requests pass but keeps the failure count. The success clears
        // both, so the next failure counts as the first again.
        QCOMPARE(f.configuration.requestBackoff().consecutiveFailures, qint64(0));
        QVERIFY(!f.configuration.requestBackoff().retryAfter);
        const auto received = f.recorder.named(QStringLiteral("ai.response_received"));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().metadata.value(QStringLiteral("latencyMs")), QStringLiteral("42"));
        QCOMPARE(received.first().metadata.value(QStringLiteral("correctionCount")), QStringLiteral("0"));
    }

    void aStaleCheckChangesNothing_data() {
        QTest::addColumn<bool>("lateAnswerFails");
        QTest::addRow("a late answer") << false;
        QTest::addRow("a late 503") << true;
    }
    void aStaleCheckChangesNothing() {
        // The caller cancels A when the text changes and asks B. A's transport is cancelled;
        // whatever it still says is neither cached nor returned, and starts no back-off.
        QFETCH(bool, lateAnswerFails);
        Fixture f;
        // The old transport has to stay open after its cancellation, since its late answer is what
        // is being tested.
        f.transport.ignoresCancellation = true;
        const auto oldText = checkRequest(QStringLiteral("Ths is"));
        const auto newText = checkRequest(QStringLiteral("Ths is a tset."));
        CancellationSource checkA;
        auto a = f.ask(oldText, checkA.token());
        checkA.cancel();
        // The leave is queued, so it takes this step to remove the only waiter and cancel the
        // transport before the new text is asked.
        settle();
        auto b = f.ask(newText);
        QVERIFY(f.transport.calls.at(0)->token.isCancelled());
        QCOMPARE(f.transport.calls.size(), 2);

        f.answer(0, lateAnswerFails ? TransportResult(tl::unexpected(CorrectionClientError(
                                          CorrectionAPIError::http(503, hostedFailure, std::nullopt))))
                                    : TransportResult(answerTo(oldText)));
        QVERIFY(a.done());
        QVERIFY(!a.value());
        // A late failure reaches the waiter as the API error it is, while a late success is
        // replaced by Cancelled. Either way the cache and the back-off stay as they were.
        QCOMPARE(lateAnswerFails, apiError(a.value()) != nullptr);
        QCOMPARE(!lateAnswerFails, cancelled(a.value()));
        QCOMPARE(f.cache.count(), 0);
        QCOMPARE(f.configuration.requestBackoff().consecutiveFailures, qint64(0));
        QCOMPARE(f.count(QStringLiteral("ai.backoff_started")), 0);

        // The new check has its own key and transport, so it completes and is cached whatever the
        // old one said.
        f.answer(1, answerTo(newText));
        QVERIFY(b.done() && b.value());
        QCOMPARE(f.cache.count(), 1);
        QVERIFY(f.cache.value(CorrectionCacheKey(newText)));
    }

    void twoSchedulesAHundredMillisecondsApart() {
        Fixture f;
        QStringList ran;
        // The name is captured by copy, because the action runs long after the call that made it
        // has returned; the list is captured by reference so that the test sees the entries.
        const auto action = [&ran](QString name) {
            return [&ran, name](CancellationToken) -> QCoro::Task<> {
                ran.append(name);
                co_return;
            };
        };
        const QUuid ticket = QUuid::createUuid();
        f.scheduler->scheduleActiveTyping(600ms, std::nullopt, action(QStringLiteral("first")));
        f.clock.advance(100ms);
        // A new schedule replaces the pending one and starts a full delay of its own: due at 100 +
        // 600 = 700 ms, not at 600. The superseded event describes the old one, which had no
        // ticket and had waited 100 ms.
        f.scheduler->scheduleActiveTyping(600ms, ticket, action(QStringLiteral("second")));
        settle();
        const auto superseded = f.recorder.named(QStringLiteral("debounce.superseded"));
        QCOMPARE(superseded.size(), 1);
        QCOMPARE(superseded.first().metadata.value(QStringLiteral("checkTicket")), QStringLiteral("none"));
        QCOMPARE(superseded.first().metadata.value(QStringLiteral("waitedMs")), QStringLiteral("100"));

        // The clock now stands at 699 ms. The first schedule would have been due at 600, so an
        // empty list proves that it was dropped and that the second does not run early.
        f.clock.advance(599ms);
        settle();
        QVERIFY(ran.isEmpty());
        f.clock.advance(1ms);
        settle();
        QCOMPARE(ran, QStringList{QStringLiteral("second")});
        const auto fired = f.recorder.named(QStringLiteral("debounce.fired"));
        QCOMPARE(fired.size(), 1);
        QCOMPARE(fired.first().metadata.value(QStringLiteral("delay")), QStringLiteral("0.6 seconds"));
        QCOMPARE(fired.first().metadata.value(QStringLiteral("waitedMs")), QStringLiteral("600"));
        QCOMPARE(fired.first().metadata.value(QStringLiteral("checkTicket")),
                 ticket.toString(QUuid::WithoutBraces).toUpper());
        QVERIFY(f.scheduler->hasActiveTypingTask()); // only the next schedule or cancelAll clears it
    }

    void cancelAllWithNothingInFlightStillDropsTheDebounce() {
        Fixture f;
        bool ran = false;
        f.scheduler->scheduleActiveTyping(150ms, std::nullopt, [&ran](CancellationToken) -> QCoro::Task<> {
            ran = true;
            co_return;
        });
        // With no request in flight there is no cancelled_all event, but the pending action is
        // dropped and logged as superseded.
        f.scheduler->cancelAll();
        QVERIFY(!f.scheduler->hasActiveTypingTask());
        // Well past the 150 ms delay, so an action that was still pending would have run by now.
        f.clock.advance(1s);
        settle();
        QVERIFY(!ran);
        QCOMPARE(f.count(QStringLiteral("scheduler.cancelled_all")), 0);
        QCOMPARE(f.count(QStringLiteral("debounce.superseded")), 1);
    }

    void delayTexts_data() {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("150 ms") << 150 << QStringLiteral("0.15 seconds");
        QTest::addRow("500 ms") << 500 << QStringLiteral("0.5 seconds");
        // At least one decimal is written, also for whole seconds, and no trailing zeros beyond
        // it: 150 ms gives 0.15 and 500 ms gives 0.5.
        QTest::addRow("2 s") << 2000 << QStringLiteral("2.0 seconds");
    }
    void delayTexts() {
        QFETCH(int, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(AnalysisScheduler::delayText(std::chrono::milliseconds(milliseconds)), text);
    }

    void theDestructorEndsEveryWait() {
        Fixture f;
        auto a = f.ask(checkRequest());
        // Destroying the scheduler with a check in flight must end the wait as Cancelled and
        // cancel the transport, or the caller would stay suspended for good. The fixture's
        // destructor later resets an empty pointer, which does nothing.
        f.scheduler.reset();
        settle();
        QVERIFY(a.done() && cancelled(a.value()));
        QVERIFY(f.transport.calls.first()->token.isCancelled());
    }
};

DZ_TEST_MAIN(AnalysisSchedulerTest)
#include "tst_analysis_scheduler.moc"
