/*
 * Turns an error code into one fixed English sentence, stateless and chosen by the code alone.
 * Codes that call for the same advice share a sentence, so the text cannot be mapped back to a
 * single code.
 */
#include "DazEvizaCore/Generated/ServiceErrorCode.h"

namespace dz {

QString message(ServiceErrorCode code) {
    switch (code) {
    case ServiceErrorCode::modelNotFound:
    case ServiceErrorCode::modelUnavailable:
        return QStringLiteral(u"DazEviza\u2019s AI service is temporarily unavailable. Please try again later.");
    case ServiceErrorCode::modelIncompatible:
    case ServiceErrorCode::structuredOutputFailed:
        return QStringLiteral(u"This model did not return correction data in the required format.");
    case ServiceErrorCode::gatewayRateLimited:
        return QStringLiteral(u"The selected AI service is rate limited. Try again shortly.");
    case ServiceErrorCode::gatewayTimeout:
        return QStringLiteral(u"AI corrections took too long. Try again.");
    case ServiceErrorCode::gatewayError:
    case ServiceErrorCode::serviceUnreachable:
        return QStringLiteral(u"AI corrections are unavailable. Check your connection and try again.");
    }
    // Reached only by a value without a case, which yields a null QString. With no default label,
    // compilers that warn about unhandled enumerators can point here when one is added.
    return {};
}

QString message(ClientErrorCode code) {
    switch (code) {
    case ClientErrorCode::updateRequired:
        return QStringLiteral(u"Update DazEviza to keep using it.");
    }
    return {};
}

} // namespace dz
