/*
 * Drives a notification center through permission, scheduling, showing, removal and taps, the same
 * way for each backend. Every case takes a fresh set from the factory and passes each asynchronous
 * call to run, which hands back its result. Time passes only where a case advances the manual
 * clock, so due dates can be compared exactly. The cases that expect a notification on screen ask
 * for permission first, then add, advance the clock and wait until it is shown.
 */
#include "support/contracts/UserNotificationCenterContract.h"

#include "support/TestMain.h"

#include <QTest>

namespace dz::test {

using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

// Keeps each response in arrival order, so a case can check both how many came and what they
// carried.
class RecordingDelegate final : public UserNotificationCenterDelegate {
public:
    QList<NotificationResponse> responses;

    QCoro::Task<NotificationPresentation> willPresent(NotificationRequest) override {
        co_return NotificationPresentation::banner;
    }
    QCoro::Task<> didReceive(NotificationResponse response) override {
        responses.append(std::move(response));
        co_return;
    }
};

NotificationRequest request(const QString &id, const QString &title, Duration after,
                            const QString &route = u"setup"_s) {
    // The body holds markup characters, so a backend that escapes text for display must still give
    // back the original.
    return NotificationRequest{id, title, u"Body & <more>"_s, u"zeziz.contract."_s, {{u"route"_s, route}}, after};
}

QStringList identifiers(const QList<PendingNotificationRequest> &pending) {
    QStringList ids;
    for (const auto &p : pending) {
        ids.append(p.request.identifier);
    }
    return ids;
}

} // namespace

UserNotificationCenterContract::UserNotificationCenterContract(Factory factory) : m_factory(std::move(factory)) {}

void UserNotificationCenterContract::permissionIsNotDeterminedUntilAskedFor() {
    auto under = m_factory();
    QCOMPARE(run(under.center->authorizationStatus()), NotificationAuthorizationStatus::notDetermined);
    const auto answer = run(under.center->requestAuthorization({true}));
    QVERIFY(answer.has_value());
    QVERIFY(*answer);
    const auto status = run(under.center->authorizationStatus());
    // Either status counts as granted; what matters is that the answer and the status agree.
    QVERIFY(status == NotificationAuthorizationStatus::authorized || status == NotificationAuthorizationStatus::provisional);
}

void UserNotificationCenterContract::addReplacesByIdentifierAndRemovesWhatIsNamed() {
    auto under = m_factory();
    // Read before anything is added; the clock stands still during the case, so the replaced
    // request is due at exactly start plus three hours.
    const WallTime start = under.clock->wallTime();
    QVERIFY(run(under.center->add(request(u"zeziz.contract.0"_s, u"first"_s, hours(1)))));
    QVERIFY(run(under.center->add(request(u"zeziz.contract.1"_s, u"second"_s, hours(2)))));
    QVERIFY(run(under.center->add(request(u"zeziz.contract.0"_s, u"again"_s, hours(3)))));
    auto pending = run(under.center->pendingRequests());
    // The replaced request is now due after the other, at three hours against two, yet still comes
    // first: the list is not ordered by due date.
    QCOMPARE(identifiers(pending), (QStringList{u"zeziz.contract.0"_s, u"zeziz.contract.1"_s}));
    QCOMPARE(pending[0].request.title, u"again"_s);
    QCOMPARE(pending[0].request.body, u"Body & <more>"_s);
    QCOMPARE(pending[0].request.threadIdentifier, u"zeziz.contract."_s);
    QCOMPARE(pending[0].request.userInfo, (QVariantMap{{u"route"_s, u"setup"_s}}));
    QCOMPARE(pending[0].dueDate, start + hours(3));
    under.center->removePendingRequests({u"zeziz.contract.0"_s, u"zeziz.contract.unknown"_s});
    // An empty list removes nothing; it does not mean all. The removals are not awaited, so the
    // next read must already reflect them.
    under.center->removePendingRequests({});
    QCOMPARE(identifiers(run(under.center->pendingRequests())), QStringList{u"zeziz.contract.1"_s});
}

void UserNotificationCenterContract::aDueRequestIsShownAndCanBeRemoved() {
    auto under = m_factory();
    QVERIFY(run(under.center->requestAuthorization({false})).value_or(false));
    QVERIFY(run(under.center->add(request(u"zeziz.contract.due"_s, u"Due soon"_s, seconds(30)))));
    QVERIFY(run(under.center->add(request(u"zeziz.contract.later"_s, u"Later"_s, hours(1)))));
    // One second short of the 30, so the request must not be delivered yet; the next step brings
    // the total to 31.
    under.clock->advance(seconds(29));
    QVERIFY(!run(under.center->deliveredIdentifiers()).contains(u"zeziz.contract.due"_s));
    under.clock->advance(seconds(2));
    QVERIFY(under.waitUntilShown(u"zeziz.contract.due"_s));
    // A shown request leaves the pending list and appears among the delivered ones, never in both.
    QCOMPARE(identifiers(run(under.center->pendingRequests())), QStringList{u"zeziz.contract.later"_s});
    QCOMPARE(run(under.center->deliveredIdentifiers()), QStringList{u"zeziz.contract.due"_s});
    under.center->removeDeliveredNotifications({u"zeziz.contract.due"_s});
    QVERIFY(run(under.center->deliveredIdentifiers()).isEmpty());
}

void UserNotificationCenterContract::aTapReachesTheDelegateWithThePayload() {
    auto under = m_factory();
    RecordingDelegate delegate;
    under.center->setDelegate(&delegate);
    QVERIFY(run(under.center->requestAuthorization({false})).value_or(false));
    QVERIFY(run(under.center->add(request(u"zeziz.contract.tap"_s, u"Tap me"_s, seconds(5), u"wrapped"_s))));
    under.clock->advance(seconds(6));
    QVERIFY(under.waitUntilShown(u"zeziz.contract.tap"_s));
    QVERIFY(under.tap(u"zeziz.contract.tap"_s));
    // Read without further waiting, since tap returns only once the delegate has completed; one
    // tap must give exactly one response.
    QCOMPARE(delegate.responses.size(), 1);
    QCOMPARE(delegate.responses[0].actionIdentifier, u"default"_s);
    QCOMPARE(delegate.responses[0].request.identifier, u"zeziz.contract.tap"_s);
    // The route differs from the helper's default "setup", so a match proves that this request's
    // own payload came through.
    QCOMPARE(delegate.responses[0].request.userInfo, (QVariantMap{{u"route"_s, u"wrapped"_s}}));
    // The delegate is a local declared after the center and so destroyed before it; the center
    // must let go of the pointer first.
    under.center->setDelegate(nullptr);
}

} // namespace dz::test
