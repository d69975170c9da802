// The login item service of the simulated desktop: an in-memory status with injectable
// failures and the status that a successful registration leads to (approval pending, say).
#pragma once

#include "Platform/LoginItemService.h"

#include <QMutex>

#include <optional>

namespace dz {

class SimulatedLoginItemService final : public LoginItemService {
public:
    explicit SimulatedLoginItemService(LoginItemStatus initial = LoginItemStatus::notRegistered);

    [[nodiscard]] LoginItemStatus status() const override;
    tl::expected<void, LoginItemError> registerItem() override;
    tl::expected<void, LoginItemError> unregisterItem() override;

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
    mutable QMutex m_mutex;
    LoginItemStatus m_status;
    LoginItemStatus m_statusAfterRegister = LoginItemStatus::enabled;
    std::optional<LoginItemError> m_registerFailure;
    std::optional<LoginItemError> m_unregisterFailure;
    int m_registerCalls = 0;
    int m_unregisterCalls = 0;
    mutable int m_statusCalls = 0;
};

} // namespace dz
