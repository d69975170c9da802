// What the menu bar window asks of the app shell: its windows, the rewrite panel and the orderly
// quit. The app shell is the one implementation; tests hand in their own.
#pragma once

#include "Models/OnboardingStep.h"

#include <QString>

#include <optional>

namespace dz {

class MenuBarShell {
public:
    enum class Window { onboarding, settings, wrapped };

    virtual ~MenuBarShell() = default;
    virtual void present(Window window) = 0;
    // The onboarding window at `step`, or at its saved step.
    virtual void showOnboarding(std::optional<OnboardingStep> step) = 0;
    virtual void showRewrite() = 0;
    // The quit the user asked for: the same orderly stop as a termination signal, then the
    // event loop ends.
    virtual void quit() = 0;
};

} // namespace dz
