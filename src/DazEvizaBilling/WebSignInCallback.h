// The pure checks of a browser sign-in: the authorization URL the service returns may be opened
// only when it is https on the provider's exact sign-in host (never another scheme, where
// "file:" or a custom scheme would start local programs), and the URL the browser comes back
// with yields the authorization code only when it passes the nine tests of `authorizationCode`
// in order. Both take outside text, so both decode strictly and fail with a typed error.
//
//   if (!dz::isAllowedAuthorizationURL(start.url, provider)) return fail(invalidResponse);
//   const auto code = dz::authorizationCode(callbackURL, start.state);
//   if (!code) return handle(code.error());        // cancelled login or invalid response
//
// The native Apple sign-in texts are here too, over a small stand-in of that platform's error;
// nothing calls them on this desktop.
#pragma once

#include "DazEvizaBilling/AccountError.h"
#include "DazEvizaBilling/AuthProvider.h"
#include "Platform/WebAuthenticationSessionError.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace dz {

// A browser sign-in fails with the browser's own error or with an account error.
using WebSignInError = std::variant<WebAuthenticationSessionError, AccountError>;

namespace WebSignInCallback {
inline constexpr QLatin1StringView scheme{"dazeviza-app"};
inline constexpr QLatin1StringView host{"sign-in"};
} // namespace WebSignInCallback

// One query item of a URL, decoded: `value` is absent for a name without "=".
struct URLQueryItem {
    QString name;
    std::optional<QString> value;
    bool operator==(const URLQueryItem &) const = default;
};

// The query items of `url` in order, percent-decoded strictly: an escape that is not "%" and
// two hex digits, or bytes that are no UTF-8, give nullopt ("does not split into URL
// components"). "+" stays "+". A URL without a query gives an empty list.
[[nodiscard]] std::optional<QList<URLQueryItem>> strictQueryItems(const QUrl &url);

// https, and the host equal to `authorizationHost(provider)` (a subdomain is another host).
[[nodiscard]] bool isAllowedAuthorizationURL(const QUrl &url, AuthProvider provider);
[[nodiscard]] bool isAllowedAuthorizationURL(const QUrl &url, const QString &allowedHost);

// The code of a callback URL, or the cancelled-login error (the callback carries "error" with
// the right state), or the invalid-response error (any other failed test). An empty expected
// state matches nothing. The state is compared in constant time.
[[nodiscard]] tl::expected<QString, WebSignInError> authorizationCode(const QUrl &url, const QString &expectedState);

// Equal texts, compared without an early exit on the first differing byte.
[[nodiscard]] bool constantTimeEquals(const QString &a, const QString &b);

// The platform's native Apple sign-in error, as far as its texts need it.
struct AppleAuthorizationFailure {
    bool isAuthorizationError = true; // false: any other error
    qint64 code = 0;
    bool hasUnderlyingError = false;
};

[[nodiscard]] QString appleNativeFailureMessage(const AppleAuthorizationFailure &error);
[[nodiscard]] bool isAppleSignInUnavailable(const AppleAuthorizationFailure &error);

} // namespace dz
