// Everything a diagnostic log upload step can fail with: a refusal by the service or the object
// store (status and, when one was given, its error code), a failure of the network below HTTP
// (a URL loading code), the service client's own configuration and response errors, an answer
// that did not decode, a body that did not encode, a file error of the staging step, or
// cancellation when the uploader goes away.
//
//   const dz::LogUploadError error = dz::LogUploadRefusal{403, u"AccessDenied"_s};
//   record(level(error), GlitchTipReporter::errorAttributes(reportedError(error)));
#pragma once

#include "DazEvizaCore/Concurrency/Cancelled.h"
#include "DazEvizaCore/Files/SystemError.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaServices/Correction/CorrectionAPIError.h"

#include <QString>

#include <optional>
#include <variant>

namespace dz {

struct LogUploadRefusal {
    qint64 statusCode = 0; // the HTTP status; 0 when the answer was not HTTP
    std::optional<QString> code;

    // The service's error body: {"error": {"code": "..."}}, the code optional.
    struct Envelope {
        struct Details {
            std::optional<QString> code;
            static auto jsonFields() { return std::tuple{json::field("code", &Details::code)}; }
            DZ_JSON_RECORD(Details)
        };
        Details error;
        static auto jsonFields() { return std::tuple{json::field("error", &Envelope::error)}; }
        DZ_JSON_RECORD(Envelope)
    };

    // The `code` of an error body, or absent when it does not decode or has none.
    [[nodiscard]] static std::optional<QString> envelopeCode(const QByteArray &body);

    // "Log upload was refused (HTTP 403)."
    [[nodiscard]] QString errorDescription() const;
    static QString typeName() { return QStringLiteral("dz::LogUploadRefusal"); }
    bool operator==(const LogUploadRefusal &) const = default;
};

// A failure of the network below HTTP, in the URL loading system's codes (-1009 not connected,
// -1005 connection lost, -1001 timed out, ...).
struct URLLoadingError {
    qint64 code = -1;
    QString errorType; // a stable name of what failed, never a library's message text

    static QString typeName() { return QStringLiteral("dz::URLLoadingError"); }
    bool operator==(const URLLoadingError &) const = default;
};

using LogUploadError =
    std::variant<LogUploadRefusal, URLLoadingError, CorrectionAPIError, DecodeError, EncodeError, SystemError, Cancelled>;

[[nodiscard]] ReportedError reportedError(const LogUploadRefusal &error);
[[nodiscard]] ReportedError reportedError(const URLLoadingError &error);
[[nodiscard]] ReportedError reportedError(const LogUploadError &error);

} // namespace dz
