// The notification center's delegate: how a reminder shows while DazEviza is in front, and
// where a tapped reminder goes. A tap that arrives before the app shell has set `open` is held
// (the latest one only) and handed over once when a handler is set.
//
//   router.setPresentsInForeground(true);
//   router.setOpen([guard](dz::ZezizReminder::Route route) { ... openReminder(route); });
//   router.install(*platform.userNotifications);
//
// Main thread only. One router per process, made by the composition root; it must outlive its
// installation or be uninstalled first (the destructor uninstalls it).
#pragma once

#include "DazEvizaServices/Reminders/ZezizReminder.h"
#include "Platform/UserNotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class ZezizNotificationRouter final : public UserNotificationCenterDelegate {
public:
    using Open = std::function<void(ZezizReminder::Route)>;

    ZezizNotificationRouter() = default;
    ~ZezizNotificationRouter() override;
    ZezizNotificationRouter(const ZezizNotificationRouter &) = delete;
    ZezizNotificationRouter &operator=(const ZezizNotificationRouter &) = delete;

    [[nodiscard]] bool presentsInForeground() const { return m_presentsInForeground; }
    void setPresentsInForeground(bool presents) { m_presentsInForeground = presents; }

    [[nodiscard]] bool hasOpen() const { return static_cast<bool>(m_open); }
    // Stores the handler; when it is one and a tap is held, the held route is handed to it once.
    void setOpen(Open open);

    // Becomes the center's delegate.
    void install(const std::shared_ptr<UserNotificationCenter> &center);

    // Banner, list and sound while presenting in front; the list only otherwise.
    QCoro::Task<NotificationPresentation> willPresent(NotificationRequest request) override;
    // Hands the payload's "route" on; a payload without a route does nothing.
    QCoro::Task<> didReceive(NotificationResponse response) override;

private:
    void route(ZezizReminder::Route route);

    bool m_presentsInForeground = true;
    Open m_open;
    std::optional<ZezizReminder::Route> m_pending;
    std::weak_ptr<UserNotificationCenter> m_center;
};

} // namespace dz
