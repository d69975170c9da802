// How this process asks the desktop for the Accessibility permission: the original API's trust
// check with its prompt option ("AXTrustedCheckOptionPrompt"). On Linux the permission is one
// switch for the whole session, the accessibility bus's IsEnabled, and there is no prompt: the
// user's click on a turn-on button is the consent, so a request turns the switch on.
//
//   permission->requestTrust();          // later: accessibility->isProcessTrusted() follows
//
// Contract, for every backend:
// - main thread; never blocks (the answer arrives later through the trust check);
// - a request while the permission is already there changes nothing;
// - requestCount() counts every request made, for the log and the tests.
#pragma once

#include <cstdint>

namespace dz {

class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    virtual void requestTrust() = 0;
    [[nodiscard]] virtual std::uint64_t requestCount() const = 0;
};

} // namespace dz
