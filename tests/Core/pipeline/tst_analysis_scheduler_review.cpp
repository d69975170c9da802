// Stale answers, leaving waiters and the scheduler's end, against a transport the test answers
// by hand, one call at a time.
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include "Core/Session/AnalysisScheduler.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include <QCoreApplication>

#include <deque>
#include <memory>

using namespace dz;
using namespace std::chrono_literals;

namespace {

using Answer = CorrectionClientResult<CorrectionResponse>;

Answer failure(CorrectionClientError error) { return tl::unexpected(std::move(error)); }

// Out of line: built inside the cancel handler, g++ 12 sees the variant's other members as unset.
[[gnu::noinline]] Answer gaveUp() { return failure(Cancelled{}); }

// Every call waits until the test answers it. With `honourCancel` a cancelled call ends with
// Cancelled at once, as the real clients do; without it the answer comes in anyway, as one that
// was already on the wire.
class HandAnsweredTransport final : public AnalysisTransport {
public:
    struct Call {
        CorrectionRequest request;
        bool socketFirst = false;
        CancellationToken token;
        OneShot<Answer> answer;
    };

    bool honourCancel = false;
    bool socket = true;
    std::vector<std::shared_ptr<Call>> calls;

    bool hasSocket() const override { return socket; }
    QCoro::Task<Answer> fastCorrections(CorrectionRequest request, double, CancellationToken token) override {
        return wait(std::move(request), true, std::move(token));
    }
    QCoro::Task<Answer> corrections(CorrectionRequest request, double, CancellationToken token) override {
        return wait(std::move(request), false, std::move(token));
    }

private:
    QCoro::Task<Answer> wait(CorrectionRequest request, bool socketFirst, CancellationToken token) {
        auto call = std::make_shared<Call>(Call{std::move(request), socketFirst, token, {}});
        calls.push_back(call);
        OneShot<Answer> answer = call->answer;
        std::optional<CancellationRegistration> registration;
        if (honourCancel) {
            registration.emplace(token.onCancel([answer]() mutable { answer.complete(gaveUp()); }));
        }
        Answer result = co_await answer;
        co_return result;
    }
};

CorrectionRequest makeRequest(const QString &text) {
    return makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt, QStringLiteral("en-US"), {}, {},
                                 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

Answer success(const QString &corrected) {
    CorrectionResponse response;
    response.requestId = QUuid::createUuid();
    response.model = QStringLiteral("scripted");
    response.correctedText = corrected;
    return response;
}


void settle() {
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents();
    }
}

// Starts one check at once and keeps its outcome (the check owns the running task, so the task
// holds the check only weakly).
struct Check {
    std::optional<AnalysisResult> result;
    QCoro::Task<> running;
};

QCoro::Task<> runCheck(AnalysisScheduler &scheduler, CorrectionRequest request, CancellationToken token,
                       std::weak_ptr<Check> check) {
    CorrectionCacheKey key(request);
    auto answer = scheduler.request(std::move(request), std::move(key), std::move(token));
    AnalysisResult result = co_await std::move(answer);
    // A test that failed early has let its checks go.
    if (const auto alive = check.lock()) {
        alive->result = std::move(result);
    }
}

struct Fixture {
    ManualClock clock;
    HandAnsweredTransport transport;
    AIConfigurationStore configuration{std::make_shared<InMemoryUserDefaults>(), AIConfiguration{}, clock};
    CorrectionResultCache cache{clock};
    test::LogRecorder recorder{clock};
    std::unique_ptr<AnalysisScheduler> scheduler = std::make_unique<AnalysisScheduler>(
        AnalysisScheduler::Dependencies{transport, configuration, cache, recorder.log, clock});

    std::shared_ptr<Check> start(const CorrectionRequest &request, CancellationToken token = {}) {
        auto check = std::make_shared<Check>();
        check->running = runCheck(*scheduler, request, std::move(token), check);
        return check;
    }
    bool cached(const CorrectionRequest &request) { return cache.value(CorrectionCacheKey(request)).has_value(); }
    qint64 failures() const { return configuration.requestBackoff().consecutiveFailures; }
};

bool isCancelled(const std::optional<AnalysisResult> &result) {
    return result && !*result && std::holds_alternative<Cancelled>(result->error());
}

} // namespace

class AnalysisSchedulerReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The caller cancels A because the text changed and asks for B. A's transport is cancelled;
    // whatever it still delivers is neither cached, nor returned, nor a reason to pause checks.
    void staleCheck_data() {
        QTest::addColumn<bool>("honourCancel");
        QTest::addColumn<int>("late"); // 0 success, 1 a 503, 2 a 429
        QTest::newRow("late success on the wire") << false << 0;
        QTest::newRow("late 503 on the wire") << false << 1;
        QTest::newRow("late 429 on the wire") << false << 2;
        QTest::newRow("client honours the cancel") << true << 0;
    }
    void staleCheck() {
        QFETCH(bool, honourCancel);
        QFETCH(int, late);
        Fixture f;
        f.transport.honourCancel = honourCancel;
        const auto a = makeRequest(QStringLiteral("teh cat"));
        const auto b = makeRequest(QStringLiteral("teh cats"));
        CancellationSource callerA;
        auto checkA = f.start(a, callerA.token());
        callerA.cancel();
        auto checkB = f.start(b);
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(2));
        QVERIFY(f.transport.calls[0]->token.isCancelled());
        QVERIFY(!f.transport.calls[1]->token.isCancelled());
        QCOMPARE(f.scheduler->inFlightRequestCount(), 1);

        const Answer lateAnswer = late == 0 ? success(QStringLiteral("the cat"))
                                  : late == 1 ? failure(CorrectionAPIError::http(503, {}, std::nullopt))
                                              : failure(CorrectionAPIError::http(429, {}, std::nullopt));
        f.transport.calls[0]->answer.complete(lateAnswer);
        settle();
        // A late failure reaches the cancelled caller as it is; a late answer never does.
        QVERIFY(checkA->result && !*checkA->result);
        if (late == 0) {
            QVERIFY(isCancelled(checkA->result));
        }
        QVERIFY(!f.cached(a));
        QCOMPARE(f.failures(), 0);
        QVERIFY(!f.configuration.requestSuppression(f.clock.wallTime()));

        f.transport.calls[1]->answer.complete(success(QStringLiteral("the cats")));
        settle();
        QVERIFY(checkB->result && *checkB->result);
        QCOMPARE((*checkB->result)->correctedText, QStringLiteral("the cats"));
        QVERIFY(f.cached(b));
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
        QCOMPARE(f.recorder.named(QStringLiteral("cache.inserted")).size(), 1);
        QVERIFY(f.recorder.named(QStringLiteral("ai.backoff_started")).isEmpty());
    }

    // Leaving a shared transport in every order against its answer: the others keep it, the
    // last one out cancels it, and nobody is left behind in the map.
    void leavingWaiters_data() {
        QTest::addColumn<int>("waiters");
        QTest::addColumn<QList<int>>("cancelled");
        QTest::addColumn<bool>("cancelBeforeSettle"); // before the leave could run
        QTest::addColumn<bool>("answerFirst");        // the answer is in before the caller cancels
        QTest::newRow("only waiter leaves") << 1 << QList<int>{0} << false << false;
        QTest::newRow("one of two leaves") << 2 << QList<int>{0} << false << false;
        QTest::newRow("both leave") << 2 << QList<int>{0, 1} << false << false;
        QTest::newRow("only waiter cancels as the answer arrives") << 1 << QList<int>{0} << true << true;
        QTest::newRow("one of two cancels as the answer arrives") << 2 << QList<int>{1} << true << true;
        QTest::newRow("cancel and answer in one turn") << 1 << QList<int>{0} << true << false;
    }
    void leavingWaiters() {
        QFETCH(int, waiters);
        QFETCH(QList<int>, cancelled);
        QFETCH(bool, cancelBeforeSettle);
        QFETCH(bool, answerFirst);
        Fixture f;
        const auto request = makeRequest(QStringLiteral("a shared text"));
        std::vector<CancellationSource> sources(waiters);
        std::vector<std::shared_ptr<Check>> checks;
        for (int i = 0; i < waiters; ++i) {
            checks.push_back(f.start(request, sources[i].token()));
        }
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(1));
        auto call = f.transport.calls[0];
        if (answerFirst) {
            call->answer.complete(success(QStringLiteral("A shared text")));
        }
        for (int i : cancelled) {
            sources[i].cancel();
        }
        if (!cancelBeforeSettle) {
            settle();
        }
        const bool everyoneLeft = int(cancelled.size()) == waiters;
        if (!answerFirst && !cancelBeforeSettle) {
            QCOMPARE(call->token.isCancelled(), everyoneLeft);
        }
        call->answer.complete(success(QStringLiteral("A shared text")));
        settle();
        for (int i = 0; i < waiters; ++i) {
            QVERIFY2(checks[i]->result.has_value(), "every waiter resumes");
            if (cancelled.contains(i)) {
                QVERIFY(isCancelled(checks[i]->result));
            } else {
                QVERIFY(*checks[i]->result);
            }
        }
        QCOMPARE(f.cached(request), !everyoneLeft);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);

        // The key is free again: the next check asks the service (or the cache) afresh.
        auto again = f.start(request);
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(everyoneLeft ? 2 : 1));
        if (everyoneLeft) {
            f.transport.calls[1]->answer.complete(success(QStringLiteral("A shared text")));
            settle();
        }
        QVERIFY(again->result && *again->result);
    }

    // A caller joins the key while the only other waiter's leave is still queued: the join
    // keeps the transport alive and gets its answer.
    void joinWhileTheLastWaiterLeaves() {
        Fixture f;
        f.transport.honourCancel = true;
        const auto request = makeRequest(QStringLiteral("join me"));
        CancellationSource first;
        auto leaving = f.start(request, first.token());
        first.cancel();
        auto joining = f.start(request);
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(1));
        QVERIFY(!f.transport.calls[0]->token.isCancelled());
        f.transport.calls[0]->answer.complete(success(QStringLiteral("Join me")));
        settle();
        QVERIFY(isCancelled(leaving->result));
        QVERIFY(joining->result && *joining->result);
        QVERIFY(f.cached(request));
    }

    // cancelAll, then the same key again: the old transport's answer goes back to its own
    // waiter, never into the cache or the new transport's entry, and its failure pauses nothing.
    void cancelAllThenSameKey_data() {
        QTest::addColumn<bool>("oldSucceeds");
        QTest::newRow("old answer comes in anyway") << true;
        QTest::newRow("old transport fails late") << false;
    }
    void cancelAllThenSameKey() {
        QFETCH(bool, oldSucceeds);
        Fixture f;
        const auto request = makeRequest(QStringLiteral("same key"));
        auto old = f.start(request);
        settle();
        f.scheduler->cancelAll();
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
        auto fresh = f.start(request);
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(2));
        QVERIFY(f.transport.calls[0]->token.isCancelled());

        f.transport.calls[0]->answer.complete(oldSucceeds ? success(QStringLiteral("old"))
                                                          : failure(CorrectionAPIError::http(503, {}, std::nullopt)));
        settle();
        QVERIFY(old->result.has_value());
        QCOMPARE(bool(*old->result), oldSucceeds);
        QVERIFY(!f.cached(request));
        QCOMPARE(f.failures(), 0);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 1);
        QVERIFY(!fresh->result.has_value());

        f.transport.calls[1]->answer.complete(success(QStringLiteral("new")));
        settle();
        QVERIFY(fresh->result && *fresh->result);
        QCOMPARE((*fresh->result)->correctedText, QStringLiteral("new"));
        QCOMPARE(f.cache.value(CorrectionCacheKey(request))->correctedText, QStringLiteral("new"));
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
    }

    // The back-off: once per failed transport however many wait on it, only for a transient
    // HTTP status, and not when the sign-in changed while the transport ran.
    void backoff_data() {
        QTest::addColumn<int>("status"); // 0 for a transport error
        QTest::addColumn<int>("waiters");
        QTest::addColumn<bool>("generationChanges");
        QTest::addColumn<qint64>("expectedFailures");
        QTest::newRow("503 shared by three") << 503 << 3 << false << qint64(1);
        QTest::newRow("429") << 429 << 1 << false << qint64(1);
        QTest::newRow("500") << 500 << 2 << false << qint64(1);
        QTest::newRow("400 is not transient") << 400 << 1 << false << qint64(0);
        QTest::newRow("transport error") << 0 << 1 << false << qint64(0);
        QTest::newRow("503 after a sign-out") << 503 << 2 << true << qint64(0);
    }
    void backoff() {
        QFETCH(int, status);
        QFETCH(int, waiters);
        QFETCH(bool, generationChanges);
        QFETCH(qint64, expectedFailures);
        Fixture f;
        f.configuration.setSignedIn(true);
        const auto request = makeRequest(QStringLiteral("will fail"));
        std::vector<std::shared_ptr<Check>> checks;
        for (int i = 0; i < waiters; ++i) {
            checks.push_back(f.start(request));
        }
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(1));
        if (generationChanges) {
            f.configuration.setSignedIn(false);
        }
        f.transport.calls[0]->answer.complete(
            failure(status == 0 ? CorrectionAPIError::transport(-1001)
                                : CorrectionAPIError::http(status, {}, std::nullopt)));
        settle();
        for (const auto &check : checks) {
            QVERIFY(check->result && !*check->result);
            QVERIFY(std::holds_alternative<CorrectionAPIError>(check->result->error()));
        }
        QCOMPARE(f.failures(), expectedFailures);
        QCOMPARE(f.scheduler->inFlightRequestCount(), 0);
        QCOMPARE(qint64(f.recorder.named(QStringLiteral("ai.backoff_started")).size()), expectedFailures);
        QCOMPARE(f.recorder.named(QStringLiteral("ai.transport_failed")).size(), waiters);

        // A cached result is still served while checks are paused; anything else is refused.
        f.cache.insert(CachedCorrectionResult{QStringLiteral("cached"), {}}, CorrectionCacheKey(request));
        auto hit = f.start(request);
        auto other = f.start(makeRequest(QStringLiteral("another text")));
        settle();
        QVERIFY(hit->result && *hit->result);
        QCOMPARE((*hit->result)->model, QStringLiteral("cache"));
        QVERIFY(other->result.has_value() == (expectedFailures > 0));
        if (expectedFailures > 0) {
            QVERIFY(std::holds_alternative<AIRequestSuppressedError>(other->result->error()));
        } else {
            QCOMPARE(f.transport.calls.size(), std::size_t(2));
            f.transport.calls[1]->answer.complete(success(QStringLiteral("Another text")));
            settle();
            QVERIFY(other->result && *other->result);
        }
    }

    // The scheduler goes away while checks and the debounce wait; what comes after (the
    // clock, the transport's answer, the caller's cancel) touches nothing of it.
    void destroyedWhileWaiting_data() {
        QTest::addColumn<bool>("honourCancel");
        QTest::addColumn<bool>("answerSucceeds");
        QTest::addColumn<bool>("leaveQueued"); // a caller's leave is still queued at the end
        QTest::newRow("client gives up") << true << false << false;
        QTest::newRow("answer on the wire") << false << true << false;
        QTest::newRow("failure on the wire") << false << false << false;
        QTest::newRow("leave queued, answer on the wire") << false << true << true;
        QTest::newRow("leave queued, client gives up") << true << false << true;
    }
    void destroyedWhileWaiting() {
        QFETCH(bool, honourCancel);
        QFETCH(bool, answerSucceeds);
        QFETCH(bool, leaveQueued);
        Fixture f;
        f.transport.honourCancel = honourCancel;
        const auto request = makeRequest(QStringLiteral("going away"));
        CancellationSource caller;
        auto first = f.start(request, caller.token());
        auto second = f.start(request);
        bool actionRan = false;
        f.scheduler->scheduleActiveTyping(600ms, QUuid::createUuid(), [&actionRan](CancellationToken) -> QCoro::Task<> {
            actionRan = true;
            co_return;
        });
        settle();
        if (leaveQueued) {
            caller.cancel();
        }
        f.scheduler.reset();
        caller.cancel();
        f.clock.advance(1s);
        settle();
        QVERIFY(f.transport.calls[0]->token.isCancelled());
        f.transport.calls[0]->answer.complete(answerSucceeds
                                                  ? success(QStringLiteral("Going away"))
                                                  : failure(CorrectionAPIError::http(503, {}, std::nullopt)));
        settle();
        QVERIFY(!actionRan);
        QVERIFY(isCancelled(first->result));
        QVERIFY(isCancelled(second->result));
        QVERIFY(!f.cached(request));
        QCOMPARE(f.failures(), 0);
    }

    // A newer schedule supersedes the pending one; only the last action runs, after its own delay.
    void debounceSupersedes() {
        Fixture f;
        QList<int> ran;
        auto schedule = [&](int which) {
            f.scheduler->scheduleActiveTyping(600ms, std::nullopt, [&ran, which](CancellationToken) -> QCoro::Task<> {
                ran.append(which);
                co_return;
            });
        };
        schedule(1);
        f.clock.advance(100ms);
        settle();
        schedule(2);
        f.clock.advance(599ms);
        settle();
        QVERIFY(ran.isEmpty());
        f.clock.advance(1ms);
        settle();
        QCOMPARE(ran, QList<int>{2});
        f.scheduler->scheduleActiveTyping(600ms, std::nullopt, [&ran](CancellationToken) -> QCoro::Task<> {
            ran.append(3);
            co_return;
        });
        f.scheduler->cancelAll();
        f.clock.advance(1s);
        settle();
        QCOMPARE(ran, QList<int>{2});
        QVERIFY(!f.scheduler->hasActiveTypingTask());
    }

    // A thorough check never rides the socket, nor shares a live check's transport.
    void thoroughGoesOverHttps() {
        Fixture f;
        auto live = makeRequest(QStringLiteral("depth"));
        auto thorough = live;
        thorough.requestId = QUuid::createUuid();
        thorough.depth = CorrectionDepth::thorough;
        auto a = f.start(live);
        auto b = f.start(thorough);
        settle();
        QCOMPARE(f.transport.calls.size(), std::size_t(2));
        QVERIFY(f.transport.calls[0]->socketFirst);
        QVERIFY(!f.transport.calls[1]->socketFirst);
        for (const auto &call : f.transport.calls) {
            call->answer.complete(success(QStringLiteral("Depth")));
        }
        settle();
        QVERIFY(a->result && *a->result);
        QVERIFY(b->result && *b->result);
    }
};

DZ_TEST_MAIN(AnalysisSchedulerReviewTest)
#include "tst_analysis_scheduler_review.moc"
