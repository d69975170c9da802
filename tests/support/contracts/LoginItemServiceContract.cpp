/*
 * Takes a login item service through registering, repeating, unregistering and registering again,
 * and checks that its state is shared between threads. Each test starts from a new service of the
 * factory, and `status` is read after each step to confirm what the call reported.
 */
#include "support/contracts/LoginItemServiceContract.h"

#include <QTest>
#include <QThread>

namespace dz::test {

namespace {
// An item that waits for approval counts as registered, so a desktop that asks the user first also
// meets the contract.
bool isRegistered(LoginItemStatus status) {
    return status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
}
} // namespace

LoginItemServiceContract::LoginItemServiceContract(Factory factory) : m_factory(std::move(factory)) {}

void LoginItemServiceContract::freshServiceIsNotRegistered() {
    const auto service = m_factory();
    QVERIFY(service);
    QCOMPARE(service->status(), LoginItemStatus::notRegistered);
}

void LoginItemServiceContract::registrationLifecycle() {
    const auto service = m_factory();
    const auto registered = service->registerItem();
    // Only a failed result has an error, so the description is asked for in that case alone.
    QVERIFY2(registered, qPrintable(registered ? QString() : registered.error().description));
    const LoginItemStatus status = service->status();
    QVERIFY(isRegistered(status));

    // Registering what is registered changes nothing.
    QVERIFY(service->registerItem());
    QCOMPARE(service->status(), status);

    QVERIFY(service->unregisterItem());
    QCOMPARE(service->status(), LoginItemStatus::notRegistered);

    // And it can come back.
    QVERIFY(service->registerItem());
    QVERIFY(isRegistered(service->status()));
}

void LoginItemServiceContract::unregisteringWhatIsNotThereSucceeds() {
    const auto service = m_factory();
    QVERIFY(service->unregisterItem());
    QCOMPARE(service->status(), LoginItemStatus::notRegistered);
}

void LoginItemServiceContract::statusFromAnotherThread() {
    const auto service = m_factory();
    QVERIFY(service->registerItem());
    const LoginItemStatus expected = service->status();
    // Starts as a status that is not a registered one, so a worker that never ran could not pass
    // the comparison.
    LoginItemStatus seen = LoginItemStatus::notFound;
    bool unregistered = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        seen = service->status();
        unregistered = service->unregisterItem().has_value();
    }));
    thread->start();
    // The worker writes to locals of this function, so they are read only after it has finished.
    QVERIFY(thread->wait(30000));
    QCOMPARE(seen, expected);
    QVERIFY(unregistered);
    QCOMPARE(service->status(), LoginItemStatus::notRegistered);
}

} // namespace dz::test
