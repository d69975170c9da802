// Where a service client reads the bearer session token: an owned interface value, so any store
// (the Secret Service one of the application, an in-memory one of a test) can stand behind it.
// The read is a coroutine because the secret store answers over D-Bus.
//
//   auto token = co_await credentials.token();
//   if (!token) fail(token.error());                 // the store could not be read
//   else if (!*token || (*token)->isEmpty()) signInNeeded();
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <optional>

namespace dz {

// Why the token store could not be read: a secret-store status, or an item whose bytes are no
// UTF-8 text.
struct SessionCredentialError {
    enum class Kind { keychain, invalidEncoding };
    Kind kind = Kind::keychain;
    qint32 status = 0; // the store's status code (keychain only)

    // The one user-facing text of both kinds.
    [[nodiscard]] static QString localizedDescription();
    static QString typeName() { return QStringLiteral("dz::SessionCredentialError"); }
    bool operator==(const SessionCredentialError &) const = default;
};

class SessionCredentials {
public:
    virtual ~SessionCredentials() = default;
    // The stored token, or nothing when no item exists.
    virtual QCoro::Task<tl::expected<std::optional<QString>, SessionCredentialError>> token() = 0;
};

} // namespace dz
