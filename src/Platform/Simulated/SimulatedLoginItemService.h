// The login item service of the simulated desktop: the status lives on the shared desktop;
// the service adds injectable failures and the status that a successful registration leads to
// (approval pending, say).
#pragma once

#include "Platform/LoginItemService.h"

#include <QMutex>

#include <memory>
#include <optional>

namespace dz {

class SimulatedDesktop;

class SimulatedLoginItemService final : public LoginItemService {
public:
    explicit SimulatedLoginItemService(std::shared_ptr<SimulatedDesktop> desktop);

    [[nodiscard]] LoginItemStatus status() const override;
    tl::expected<void, LoginItemError> registerItem() override;
    tl::expected<void, LoginItemError> unregisterItem() override;

    // Sets the desktop's status, as the user would in the session's settings.
    void setStatus(LoginItemStatus status);
    // The status after the next successful registration (enabled unless set).
    void setStatusAfterRegister(LoginItemStatus status);
    // Makes every later call fail with this error (nothing clears it but setting nothing).
    void setRegisterFailure(std::optional<LoginItemError> error);
    void setUnregisterFailure(std::optional<LoginItemError> error);

    [[nodiscard]] int registerCalls() const;
    [[nodiscard]] int unregisterCalls() const;
    [[nodiscard]] int statusCalls() const;

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
    mutable QMutex m_mutex; // the service's own settings and counters; the desktop locks its state
    LoginItemStatus m_statusAfterRegister = LoginItemStatus::enabled;
    std::optional<LoginItemError> m_registerFailure;
    std::optional<LoginItemError> m_unregisterFailure;
    int m_registerCalls = 0;
    int m_unregisterCalls = 0;
    mutable int m_statusCalls = 0;
};

} // namespace dz
