// OneShot and SharedTask: a value is delivered once, later completions are ignored, and every
// resumption comes from the event loop, never from inside the step that completed the waiter.
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Concurrency/SharedTask.h"
#include "support/TestMain.h"

namespace {

// The copy of the shot shares its state with the caller's, which is how completing that one
// resumes this coroutine. The log must outlive it.
QCoro::Task<> awaitInto(dz::OneShot<int> shot, QList<int> &log) {
    log.append(co_await shot);
}

QCoro::Task<> awaitShared(dz::SharedTask<int> task, QList<int> &log) {
    log.append(co_await task.result());
}

// A body that waits for a value given from outside, or for its cancellation.
QCoro::Task<int> gatedBody(dz::OneShot<int> gate, dz::CancellationToken token, int &starts) {
    ++starts;
    // Another handle on the same state: cancelling completes the gate itself, and -1 marks that
    // outcome in the logs.
    dz::OneShot<int> cancelled = gate;
    // The registration lives in the coroutine's frame, so the observer stays attached for as long
    // as the body waits.
    auto registration = token.onCancel([cancelled]() mutable { cancelled.complete(-1); });
    co_return co_await gate;
}

// Several passes, because one resumption can queue the next: the gated body has to finish before
// those awaiting its task can resume.
void drain() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

// Awaiters append what they receive to a log, and each test compares that log before and after
// drain(). An empty log right after completing shows that delivery is deferred; the log after
// draining shows what was delivered and how often. gatedBody gives the SharedTask tests a body
// they can finish or cancel at a chosen moment.
class WaitingPrimitivesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneShotResumesFromTheEventLoopExactlyOnce() {
        dz::OneShot<int> shot;
        QList<int> log;
        auto task = awaitInto(shot, log);
        QVERIFY(shot.complete(1));
        QVERIFY(log.isEmpty()); // not inside complete()
        // The second value is refused although the first has not been delivered yet.
        QVERIFY(!shot.complete(2));
        drain();
        QCOMPARE(log, QList<int>{1});
        QVERIFY(!shot.complete(3));
        drain();
        QCOMPARE(log, QList<int>{1});
    }

    void oneShotCompletedBeforeTheAwaitAnswersAtOnce() {
        dz::OneShot<int> shot;
        shot.complete(7);
        QList<int> log;
        auto task = awaitInto(shot, log);
        // No drain is needed: the value is there already, so the await does not suspend.
        QCOMPARE(log, QList<int>{7});
    }

    void sharedTaskRunsOnceForEveryAwaiter() {
        dz::OneShot<int> gate;
        int starts = 0;
        auto task = dz::SharedTask<int>::start(
            [gate, &starts](dz::CancellationToken token) { return gatedBody(gate, token, starts); });
        QList<int> log;
        auto first = awaitShared(task, log);
        auto second = awaitShared(task, log);
        // The body has started without any event being processed, and the second awaiter did not
        // start it again.
        QCOMPARE(starts, 1);
        QVERIFY(!task.isFinished());
        dz::OneShot<int>(gate).complete(42);
        QVERIFY(log.isEmpty());
        drain();
        QCOMPARE(log, (QList<int>{42, 42}));
        QVERIFY(task.isFinished());
        // An awaiter arriving after the end receives the kept 42, with no new run of the body.
        auto late = awaitShared(task, log);
        drain();
        QCOMPARE(log, (QList<int>{42, 42, 42}));
        QCOMPARE(starts, 1);
    }

    void onlyTheOwnerCancelsAndAwaitersStillReceiveTheOutcome() {
        dz::OneShot<int> gate;
        int starts = 0;
        auto task = dz::SharedTask<int>::start(
            [gate, &starts](dz::CancellationToken token) { return gatedBody(gate, token, starts); });
        QList<int> log;
        auto waiter = awaitShared(task, log);
        // This reaches the body through its token: the observer completes the gate with -1, which
        // the body returns as an ordinary value.
        task.cancel();
        drain();
        QCOMPARE(log, QList<int>{-1});
        dz::OneShot<int>(gate).complete(5); // too late: ignored
        drain();
        QCOMPARE(log, QList<int>{-1});
    }
};

DZ_TEST_MAIN(WaitingPrimitivesTest)
#include "tst_waiting_primitives.moc"
