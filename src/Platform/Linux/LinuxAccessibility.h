// The real desktop's stand-ins where its facility is missing (a Wayland session, no display):
// the Accessibility API answers apiDisabled to every call (so the system behaves as it does
// without the permission and guides the user to it) and no key can be posted. Never the
// simulated desktop: a real session must not pretend to read fields that are not there.
// The running applications are named from /proc and the X11 window properties:
//
//   LinuxRunningApplications apps(X11Desktop::connect());
//   apps.bundleIdentifier(pid);   // Flatpak ID, _GTK_APPLICATION_ID, WM_CLASS class or executable name
//   apps.bundleLocation(pid);     // the folder of /proc/<pid>/exe
#pragma once

#include "Platform/AccessibilityAPI.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/RunningApplications.h"

#include <memory>

namespace dz {

class ApiDisabledAccessibility final : public AccessibilityAPI {
public:
    [[nodiscard]] bool isProcessTrusted() const override { return false; }
    [[nodiscard]] AXElement createSystemWide() override;
    [[nodiscard]] AXElement createApplication(std::int32_t processID) override;
    [[nodiscard]] AXResult<std::int32_t> processID(const AXElement &element) override;
    AXError setMessagingTimeout(const AXElement &, float) override { return AXError::apiDisabled; }
    AXResult<AXValue> copyAttributeValue(const AXElement &, const QString &) override {
        return tl::unexpected(AXError::apiDisabled);
    }
    AXResult<QStringList> copyAttributeNames(const AXElement &) override { return tl::unexpected(AXError::apiDisabled); }
    AXResult<std::vector<AXValue>> copyMultipleAttributeValues(const AXElement &, const QStringList &) override {
        return tl::unexpected(AXError::apiDisabled);
    }
    AXResult<bool> isAttributeSettable(const AXElement &, const QString &) override {
        return tl::unexpected(AXError::apiDisabled);
    }
    AXError setAttributeValue(const AXElement &, const QString &, const AXValue &) override { return AXError::apiDisabled; }
    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement &) override {
        return tl::unexpected(AXError::apiDisabled);
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement &, const QString &, const AXValue &) override {
        return tl::unexpected(AXError::apiDisabled);
    }
    AXError performAction(const AXElement &, const QString &) override { return AXError::apiDisabled; }
    AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t, AXObserverCallback) override {
        return tl::unexpected(AXError::apiDisabled);
    }
};

class X11Desktop;

class LinuxRunningApplications final : public RunningApplications {
public:
    // Without an X11 desktop the identifier skips the window properties.
    explicit LinuxRunningApplications(std::shared_ptr<X11Desktop> x11 = nullptr) : m_x11(std::move(x11)) {}
    [[nodiscard]] std::optional<QString> bundleIdentifier(std::int32_t processID) const override;
    [[nodiscard]] std::optional<QString> bundleLocation(std::int32_t processID) const override;
    [[nodiscard]] std::int32_t ownProcessID() const override;

private:
    std::shared_ptr<X11Desktop> m_x11;
};

class UnavailableKeyboardEvents final : public KeyboardEvents {
public:
    bool postKey(std::uint16_t, std::uint64_t) override { return false; }
    [[nodiscard]] bool isAnyKeyHeld() override { return false; }
};

} // namespace dz
