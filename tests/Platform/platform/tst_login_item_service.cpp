// The simulated login item service: the login item contract, and what only the simulation
// does (injected failures, the status a registration leads to, one desktop behind every view).
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/TestMain.h"
#include "support/contracts/LoginItemServiceContract.h"

using namespace dz;

class SimulatedLoginItemTest : public test::LoginItemServiceContract {
    Q_OBJECT
public:
    SimulatedLoginItemTest()
        : LoginItemServiceContract([this] {
              return std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(m_clock));
          }) {}

private Q_SLOTS:
    void injectedFailuresAndApproval() {
        SimulatedLoginItemService service(std::make_shared<SimulatedDesktop>(m_clock));
        service.setStatusAfterRegister(LoginItemStatus::requiresApproval);
        QVERIFY(service.registerItem());
        QCOMPARE(service.status(), LoginItemStatus::requiresApproval);
        service.setUnregisterFailure(LoginItemError{QStringLiteral("D"), 7, QStringLiteral("no")});
        const auto failed = service.unregisterItem();
        QVERIFY(!failed);
        QCOMPARE(failed.error().code, qint64(7));
        QCOMPARE(service.status(), LoginItemStatus::requiresApproval);
        service.setRegisterFailure(LoginItemError{QStringLiteral("D"), 8, QStringLiteral("no")});
        QVERIFY(!service.registerItem());
        QCOMPARE(service.registerCalls(), 2);
        QCOMPARE(service.unregisterCalls(), 1);
    }

    // Two views of one desktop see the same session; a second desktop is another session.
    void servicesShareTheirDesktop() {
        auto desktop = std::make_shared<SimulatedDesktop>(m_clock);
        SimulatedLoginItemService first(desktop);
        SimulatedLoginItemService second(desktop);
        QVERIFY(first.registerItem());
        QCOMPARE(second.status(), LoginItemStatus::enabled);
        desktop->setLoginItemStatus(LoginItemStatus::requiresApproval); // the user, in the session settings
        QCOMPARE(first.status(), LoginItemStatus::requiresApproval);
        QVERIFY(second.unregisterItem());
        QCOMPARE(first.status(), LoginItemStatus::notRegistered);

        SimulatedLoginItemService elsewhere(std::make_shared<SimulatedDesktop>(m_clock));
        QVERIFY(first.registerItem());
        QCOMPARE(elsewhere.status(), LoginItemStatus::notRegistered);
    }

private:
    ManualClock m_clock;
};

DZ_TEST_MAIN(SimulatedLoginItemTest)
#include "tst_login_item_service.moc"
