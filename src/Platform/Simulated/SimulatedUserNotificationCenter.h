// The simulated desktop's notification center: pending requests in memory on the injected clock,
// each delivered when the clock reaches its due date (looked at on every call and on
// deliverDueRequests()), taps a test or the demo performs, and faults it injects: the user's
// answer to an authorisation request, a failing add, a suspension between calls.
//
//   SimulatedUserNotificationCenter center(clock);
//   center.setAuthorizationAnswer(true);
//   co_await center.requestAuthorization({.provisional = true});   // status provisional
//   co_await center.tap(u"zeziz.weekly.1767571200"_s);               // the delegate hears it
#pragma once

#include "Platform/UserNotificationCenter.h"

#include <QList>

#include <functional>
#include <optional>

namespace dz {

class SimulatedUserNotificationCenter final : public UserNotificationCenter {
public:
    explicit SimulatedUserNotificationCenter(const Clock &clock) : m_clock(clock) {}

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<tl::expected<bool, UserNotificationError>> requestAuthorization(
        NotificationAuthorizationOptions options) override;
    QCoro::Task<QList<PendingNotificationRequest>> pendingRequests() override;
    void removePendingRequests(const QStringList &identifiers) override;
    QCoro::Task<QStringList> deliveredIdentifiers() override;
    void removeDeliveredNotifications(const QStringList &identifiers) override;
    QCoro::Task<tl::expected<void, UserNotificationError>> add(NotificationRequest request) override;
    QCoro::Task<tl::expected<void, UserNotificationError>> setBadgeCount(int count) override;
    void setDelegate(UserNotificationCenterDelegate *delegate) override { m_delegate = delegate; }

    // ---- what the user and the desktop do
    void setAuthorizationStatus(NotificationAuthorizationStatus status) { m_status = status; }
    // The user's answer to the next requests (true: allow); an error makes them fail.
    void setAuthorizationAnswer(bool allows) { m_allows = allows; }
    void setAuthorizationFailure(std::optional<UserNotificationError> error) { m_authorizationFailure = std::move(error); }
    // The add after `successfulAdds` more successful ones fails with `error` (once).
    void failAdd(int successfulAdds, UserNotificationError error);
    // While the application is in front, a request that comes due is first offered to the
    // delegate's willPresent; the answers are kept in presentations().
    void setApplicationActive(bool active) { m_applicationActive = active; }
    // Runs before every call is answered: a test can suspend there (co_await a gate).
    void setBeforeEachCall(std::function<QCoro::Task<>()> hook) { m_beforeEachCall = std::move(hook); }
    // Moves every pending request whose due date has come to the delivered ones.
    QCoro::Task<> deliverDueRequests();
    // A tap on the delivered notification (or, when none is delivered, the pending request) of
    // that identifier; false when there is none. The delegate's completion is counted.
    QCoro::Task<bool> tap(QString identifier, QString actionIdentifier = QStringLiteral("default"));
    // A tap on an arbitrary request, for payloads no reminder would carry.
    QCoro::Task<> tapRequest(NotificationRequest request);

    // ---- what a test reads
    [[nodiscard]] NotificationAuthorizationStatus status() const { return m_status; }
    [[nodiscard]] const QList<NotificationAuthorizationOptions> &authorizationRequests() const { return m_requests; }
    [[nodiscard]] const QList<PendingNotificationRequest> &pending() const { return m_pending; }
    [[nodiscard]] const QList<NotificationRequest> &delivered() const { return m_delivered; }
    [[nodiscard]] const QList<NotificationPresentation> &presentations() const { return m_presentations; }
    [[nodiscard]] int badgeCount() const { return m_badge; }
    // Every call of the interface so far (reads and writes alike).
    [[nodiscard]] int callCount() const { return m_calls; }
    [[nodiscard]] int completedResponses() const { return m_completedResponses; }

private:
    QCoro::Task<> enter();
    void promoteDue(QList<NotificationRequest> &due);
    QCoro::Task<> present(QList<NotificationRequest> due);

    const Clock &m_clock;
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::notDetermined;
    bool m_allows = true;
    std::optional<UserNotificationError> m_authorizationFailure;
    std::optional<std::pair<int, UserNotificationError>> m_addFailure;
    bool m_applicationActive = false;
    std::function<QCoro::Task<>()> m_beforeEachCall;
    UserNotificationCenterDelegate *m_delegate = nullptr;
    QList<NotificationAuthorizationOptions> m_requests;
    QList<PendingNotificationRequest> m_pending;
    QList<NotificationRequest> m_delivered;
    QList<NotificationPresentation> m_presentations;
    int m_badge = 0;
    int m_calls = 0;
    int m_completedResponses = 0;
};

} // namespace dz
