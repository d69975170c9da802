// Whether the correction features may use the service, as the account store reports it:
// available while an account is signed in, else verificationFailed when the last account load
// failed, else signInRequired once a load has read the session token, else checking. The raw
// values are what the log writes.
//
//   const QString line = dz::accessStateMessage(store.accessState()).value_or(QString());
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QString>

#include <array>
#include <optional>

namespace dz {

enum class SubscriptionAccessState { checking, available, signInRequired, verificationFailed };

template <>
struct StringEnum<SubscriptionAccessState> {
    static constexpr std::array<EnumCase<SubscriptionAccessState>, 4> cases{{
        {SubscriptionAccessState::checking, QLatin1StringView("checking")},
        {SubscriptionAccessState::available, QLatin1StringView("available")},
        {SubscriptionAccessState::signInRequired, QLatin1StringView("sign_in_required")},
        {SubscriptionAccessState::verificationFailed, QLatin1StringView("verification_failed")},
    }};
    static constexpr std::optional<SubscriptionAccessState> fallback = std::nullopt;
};

// The status line the field session shows while the service may not be used; none while
// available.
[[nodiscard]] std::optional<QString> accessStateMessage(SubscriptionAccessState state);

} // namespace dz
