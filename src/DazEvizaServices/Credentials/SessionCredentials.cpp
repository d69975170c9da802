/*
 * Turns a session credential failure into one user-facing sentence and into the error reporter's
 * form, which carries that sentence as its message.
 */
#include "DazEvizaServices/Credentials/SessionCredentials.h"

#include <QCoreApplication>

namespace dz {

QString SessionCredentialError::localizedDescription() {
    return QCoreApplication::translate("SessionCredentialError",
                                       "Your sign-in could not be read or saved securely. Try signing in again.");
}

ReportedError reportedError(const SessionCredentialError &error) {
    ReportedError reported;
    reported.type = SessionCredentialError::typeName();
    reported.domain = QStringLiteral("DazEvizaServices.SessionCredentialError");
    reported.code = static_cast<qint64>(error.kind);
    reported.message = SessionCredentialError::localizedDescription();
    // Only keychain errors carry a store status; invalidEncoding goes out as code 1 with no
    // underlying error.
    if (error.kind == SessionCredentialError::Kind::keychain) {
        reported.underlying = ReportedError::Underlying{QStringLiteral("SecretStore"), error.status, {}};
    }
    return reported;
}

} // namespace dz
