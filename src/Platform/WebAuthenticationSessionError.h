// The error a web authentication session ends with. Code 1 is the login the user cancelled:
// the browser closed, the provider refused, or the wait for the callback ran out.
//
//   if (error.code == dz::WebAuthenticationSessionError::canceledLogin) clearMessage();
#pragma once

#include <QString>
#include <QtGlobal>

namespace dz {

struct WebAuthenticationSessionError {
    static constexpr qint64 canceledLogin = 1;
    static constexpr qint64 presentationContextNotProvided = 2;
    static constexpr qint64 presentationContextInvalid = 3;

    qint64 code = canceledLogin;

    [[nodiscard]] static WebAuthenticationSessionError cancelled() { return {canceledLogin}; }
    // The platform's text for the error.
    [[nodiscard]] QString errorDescription() const {
        return QStringLiteral("The operation couldn’t be completed. (Web authentication session error %1.)").arg(code);
    }
    static QString typeName() { return QStringLiteral("dz::WebAuthenticationSessionError"); }
    bool operator==(const WebAuthenticationSessionError &) const = default;
};

} // namespace dz
