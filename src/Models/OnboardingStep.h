// The onboarding steps the preferences store remembers; the raw value of each is its name.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

namespace dz {

enum class OnboardingStep { meet, practice, signIn, permission };

template <>
struct StringEnum<OnboardingStep> {
    static constexpr std::array<EnumCase<OnboardingStep>, 4> cases{{
        {OnboardingStep::meet, QLatin1StringView("meet")},
        {OnboardingStep::practice, QLatin1StringView("practice")},
        {OnboardingStep::signIn, QLatin1StringView("signIn")},
        {OnboardingStep::permission, QLatin1StringView("permission")},
    }};
    static constexpr std::optional<OnboardingStep> fallback = std::nullopt;
};

} // namespace dz
