// The error of a dictation run and what the run makes of any error that ends it: the one
// sentence for the user and the log metadata. A refused token mint keeps the service's body
// for the caller, but only its SHA-256 and its UTF-8 byte count ever reach the log.
//
//   const TranscriptionRunError error = LiveTranscriptionError::gatewayRejected(500, body);
//   fail(LiveTranscriptionError::message(error), runID, DiagnosticLogLevel::error);
//   record(..., LiveTranscriptionError::diagnosticMetadata(error));
//
// Pure; the texts are looked up in the current locale.
#pragma once

#include "DazEvizaCore/Concurrency/Cancelled.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Models/ReportedError.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"
#include "DazEvizaServices/LogUpload/LogUploadError.h"
#include "Platform/AudioCapture.h"

#include <QString>

#include <variant>

namespace dz {

struct LiveTranscriptionError;

// Any error that can end a run: the run's own, a failure of the network below HTTP, a mint reply
// that did not decode, a missing sign-in or an unreadable token store, a microphone that would
// not start, a cancellation.
using TranscriptionRunError = std::variant<LiveTranscriptionError, URLLoadingError, DecodeError,
                                           SubscriptionAPIError, SessionCredentialError, AudioCaptureError, Cancelled>;

struct LiveTranscriptionError {
    enum class Kind { gatewayRejected, invalidGatewayURL, gatewayUnavailable, microphoneDenied, microphoneUnavailable };
    Kind kind = Kind::gatewayUnavailable;
    int statusCode = 0;   // gatewayRejected: the HTTP status
    QString responseBody; // gatewayRejected: the body as UTF-8, invalid sequences replaced

    static LiveTranscriptionError gatewayRejected(int statusCode, QString responseBody) {
        return {Kind::gatewayRejected, statusCode, std::move(responseBody)};
    }
    static LiveTranscriptionError invalidGatewayURL() { return {Kind::invalidGatewayURL, 0, {}}; }
    static LiveTranscriptionError gatewayUnavailable() { return {Kind::gatewayUnavailable, 0, {}}; }
    static LiveTranscriptionError microphoneDenied() { return {Kind::microphoneDenied, 0, {}}; }
    static LiveTranscriptionError microphoneUnavailable() { return {Kind::microphoneUnavailable, 0, {}}; }

    // "gatewayRejected", "invalidGatewayURL", ...
    [[nodiscard]] QString caseName() const;
    static QString typeName() { return QStringLiteral("dz::LiveTranscriptionError"); }

    // The user's text for any error of a run.
    [[nodiscard]] static QString message(const TranscriptionRunError &error);
    // "errorType", "errorDomain", "errorCode", "failureKind" and the kind's own keys.
    [[nodiscard]] static DiagnosticFields diagnosticMetadata(const TranscriptionRunError &error);

    friend bool operator==(const LiveTranscriptionError &, const LiveTranscriptionError &) = default;
};

// Domain "DazEviza.LiveTranscriptionError", code = the case in order; never the body.
[[nodiscard]] ReportedError reportedError(const LiveTranscriptionError &error);
[[nodiscard]] ReportedError reportedError(const TranscriptionRunError &error);
// Domain "DazEviza.AudioCaptureError", code = the kind.
[[nodiscard]] ReportedError reportedError(const AudioCaptureError &error);
// The description a log's "errorDescription" carries: the case and its values, never a secret.
[[nodiscard]] QString debugDescription(const TranscriptionRunError &error);

} // namespace dz
