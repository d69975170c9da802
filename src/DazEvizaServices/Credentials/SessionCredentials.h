// Where the service clients keep the bearer session token: an owned interface value, so any
// store (the secret-store one of the application, an in-memory one of a test) can stand behind
// it. The calls are coroutines because the secret store answers over the session bus.
//
//   auto token = co_await credentials.token();
//   if (!token) fail(token.error());                 // the store could not be read
//   else if (!*token || (*token)->isEmpty()) signInNeeded();
//
// A missing item is never an error: token() answers nothing and remove() succeeds.
#pragma once

#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <optional>

namespace dz {

// Why the token store could not be read or written: a secret-store status, or an item whose
// bytes are missing or no UTF-8 text.
struct SessionCredentialError {
    enum class Kind { keychain, invalidEncoding };
    Kind kind = Kind::keychain;
    qint32 status = 0; // the store's status code (keychain only)

    static SessionCredentialError keychain(qint32 status) { return {Kind::keychain, status}; }
    static SessionCredentialError invalidEncoding() { return {Kind::invalidEncoding, 0}; }

    // The one user-facing text of both kinds.
    [[nodiscard]] static QString localizedDescription();
    static QString typeName() { return QStringLiteral("dz::SessionCredentialError"); }
    bool operator==(const SessionCredentialError &) const = default;
};

// Domain "DazEvizaServices.SessionCredentialError", code = the kind; a store status travels as
// the underlying error (domain "SecretStore").
[[nodiscard]] ReportedError reportedError(const SessionCredentialError &error);

template <typename T>
using SessionCredentialResult = tl::expected<T, SessionCredentialError>;

class SessionCredentials {
public:
    virtual ~SessionCredentials() = default;
    // The stored token, or nothing when no item exists.
    virtual QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() = 0;
    virtual QCoro::Task<SessionCredentialResult<void>> save(QString token) = 0;
    virtual QCoro::Task<SessionCredentialResult<void>> remove() = 0;
};

} // namespace dz
