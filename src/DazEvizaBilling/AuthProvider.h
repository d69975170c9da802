// The browser sign-in providers. The raw value is the provider's word on the wire: the path
// segment of the sign-in calls, an entry of the sign-in options' provider list and the
// "provider" value of log records.
//
//   const auto provider = dz::fromRawValue<dz::AuthProvider>(u"google");   // exact, case-sensitive
//   if (url.host() == dz::authorizationHost(*provider)) open(url);
//
// The authorization hosts are configuration, like the service's base URL: the build's value
// (CMake cache variables DAZEVIZA_AUTH_HOST_APPLE and DAZEVIZA_AUTH_HOST_GOOGLE, by default the
// providers' public sign-in hosts), which the environment variables of the same names replace
// for one run (a test pointing the sign-in at the local service peer).
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QString>

#include <array>
#include <optional>

namespace dz {

enum class AuthProvider { apple, google };

template <>
struct StringEnum<AuthProvider> {
    static constexpr std::array<EnumCase<AuthProvider>, 2> cases{{
        {AuthProvider::apple, QLatin1StringView("apple")},
        {AuthProvider::google, QLatin1StringView("google")},
    }};
    static constexpr std::optional<AuthProvider> fallback = std::nullopt;
};

// "Apple", "Google".
[[nodiscard]] QString displayName(AuthProvider provider);

// The only host whose authorization page the browser sign-in opens for the provider. Read
// anew on every call.
[[nodiscard]] QString authorizationHost(AuthProvider provider);

struct AuthorizationHosts {
    // "DAZEVIZA_AUTH_HOST_APPLE", "DAZEVIZA_AUTH_HOST_GOOGLE".
    [[nodiscard]] static QString configurationKey(AuthProvider provider);
    // The built-in host of the provider.
    [[nodiscard]] static QString builtIn(AuthProvider provider);
    // The decision itself, for tests: a configured text (absent when the key is missing) that
    // is a plain host name wins, in lower case; anything else gives the built-in host.
    [[nodiscard]] static QString host(AuthProvider provider, const std::optional<QString> &configured);
};

} // namespace dz
