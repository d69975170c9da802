/*
 * Turns the account error variant into what callers act on: a user-facing text, a cancellation
 * test, a report and an HTTP status. Each function picks its answer by the alternative the variant
 * holds. The report is built on top of the text and the cancellation test, so it agrees with what
 * the user is shown.
 */
#include "DazEvizaBilling/AccountError.h"

#include <QCoreApplication>

namespace dz {

namespace {

// Looks the text up at each call, so a change of the installed translation shows at once. Without
// a translation the English literal itself comes back.
QString translated(const char *text) { return QCoreApplication::translate("AccountError", text); }

QString cancelledDescription() { return translated("cancelled"); }

// Joins several lambdas into one callable whose overloads std::visit chooses from by the held
// type. An alternative that no overload accepts stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the lambda types be deduced from the braces, as they cannot be spelled out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

QString urlErrorDescription(qint64 code) {
    switch (code) {
    case URLErrorCode::cancelled:
        return cancelledDescription();
    case URLErrorCode::timedOut:
        return translated("The request timed out.");
    case URLErrorCode::cannotFindHost:
        return translated("A server with the specified hostname could not be found.");
    case URLErrorCode::cannotConnectToHost:
        return translated("Could not connect to the server.");
    case URLErrorCode::networkConnectionLost:
        return translated("The network connection was lost.");
    case URLErrorCode::notConnectedToInternet:
        return translated("The Internet connection appears to be offline.");
    case URLErrorCode::internationalRoamingOff:
        return translated("International roaming is currently off.");
    case URLErrorCode::callIsActive:
        return translated("A data connection cannot be established since a call is currently active.");
    case URLErrorCode::dataNotAllowed:
        return translated("A data connection is not currently allowed.");
    // This code and -1202 have no constant in URLErrorCode, so they are matched as literals.
    case -1200:
        return translated("An SSL error has occurred and a secure connection to the server cannot be made.");
    case -1202:
        return translated("The certificate for this server is invalid.");
    // Codes without a case, URLErrorCode::unknown among them, get the general sentence below.
    default:
        break;
    }
    return translated("An unknown error occurred.");
}

// Cancellation comes in two shapes: the Cancelled alternative, and a URLLoadingError whose code is
// -999. A URLLoadingError with -1001, a timeout, gives false, and so does every other alternative,
// because get_if then returns null.
bool isCancellation(const AccountError &error) {
    if (std::holds_alternative<Cancelled>(error)) {
        return true;
    }
    const auto *loading = std::get_if<URLLoadingError>(&error);
    return loading && loading->code == URLErrorCode::cancelled;
}

QString accountServicesUnavailableMessage() {
    // This text belongs to the "SubscriptionAPI" translation context, so the helper above, which
    // is fixed to "AccountError", cannot look it up.
    return QCoreApplication::translate("SubscriptionAPI", "Account services are unavailable. Try again.");
}

QString errorDescription(const AccountError &error) {
    // There is one handler per alternative and no catch-all, so a type added to AccountError must
    // get its own text here before this compiles.
    return std::visit(Overloaded{
                          [](const SubscriptionAPIError &e) { return e.errorDescription(); },
                          [](const SessionCredentialError &) { return SessionCredentialError::localizedDescription(); },
                          [](const URLLoadingError &e) { return urlErrorDescription(e.code); },
                          [](const DecodeError &) {
                              return translated("The data couldn’t be read because it isn’t in the correct format.");
                          },
                          [](const EncodeError &) {
                              return translated("The data couldn’t be written because it isn’t in a valid format.");
                          },
                          [](const Cancelled &) { return cancelledDescription(); },
                      },
                      error);
}

ReportedError reportedError(const AccountError &error) {
    ReportedError reported = std::visit(Overloaded{
                                            [](const Cancelled &) {
                                                ReportedError cancelled;
                                                cancelled.type = QStringLiteral("dz::Cancelled");
                                                cancelled.domain = QStringLiteral("DazEviza.Cancelled");
                                                cancelled.code = 1;
                                                cancelled.message = cancelledDescription();
                                                cancelled.isCancellation = true;
                                                return cancelled;
                                            },
                                            [](const auto &typed) { return reportedError(typed); },
                                        },
                                        error);
    // Whatever the type's own reporter says, the description is the user-facing one.
    if (!std::holds_alternative<DecodeError>(error) && !std::holds_alternative<EncodeError>(error)) {
        // Decode and encode errors keep the message of their own reporter, since errorDescription
        // has just one fixed sentence for each of them.
        reported.message = errorDescription(error);
    }
    // Set after the visit, so that a URLLoadingError with code -999 is flagged like Cancelled,
    // whatever its own reporter put here.
    reported.isCancellation = isCancellation(error);
    return reported;
}

std::optional<qint64> serviceStatus(const AccountError &error) {
    const auto *service = std::get_if<SubscriptionAPIError>(&error);
    // The other kinds of SubscriptionAPIError carry no service answer to take a status from, so
    // the type alone is not enough.
    if (service && service->kind == SubscriptionAPIError::Kind::service) {
        return service->statusCode;
    }
    return std::nullopt;
}

} // namespace dz
