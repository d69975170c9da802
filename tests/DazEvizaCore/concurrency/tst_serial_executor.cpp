// SerialExecutor: jobs run one at a time in FIFO order off the main thread, callers resume on
// the main thread with the value or the exception, and destruction drops queued jobs.
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "support/TestMain.h"

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

// Coroutines on the main thread hand closures to an executor and await the outcome, which arrives
// as an optional: a value if the job ran, empty if it was dropped. Resuming needs the main
// thread's event loop, so the tests wait with dz::test::run or QTRY_COMPARE_WITH_TIMEOUT and never
// simply block. State touched by jobs is either atomic or written from one side only.
class SerialExecutorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsOffTheMainThreadAndResumesOnIt() {
        dz::SerialExecutor executor(QStringLiteral("test-executor"));
        QThread *const mainThread = QThread::currentThread();
        auto task = [&]() -> QCoro::Task<bool> {
            // The pair is filled in on the executor's thread, while the expression below is
            // evaluated after the resumption, so one result covers both sides of the hand-over.
            const auto jobThread = co_await executor.run([&] {
                return std::make_pair(QThread::currentThread() != mainThread, executor.isCurrentThread());
            });
            co_return jobThread.has_value() && jobThread->first && jobThread->second &&
                QThread::currentThread() == mainThread && !executor.isCurrentThread();
        };
        QVERIFY(dz::test::run(task()));
    }

    void jobsRunInOrderAndNeverConcurrently() {
        dz::SerialExecutor executor(QStringLiteral("test-executor"));
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        QList<int> ran;       // written on the executor only
        QList<int> resumed;   // written on the main thread only
        int finished = 0;
        auto job = [&](int index) -> QCoro::Task<> {
            const auto result = co_await executor.run([&, index] {
                // The counter exceeds 1 only if a second job enters before the first has left.
                if (++running > 1) {
                    overlapped = true;
                }
                ran.append(index);
                // Giving up the time slice inside the counted section makes an overlap more likely
                // to show if jobs could run side by side.
                std::this_thread::yield();
                --running;
                return index;
            });
            // A dropped job would log -1 and so break the comparison with 0 to 199.
            resumed.append(result.value_or(-1));
            ++finished;
        };
        for (int i = 0; i < 200; ++i) {
            job(i);
        }
        // Waits at most 30 seconds and processes events meanwhile, without which no caller would
        // resume.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 200, 30000);
        QVERIFY(!overlapped);
        QList<int> expected;
        for (int i = 0; i < 200; ++i) {
            expected.append(i);
        }
        QCOMPARE(ran, expected);
        QCOMPARE(resumed, expected);
    }

    void anExceptionThrownByTheJobIsRethrownToTheCaller() {
        dz::SerialExecutor executor(QStringLiteral("test-executor"));
        auto task = [&]() -> QCoro::Task<QString> {
            try {
                // The return type is spelled out because a body that only throws would be deduced
                // as void.
                co_await executor.run([]() -> int { throw std::runtime_error("read failed"); });
            } catch (const std::runtime_error &error) {
                co_return QString::fromUtf8(error.what());
            }
            // Reached only if nothing was thrown; the empty text then fails the comparison.
            co_return QString();
        };
        QCOMPARE(dz::test::run(task()), QStringLiteral("read failed"));
        // The executor keeps working after a job threw.
        auto after = [&]() -> QCoro::Task<int> { co_return (co_await executor.run([] { return 7; })).value_or(0); };
        QCOMPARE(dz::test::run(after()), 7);
    }

    void moveOnlyJobsAndResultsAreAccepted() {
        dz::SerialExecutor executor(QStringLiteral("test-executor"));
        auto task = [&]() -> QCoro::Task<int> {
            auto owned = std::make_unique<int>(41);
            // Owning a unique_ptr makes this closure move-only, so the executor has to move it
            // through its queue and cannot copy it.
            auto job = [owned = std::move(owned)] { return std::make_unique<int>(*owned + 1); };
            auto result = co_await executor.run(std::move(job));
            // The first star opens the optional, the second the pointer: 41 + 1 = 42.
            co_return result ? **result : 0;
        };
        QCOMPARE(dz::test::run(task()), 42);
    }

    void destructionFinishesTheRunningJobAndCancelsTheQueuedOnes() {
        auto executor = std::make_unique<dz::SerialExecutor>(QStringLiteral("test-executor"));
        std::atomic<bool> started{false};
        // The running job needs this plain pointer: reset() clears the unique_ptr before it
        // destroys the executor, and the job still polls the queue during that destruction.
        dz::SerialExecutor *raw = executor.get();
        // One slot per job, filled by index, so the order in which callers resume does not matter.
        QList<QString> outcomes(4);
        int finished = 0;
        auto job = [&](int index) -> QCoro::Task<> {
            auto result = co_await raw->run([&, index] {
                if (index == 0) {
                    started = true;
                    // Hold the executor until its destructor has taken the queue away.
                    while (raw->queuedJobs() != 0) {
                        std::this_thread::yield();
                    }
                }
                return index;
            });
            outcomes[index] = result ? QStringLiteral("ran") : QStringLiteral("cancelled");
            ++finished;
        };
        for (int i = 0; i < 4; ++i) {
            job(i);
        }
        // Until job 0 has started it is itself a queued job, and the destructor would cancel it
        // like the others.
        while (!started) {
            std::this_thread::yield();
        }
        executor.reset();
        // Cancelled callers are resumed too, with an empty result, so all four have to arrive
        // here.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 4, 30000);
        QCOMPARE(outcomes, (QList<QString>{QStringLiteral("ran"), QStringLiteral("cancelled"),
                                           QStringLiteral("cancelled"), QStringLiteral("cancelled")}));
    }
};

DZ_TEST_MAIN(SerialExecutorTest)
#include "tst_serial_executor.moc"
