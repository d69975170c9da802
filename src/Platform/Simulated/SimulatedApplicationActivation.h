// The simulated desktop's activation: keeps the policy and every window it was asked to activate.
#pragma once

#include "Platform/ApplicationActivation.h"

#include <QList>

namespace dz {

class SimulatedApplicationActivation final : public ApplicationActivation {
public:
    void setActivationPolicy(Policy policy) override {
        m_policy = policy;
        policies.append(policy);
    }
    [[nodiscard]] Policy activationPolicy() const override { return m_policy; }
    void activate(quintptr window, std::uint32_t userTime) override {
        Q_UNUSED(userTime);
        activated.append(window);
    }

    // Every policy set and every window activated, in order.
    QList<Policy> policies;
    QList<quintptr> activated;

private:
    Policy m_policy = Policy::accessory;
};

} // namespace dz
