// The Accessibility permission of the simulated desktop. As on the Linux session, a request is
// the user's consent and turns the trust on; a test that plays a user who has not answered yet
// switches that off and grants by hand (SimulatedDesktop::setTrusted).
//
//   SimulatedAccessibilityPermission permission(desktop);
//   permission.grantsOnRequest = false;      // the request is seen, nothing changes
#pragma once

#include "Platform/AccessibilityPermission.h"

#include <memory>

namespace dz {

class SimulatedDesktop;

class SimulatedAccessibilityPermission final : public AccessibilityPermission {
public:
    explicit SimulatedAccessibilityPermission(std::weak_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    bool grantsOnRequest = true;

    void requestTrust() override;
    [[nodiscard]] std::uint64_t requestCount() const override { return m_requests; }

private:
    std::weak_ptr<SimulatedDesktop> m_desktop;
    std::uint64_t m_requests = 0;
};

} // namespace dz
