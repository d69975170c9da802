// CancellationSource and CancellationToken: cancel once, observers once, registrations.
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "support/TestMain.h"

#include <atomic>
#include <thread>
#include <vector>

// Each test makes a source, attaches observers through its token and counts the calls after
// cancel(). Two rules recur: cancel() returns true only for the call that made the change, and an
// observer stays attached only as long as its registration object lives. The last test repeats
// this with several threads cancelling the same source.
class CancellationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cancelsOnceAndNotifiesEachObserverOnce() {
        dz::CancellationSource source;
        const auto token = source.token();
        int first = 0;
        int second = 0;
        // The registrations are kept in variables because dropping one detaches its observer.
        auto a = token.onCancel([&] { ++first; });
        auto b = token.onCancel([&] { ++second; });
        QVERIFY(!token.isCancelled());
        QVERIFY(source.cancel());
        QVERIFY(!source.cancel());
        QVERIFY(token.isCancelled());
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
    }

    void aResetRegistrationIsNotCalledAndLateObserversRunAtOnce() {
        dz::CancellationSource source;
        int called = 0;
        {
            auto registration = source.token().onCancel([&] { ++called; });
        } // dropped here
        // This observer adds 10 and the dropped one adds 1, so a wrong total tells which of them
        // was still called.
        auto kept = source.token().onCancel([&] { called += 10; });
        kept.reset();
        source.cancel();
        QCOMPARE(called, 0);
        // The source is already cancelled, so the observer runs inside onCancel() and called is 1
        // when it returns.
        auto late = source.token().onCancel([&] { ++called; });
        QCOMPARE(called, 1);
    }

    void aDefaultTokenNeverCancels() {
        const dz::CancellationToken token;
        QVERIFY(!token.canBeCancelled());
        QVERIFY(!token.isCancelled());
        bool called = false;
        auto registration = token.onCancel([&] { called = true; });
        QVERIFY(!called);
    }

    void racingCancelsCallEachObserverExactlyOnce() {
        for (int round = 0; round < 50; ++round) {
            dz::CancellationSource source;
            std::atomic<int> calls{0};
            std::vector<dz::CancellationRegistration> registrations;
            for (int i = 0; i < 8; ++i) {
                // Any of the four threads may run the observers, hence the atomic counter; the
                // vector keeps all eight registered during the race.
                registrations.push_back(source.token().onCancel([&] { ++calls; }));
            }
            std::atomic<int> winners{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([&] { winners += source.cancel() ? 1 : 0; });
            }
            for (auto &thread : threads) {
                thread.join();
            }
            // Both counts are read after the joins, so every observer must have run by the time
            // all cancel() calls have returned.
            QCOMPARE(winners.load(), 1);
            QCOMPARE(calls.load(), 8);
        }
    }
};

DZ_TEST_MAIN(CancellationTest)
#include "tst_cancellation.moc"
