/*
 * Turns whichever alternative the variant holds into a type name, a user-facing text or a
 * ReportedError. The two text functions choose their branch at compile time, while reportedError()
 * tests the alternatives at run time. The service and subscription errors have their own
 * conversions; the remaining ones are assembled here from the two text functions plus a domain.
 */
#include "DazEvizaServices/Correction/CorrectionClientError.h"

#include <QCoreApplication>

namespace dz {

QString errorTypeName(const CorrectionClientError &error) {
    return std::visit(
        [](const auto &value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Cancelled>) {
                return QStringLiteral("dz::Cancelled");
            } else if constexpr (std::is_same_v<T, EncodeError>) {
                return QStringLiteral("dz::EncodeError");
            } else {
                // Any other alternative must offer a static typeName(), so a new one without it
                // fails to compile.
                return T::typeName();
            }
        },
        error);
}

QString errorDescription(const CorrectionClientError &error) {
    return std::visit(
        [](const auto &value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CorrectionAPIError> || std::is_same_v<T, SubscriptionAPIError>) {
                return value.errorDescription();
            } else if constexpr (std::is_same_v<T, Cancelled>) {
                return QCoreApplication::translate("Cancelled", "The operation was cancelled.");
            } else if constexpr (std::is_same_v<T, EncodeError>) {
                return QCoreApplication::translate("EncodeError", "The request could not be encoded.");
            } else {
                // Just SessionCredentialError gets here. The call is static, so its text does not
                // depend on the kind or status held.
                return T::localizedDescription();
            }
        },
        error);
}

ReportedError reportedError(const CorrectionClientError &error) {
    if (const auto *api = std::get_if<CorrectionAPIError>(&error)) {
        // Overload resolution picks the version for the concrete type, so this does not call
        // itself again.
        return reportedError(*api);
    }
    if (const auto *subscription = std::get_if<SubscriptionAPIError>(&error)) {
        return reportedError(*subscription);
    }
    ReportedError reported;
    reported.type = errorTypeName(error);
    reported.message = errorDescription(error);
    if (std::holds_alternative<Cancelled>(error)) {
        reported.domain = QStringLiteral("dz.Cancelled");
        reported.isCancellation = true;
    } else if (const auto *credentials = std::get_if<SessionCredentialError>(&error)) {
        reported.domain = QStringLiteral("DazEvizaServices.SessionCredentialError");
        reported.code = static_cast<qint64>(credentials->kind);
        // The store's status accompanies just the keychain kind; other credential errors are told
        // apart by the code alone.
        if (credentials->kind == SessionCredentialError::Kind::keychain) {
            reported.underlying = ReportedError::Underlying{QStringLiteral("SecretStore"), credentials->status, {}};
        }
    } else {
        // EncodeError is reached by elimination. A new alternative in the variant would compile
        // and silently take this domain unless it gets a branch above.
        reported.domain = QStringLiteral("DazEvizaCore.EncodeError");
    }
    return reported;
}

} // namespace dz
