// What the onboarding flow does with its steps: their order, the step after each, and where a
// user who comes back to onboarding goes on, from the sign-in and permission state alone.
//
//   const auto step = dz::fromRawValue<dz::OnboardingStep>(stored);     // exact name, else none
//   if (step && *step < dz::OnboardingStep::permission) ...             // flow order
//   const auto at = dz::resumed(current, signedIn, granted);             // none: onboarding can complete
//
// The enumeration is declared in flow order, so its comparison operators are the flow's
// ordering; a step is always logged as its raw value (rawValue(step)).
#pragma once

#include "Models/OnboardingStep.h"

#include <optional>

namespace dz {

// The step's position in the flow, from 0.
[[nodiscard]] constexpr int index(OnboardingStep step) { return static_cast<int>(step); }

// The step after this one; the permission step is the last.
[[nodiscard]] constexpr std::optional<OnboardingStep> next(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::meet:
        return OnboardingStep::practice;
    case OnboardingStep::practice:
        return OnboardingStep::signIn;
    case OnboardingStep::signIn:
        return OnboardingStep::permission;
    case OnboardingStep::permission:
        return std::nullopt;
    }
    return std::nullopt;
}

// Where a user in `step` goes on: a signed-out user stays; a signed-in user without the
// permission goes to the permission step; a signed-in user with it stays on the first two
// pages and is done (none) from sign-in on.
[[nodiscard]] constexpr std::optional<OnboardingStep> resumed(OnboardingStep step, bool signedIn,
                                                              bool accessibilityGranted) {
    if (!signedIn) {
        return step;
    }
    if (!accessibilityGranted) {
        return OnboardingStep::permission;
    }
    if (step < OnboardingStep::signIn) {
        return step;
    }
    return std::nullopt;
}

static_assert(index(OnboardingStep::meet) == 0 && index(OnboardingStep::permission) == 3);
static_assert(OnboardingStep::meet < OnboardingStep::practice && OnboardingStep::practice < OnboardingStep::signIn &&
              OnboardingStep::signIn < OnboardingStep::permission);

} // namespace dz
