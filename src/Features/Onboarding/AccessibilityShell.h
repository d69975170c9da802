// What the permission views (the Accessibility gates and the permission page) ask of the app
// shell. AppRuntime is the one implementation; tests hand in their own.
//
//   shell.requestAccessibility(u"menu_bar"_s, true);    // the user's click: the consent
//   shell.accessibilityGranted();                       // a view saw the permission arrive
#pragma once

#include <QString>

namespace dz {

class AccessibilityShell {
public:
    virtual ~AccessibilityShell() = default;
    // Asks for the permission, logged as "accessibility.requested" with `source`. On Linux the
    // request sets the session's accessibility switch only when it comes from the user's click
    // (`opensSettingsIfNoPrompt` true); a request made when a page appears only reads.
    virtual void requestAccessibility(const QString &source, bool opensSettingsIfNoPrompt) = 0;
    // A view saw the permission arrive: closes onboarding when it was complete, else completes
    // it for a signed-in user.
    virtual void accessibilityGranted() = 0;
    // Opens the desktop's accessibility settings; whether it did. Linux has no settings pane
    // that grants the permission: false.
    virtual bool openAccessibilitySettings() = 0;
    // Whether the user finished onboarding before.
    [[nodiscard]] virtual bool onboardingIsComplete() const = 0;
};

} // namespace dz
