#include "Platform/Linux/LinuxAccessibility.h"

#include <unistd.h>

namespace dz {

namespace {

// Handles that address nothing: equal only to themselves, so identity checks stay sound.
class DisabledElementRef final : public AXElementRef {
public:
    explicit DisabledElementRef(std::int64_t identity) : m_identity(identity) {}
    [[nodiscard]] std::int64_t identity() const override { return m_identity; }
    [[nodiscard]] bool isSameElement(const AXElementRef &other) const override {
        const auto *disabled = dynamic_cast<const DisabledElementRef *>(&other);
        return disabled && disabled->m_identity == m_identity;
    }

private:
    std::int64_t m_identity;
};

} // namespace

AXElement ApiDisabledAccessibility::createSystemWide() { return AXElement(std::make_shared<DisabledElementRef>(-1)); }

AXElement ApiDisabledAccessibility::createApplication(std::int32_t processID) {
    return AXElement(std::make_shared<DisabledElementRef>(processID));
}

AXResult<std::int32_t> ApiDisabledAccessibility::processID(const AXElement &) {
    return tl::unexpected(AXError::apiDisabled);
}

// Bundle identifiers and locations come with the desktop-entry lookup of the Linux backend.
std::optional<QString> LinuxRunningApplications::bundleIdentifier(std::int32_t) const { return std::nullopt; }

std::optional<QString> LinuxRunningApplications::bundleLocation(std::int32_t) const { return std::nullopt; }

std::int32_t LinuxRunningApplications::ownProcessID() const { return static_cast<std::int32_t>(::getpid()); }

} // namespace dz
