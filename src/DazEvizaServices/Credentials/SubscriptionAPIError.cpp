/*
 * Gives each kind of account service error its user-facing text and builds the reported form from
 * it, so a service error's own message reaches the report too.
 */
#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"

#include <QCoreApplication>

namespace dz {

QString SubscriptionAPIError::signInRequiredDescription() {
    return QCoreApplication::translate("SubscriptionAPIError", "Open DazEviza and sign in to use your subscription.");
}

QString SubscriptionAPIError::errorDescription() const {
    switch (kind) {
    case Kind::service:
        return message;
    case Kind::signInRequired:
        return signInRequiredDescription();
    // Leaves the switch for the return below, which also answers a value outside the three kinds.
    case Kind::invalidResponse:
        break;
    }
    return QCoreApplication::translate("SubscriptionAPIError",
                                       "DazEviza could not read the server response. Please try again.");
}

ReportedError reportedError(const SubscriptionAPIError &error) {
    ReportedError reported;
    reported.type = SubscriptionAPIError::typeName();
    reported.domain = QStringLiteral("DazEvizaServices.SubscriptionAPIError");
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.errorDescription();
    // A service error with status 503 goes out as code 0 with underlying HTTP 503.
    if (error.kind == SubscriptionAPIError::Kind::service) {
        reported.underlying = ReportedError::Underlying{QStringLiteral("HTTP"), error.statusCode, {}};
    }
    return reported;
}

} // namespace dz
