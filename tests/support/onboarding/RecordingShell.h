// An app shell for the permission views that records what they ask of it.
#pragma once

#include "Features/Onboarding/AccessibilityShell.h"

#include <QList>
#include <QPair>

#include <functional>

namespace dz::test {

class RecordingShell : public AccessibilityShell {
public:
    QList<QPair<QString, bool>> requests;
    int grantedCalls = 0;
    int settingsCalls = 0;
    bool complete = false;
    // Runs inside each accessibilityGranted() call (a shell that closes the window).
    std::function<void()> onGranted;

    void requestAccessibility(const QString &source, bool opensSettingsIfNoPrompt) override {
        requests.append({source, opensSettingsIfNoPrompt});
    }
    void accessibilityGranted() override {
        ++grantedCalls;
        if (onGranted) {
            onGranted();
        }
    }
    bool openAccessibilitySettings() override {
        ++settingsCalls;
        return false;
    }
    [[nodiscard]] bool onboardingIsComplete() const override { return complete; }
};

} // namespace dz::test
