// The session's login item service: whether the application starts when the user logs in, and
// registering or unregistering it. The real desktop keeps an XDG autostart entry; the
// simulated one keeps the state in memory with faults that tests can inject.
#pragma once

#include <QString>

#include <tl/expected.hpp>

namespace dz {

// The service's status; the raw values are the ones logged and compared elsewhere.
enum class LoginItemStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Why a registration or unregistration failed, in the terms the diagnostics report.
struct LoginItemError {
    QString domain;
    qint64 code = 0;
    QString description;
};

class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    // All three may be called from any thread.
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    virtual tl::expected<void, LoginItemError> registerItem() = 0;
    virtual tl::expected<void, LoginItemError> unregisterItem() = 0;
};

} // namespace dz
