// Activation on X11: the policy is kept (X11 has no accessory mode) and logged when it changes;
// activating sends _NET_ACTIVE_WINDOW to the root window as an application's request (source 1)
// with the user's time, and the window manager decides. Without X11 activation does nothing.
#pragma once

#include "Platform/ApplicationActivation.h"

#include <array>

namespace dz {

class X11ApplicationActivation final : public ApplicationActivation {
public:
    void setActivationPolicy(Policy policy) override;
    [[nodiscard]] Policy activationPolicy() const override { return m_policy; }
    void activate(quintptr window, std::uint32_t userTime) override;

    // The five data words of the client message.
    [[nodiscard]] static std::array<std::uint32_t, 5> activeWindowMessage(std::uint32_t userTime);

private:
    Policy m_policy = Policy::accessory;
};

} // namespace dz
