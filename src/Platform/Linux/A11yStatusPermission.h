// The Accessibility permission of a Linux session: the accessibility bus's
// org.a11y.Status.IsEnabled, set through org.freedesktop.DBus.Properties on the session bus
// (the bus launcher keeps it in the toolkit-accessibility setting). Any client of the session
// may set it; it turns assistive technology support on for the whole session, which is why only
// a user's click asks for it.
//
//   A11yStatusPermission permission(QDBusConnection::sessionBus());
//   permission.requestTrust();        // the trust check follows the launcher's PropertiesChanged
//
// The call is asynchronous: the main thread never waits for the launcher. A launcher that is
// missing or refuses is logged and leaves the trust as it is. Main thread.
#pragma once

#include "Platform/AccessibilityPermission.h"

#include <QDBusConnection>

namespace dz {

class A11yStatusPermission final : public AccessibilityPermission {
public:
    explicit A11yStatusPermission(QDBusConnection sessionBus);

    void requestTrust() override;
    [[nodiscard]] std::uint64_t requestCount() const override { return m_requests; }

private:
    QDBusConnection m_bus;
    std::uint64_t m_requests = 0;
};

} // namespace dz
