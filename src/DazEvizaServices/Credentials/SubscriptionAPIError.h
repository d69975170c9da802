// The account service's error, defined beside the session credentials because the correction
// clients raise it too: `signInRequired` when no session token is stored (or the stored one is
// empty).
//
//   if (!token || token->isEmpty()) co_return tl::unexpected(dz::SubscriptionAPIError::signInRequired());
//   QString text = error.errorDescription();
#pragma once

#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QString>

namespace dz {

struct SubscriptionAPIError {
    enum class Kind { service, signInRequired, invalidResponse };
    Kind kind = Kind::signInRequired;
    int statusCode = 0;  // service: the HTTP status of the error answer
    QString message;     // service: the service's own message, shown as it is

    static SubscriptionAPIError service(int statusCode, QString message) {
        return {Kind::service, statusCode, std::move(message)};
    }
    static SubscriptionAPIError signInRequired() { return {Kind::signInRequired, 0, {}}; }
    static SubscriptionAPIError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }

    // The user-facing text: the carried message for `service`, else the case's own text.
    [[nodiscard]] QString errorDescription() const;
    // The text of `signInRequired`, which the socket client also shows when the service ends
    // the session.
    [[nodiscard]] static QString signInRequiredDescription();
    static QString typeName() { return QStringLiteral("dz::SubscriptionAPIError"); }
    bool operator==(const SubscriptionAPIError &) const = default;
};

// Domain "DazEvizaServices.SubscriptionAPIError", code = the case in order (0 service, 1
// signInRequired, 2 invalidResponse); a service answer's status travels as the underlying
// error (domain "HTTP").
[[nodiscard]] ReportedError reportedError(const SubscriptionAPIError &error);

} // namespace dz
