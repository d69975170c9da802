// The simulated notification center: the contract, and what only the simulation does (the
// user's answers, injected failures).
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"
#include "support/TestMain.h"
#include "support/contracts/UserNotificationCenterContract.h"

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

// Runs the shared notification center contract against the simulated center and adds a test of how
// the user's answer decides the authorization status. The constructor gives the contract a factory
// that builds a new manual clock and center on each call, along with two functions for what
// differs between centers: waiting until a notification is shown, and tapping it. Both functions
// share ownership of the center, so they can be called after the factory has returned.
class SimulatedNotificationCenterTest : public test::UserNotificationCenterContract {
    Q_OBJECT
public:
    SimulatedNotificationCenterTest()
        : UserNotificationCenterContract([] {
              test::UserNotificationCenterUnderTest under;
              under.clock = std::make_shared<ManualClock>();
              auto center = std::make_shared<SimulatedUserNotificationCenter>(*under.clock);
              under.center = center;
              under.waitUntilShown = [center](const QString &identifier) {
                  // Delivery does not happen by itself here: due requests have to be delivered
                  // first, or the search would miss them.
                  test::run(center->deliverDueRequests());
                  return std::any_of(center->delivered().begin(), center->delivered().end(),
                                     [&](const NotificationRequest &r) { return r.identifier == identifier; });
              };
              under.tap = [center](const QString &identifier) {
                  const int before = center->completedResponses();
                  // A tap counts only if the center accepts it and exactly one more response has
                  // completed, so a response handled twice fails as well.
                  return test::run(center->tap(identifier)) && center->completedResponses() == before + 1;
              };
              return under;
          }) {}

private Q_SLOTS:
    void theUsersAnswers() {
        ManualClock clock;
        SimulatedUserNotificationCenter center(clock);
        center.setAuthorizationAnswer(false);
        // A refusal by the user is a successful answer that holds false, not an error, hence the
        // two separate checks.
        const auto answer = test::run(center.requestAuthorization({true}));
        QVERIFY(answer.has_value());
        QVERIFY(!*answer);
        QCOMPARE(center.status(), NotificationAuthorizationStatus::denied);
        SimulatedUserNotificationCenter quiet(clock);
        // Nothing was set for this center, so the request is granted. Asked with true it gives
        // only the provisional status; the later request with false raises that to authorized.
        QVERIFY(*test::run(quiet.requestAuthorization({true})));
        QCOMPARE(quiet.status(), NotificationAuthorizationStatus::provisional);
        QVERIFY(*test::run(quiet.requestAuthorization({false})));
        QCOMPARE(quiet.status(), NotificationAuthorizationStatus::authorized);
    }
};

DZ_TEST_MAIN(SimulatedNotificationCenterTest)
#include "tst_user_notification_center.moc"
