#include "DazEvizaServices/Credentials/SessionCredentials.h"

#include <QCoreApplication>

namespace dz {

QString SessionCredentialError::localizedDescription() {
    return QCoreApplication::translate("SessionCredentialError",
                                       "Your sign-in could not be read or saved securely. Try signing in again.");
}

} // namespace dz
