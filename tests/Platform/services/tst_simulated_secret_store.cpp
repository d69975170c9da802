// The simulated secret store: the secret store contract, and its injected faults (a status, a
// delay of virtual time, a call that never answers until the store goes away).
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "support/TestMain.h"
#include "support/contracts/SecretStoreContract.h"

#include <QCoro/QCoroTask>

using namespace dz;
using Operation = SimulatedSecretStore::Operation;

// Runs the shared secret store contract against the simulated store and tests the faults that can
// be set for each operation. A fault is set on the store, a call is made, and its answer is
// compared; delays follow the manual clock shared by the whole class, so no test waits in real
// time. Calls that do not answer at once are started as coroutines and finished later, after the
// clock has moved or the store is gone.
class SimulatedSecretStoreTest : public test::SecretStoreContract {
    Q_OBJECT
public:
    // The factory reaches m_clock through this, and that member is constructed after the base
    // class. The factory may therefore be kept by the base constructor but not called from it.
    SimulatedSecretStoreTest()
        : SecretStoreContract([this] { return std::make_shared<SimulatedSecretStore>(m_clock); }) {}

private Q_SLOTS:
    void faultPerOperation() {
        SimulatedSecretStore store(m_clock);
        const SecretItemQuery query{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("g")};
        SecretItemAttributes data;
        data.data = QByteArray("v");
        store.setFault(Operation::add, SecretStoreFault::failing(-34018));
        QCOMPARE(test::run(store.add(query, data)), -34018);
        // A failing call does none of its work: the item was not stored.
        QVERIFY(store.items().isEmpty());
        // An empty fault restores normal behavior, and the same add now succeeds.
        store.setFault(Operation::add, std::nullopt);
        QCOMPARE(test::run(store.add(query, data)), SecretStatus::success);

        // A fault narrowed to one service leaves the others alone.
        store.setFault(Operation::copyMatching, SecretStoreFault::failing(-25293).forService(QStringLiteral("other")));
        QCOMPARE(test::run(store.copyMatching(query)).status, SecretStatus::success);
        QCOMPARE(test::run(store.copyMatching({QStringLiteral("other"), query.account, query.accessGroup})).status, -25293);
        // Calls are counted whether or not a fault answered them: one succeeded and one failed,
        // for copyMatching as for add.
        QCOMPARE(store.calls(Operation::copyMatching), 2);
        QCOMPARE(store.calls(Operation::add), 2);
    }

    void delayRunsOnVirtualTime() {
        SimulatedSecretStore store(m_clock);
        const SecretItemQuery query{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("g")};
        store.setFault(Operation::deleteItem, SecretStoreFault::delayed(std::chrono::seconds(3)));
        std::optional<SecretStatusCode> answer;
        // The coroutine uses the lambda's captures after it has been suspended, so the lambda has
        // to stay in a named variable until the task ends.
        auto call = [&]() -> QCoro::Task<> { answer = co_await store.deleteItem(query); };
        auto task = call();
        QCoreApplication::processEvents();
        m_clock.advance(std::chrono::milliseconds(2999));
        // At 2999 of 3000 milliseconds there is no answer yet; the one millisecond that follows
        // completes the delay.
        QVERIFY(!answer);
        m_clock.advance(std::chrono::milliseconds(1));
        test::run(std::move(task));
        // The delay only postpones the real work. No item was ever added, so the deletion reports
        // itemNotFound.
        QCOMPARE(answer, std::optional(SecretStatus::itemNotFound));
    }

    // A hanging call answers only when its store goes away, and then touches nothing of it.
    void hangEndsWithTheStore() {
        auto store = std::make_unique<SimulatedSecretStore>(m_clock);
        store->setFault(Operation::copyMatching, SecretStoreFault::hanging());
        std::optional<SecretStatusCode> answer;
        // The store comes in as a parameter, so the coroutine does not go through the unique_ptr
        // that is reset while it waits.
        auto call = [&](SimulatedSecretStore &s) -> QCoro::Task<> {
            answer = (co_await s.copyMatching({QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("g")})).status;
        };
        auto task = call(*store);
        m_clock.advance(std::chrono::hours(24 * 365));
        QVERIFY(!answer);
        // Destroying the store is what ends the call, with interactionNotAllowed. The task is run
        // to its end only afterwards, when there is no store left.
        store.reset();
        test::run(std::move(task));
        QCOMPARE(answer, std::optional(SecretStatus::interactionNotAllowed));
    }

private:
    ManualClock m_clock;
};

DZ_TEST_MAIN(SimulatedSecretStoreTest)
#include "tst_simulated_secret_store.moc"
