/*
 * Turns whatever ended a dictation run into three forms: a sentence for the user, log metadata and
 * a one-line description. The metadata and the description both start from reportedError(), which
 * dispatches on the variant's alternative and yields a type, domain, code and message. message()
 * inspects the variant itself, because only microphone problems get their own sentence.
 */
#include "DazEvizaServices/Transcription/LiveTranscriptionError.h"

#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "DazEvizaCore/Text/StringHelpers.h"

namespace dz {

QString LiveTranscriptionError::caseName() const {
    // No default label, so compilers that check enum switches can point out a new Kind missing
    // here. The last case leaves the switch so that every path returns a string.
    switch (kind) {
    case Kind::gatewayRejected:
        return QStringLiteral("gatewayRejected");
    case Kind::invalidGatewayURL:
        return QStringLiteral("invalidGatewayURL");
    case Kind::gatewayUnavailable:
        return QStringLiteral("gatewayUnavailable");
    case Kind::microphoneDenied:
        return QStringLiteral("microphoneDenied");
    case Kind::microphoneUnavailable:
        break;
    }
    return QStringLiteral("microphoneUnavailable");
}

QString LiveTranscriptionError::message(const TranscriptionRunError &error) {
    if (const auto *own = std::get_if<LiveTranscriptionError>(&error)) {
        switch (own->kind) {
        case Kind::microphoneDenied:
            return TranscriptionTexts::microphoneDenied();
        case Kind::microphoneUnavailable:
            return TranscriptionTexts::microphoneUnavailable();
        // The gateway kinds share the general sentence at the end; the status and body do not
        // reach the user.
        case Kind::gatewayRejected:
        case Kind::invalidGatewayURL:
        case Kind::gatewayUnavailable:
            break;
        }
    }
    // A capture failure of any other kind falls through to the general sentence, as do network,
    // decoding, sign-in and cancellation errors.
    if (const auto *capture = std::get_if<AudioCaptureError>(&error);
        capture && capture->kind == AudioCaptureError::Kind::microphoneUnavailable) {
        return TranscriptionTexts::microphoneUnavailable();
    }
    return TranscriptionTexts::transcriptionUnavailable();
}

// The first three keys are present for every error; the branches below add failureKind and, for
// some alternatives, further keys.
DiagnosticFields LiveTranscriptionError::diagnosticMetadata(const TranscriptionRunError &error) {
    const ReportedError reported = reportedError(error);
    DiagnosticFields metadata{
        {QStringLiteral("errorType"), reported.type},
        {QStringLiteral("errorDomain"), reported.domain},
        {QStringLiteral("errorCode"), QString::number(reported.code)},
    };
    if (const auto *own = std::get_if<LiveTranscriptionError>(&error)) {
        metadata.insert(QStringLiteral("failureKind"), own->caseName());
        if (own->kind == Kind::gatewayRejected) {
            // The body may echo what the service was sent: only its digest and size are kept.
            metadata.insert(QStringLiteral("statusCode"), QString::number(own->statusCode));
            metadata.insert(QStringLiteral("responseBodyHash"), sha256(own->responseBody));
            // Counts UTF-8 bytes, not QString's UTF-16 units: a body of "é" counts as 2 although
            // its size() is 1.
            metadata.insert(QStringLiteral("responseByteCount"), QString::number(own->responseBody.toUtf8().size()));
        }
    } else if (const auto *url = std::get_if<URLLoadingError>(&error)) {
        metadata.insert(QStringLiteral("failureKind"), QStringLiteral("transport"));
        metadata.insert(QStringLiteral("urlErrorCode"), QString::number(url->code));
    } else if (const auto *capture = std::get_if<AudioCaptureError>(&error)) {
        metadata.insert(QStringLiteral("failureKind"), capture->kind == AudioCaptureError::Kind::microphoneUnavailable
                                                           ? QStringLiteral("microphoneUnavailable")
                                                           : QStringLiteral("audioEngine"));
    } else if (std::holds_alternative<DecodeError>(error)) {
        metadata.insert(QStringLiteral("failureKind"), QStringLiteral("invalidCredentialResponse"));
    } else {
        // Reached by SubscriptionAPIError, SessionCredentialError and Cancelled; errorType and
        // errorDomain still tell them apart.
        metadata.insert(QStringLiteral("failureKind"), QStringLiteral("unknown"));
    }
    return metadata;
}

ReportedError reportedError(const LiveTranscriptionError &error) {
    ReportedError reported;
    reported.type = LiveTranscriptionError::typeName();
    reported.domain = QStringLiteral("DazEviza.LiveTranscriptionError");
    // The code is the enumerator's position: gatewayRejected is 0, microphoneDenied 3,
    // microphoneUnavailable 4. Reordering Kind or inserting into it changes the logged codes.
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.caseName();
    if (error.kind == LiveTranscriptionError::Kind::gatewayRejected) {
        // The HTTP status travels as the underlying error, so a refusal with status 500 keeps code
        // 0 here and carries 500 beneath it.
        reported.underlying = ReportedError::Underlying{QStringLiteral("HTTP"), error.statusCode, {}};
    }
    return reported;
}

ReportedError reportedError(const AudioCaptureError &error) {
    ReportedError reported;
    reported.type = AudioCaptureError::typeName();
    reported.domain = QStringLiteral("DazEviza.AudioCaptureError");
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.kind == AudioCaptureError::Kind::microphoneUnavailable ? QStringLiteral("microphoneUnavailable")
                                                                                     : QStringLiteral("engineFailed");
    return reported;
}

QString debugDescription(const TranscriptionRunError &error) {
    const ReportedError reported = reportedError(error);
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a message is not
    // substituted again. A denied microphone gives "dz::LiveTranscriptionError(domain:
    // DazEviza.LiveTranscriptionError, code: 3, microphoneDenied)".
    return QStringLiteral("%1(domain: %2, code: %3, %4)")
        .arg(reported.type, reported.domain, QString::number(reported.code), reported.message);
}

ReportedError reportedError(const TranscriptionRunError &error) {
    return std::visit(
        [](const auto &alternative) -> ReportedError {
            using T = std::decay_t<decltype(alternative)>;
            // Cancelled is described in place; the other alternatives go to their own overload. A
            // new alternative needs one too: without it, the value would convert implicitly back
            // to the variant and this function would call itself without end.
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
