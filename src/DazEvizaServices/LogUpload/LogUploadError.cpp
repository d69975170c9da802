/*
 * Turns each failure a log upload can end in into a ReportedError, the common form that the
 * uploader records. The variant overload looks at which alternative it holds and passes it on to
 * that type's own overload, building the report itself only for cancellation. An HTTP refusal
 * reports its status as the code, while a network failure reports its URL loading code.
 */
#include "DazEvizaServices/LogUpload/LogUploadError.h"

#include <QCoreApplication>

namespace dz {

std::optional<QString> LogUploadRefusal::envelopeCode(const QByteArray &body) {
    const auto envelope = Envelope::decode(body);
    if (!envelope) {
        return std::nullopt;
    }
    return envelope->error.code;
}

QString LogUploadRefusal::errorDescription() const {
    return QCoreApplication::translate("LogUploadRefusal", "Log upload was refused (HTTP %1).").arg(statusCode);
}

ReportedError reportedError(const LogUploadRefusal &error) {
    ReportedError reported;
    reported.type = LogUploadRefusal::typeName();
    reported.domain = QStringLiteral("DazEvizaServices.LogUploadRefusal");
    reported.code = error.statusCode;
    reported.message = error.errorDescription();
    return reported;
}

ReportedError reportedError(const URLLoadingError &error) {
    ReportedError reported;
    reported.type = URLLoadingError::typeName();
    reported.domain = QStringLiteral("NSURLErrorDomain");
    reported.code = error.code;
    reported.message = error.errorType;
    // Only a network failure is marked for a later retry here; a refusal and a cancellation leave
    // the field at its default.
    reported.retry = ReportedError::Retry::later;
    return reported;
}

ReportedError reportedError(const LogUploadError &error) {
    return std::visit(
        [](const auto &alternative) -> ReportedError {
            using T = std::decay_t<decltype(alternative)>;
            // Each alternative apart from Cancelled needs its own reportedError overload. One
            // without it would still compile, because it converts implicitly to LogUploadError,
            // and this function would then call itself without end.
            if constexpr (std::is_same_v<T, Cancelled>) {
                ReportedError reported;
                reported.type = QStringLiteral("dz::Cancelled");
                reported.domain = QStringLiteral("dz.Cancelled");
                reported.message = QStringLiteral("cancelled");
                reported.isCancellation = true;
                return reported;
            } else {
                return reportedError(alternative);
            }
        },
        error);
}

} // namespace dz
