// What every backend's Accessibility permission request must do, as one test class that takes a
// backend factory (see LoginItemServiceContract.h for the shape). Each call of the factory gives
// a request, the trust check of the same desktop and a way to set the desktop's switch as the
// user (or another program) would.
#pragma once

#include "Platform/AccessibilityAPI.h"
#include "Platform/AccessibilityPermission.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

struct AccessibilityPermissionUnderTest {
    std::shared_ptr<AccessibilityPermission> permission;
    std::shared_ptr<const AccessibilityAPI> accessibility;
    std::function<void(bool enabled)> setSwitch;
};

class AccessibilityPermissionContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<AccessibilityPermissionUnderTest()>;
    explicit AccessibilityPermissionContract(Factory factory);

private Q_SLOTS:
    void aRequestTurnsTheTrustOn();
    void aRequestWhileTrustedKeepsIt();

private:
    Factory m_factory;
};

} // namespace dz::test
