// Everything an account request or store operation can fail with, as one typed variant:
//   SubscriptionAPIError    the service's answer (status and message), no session token, or an
//                           answer that is no HTTP answer / a base URL that is not https
//   SessionCredentialError  the secret store could not be read or written
//   URLLoadingError         the network failed below HTTP, with its URL loading code (the
//                           service clients' own type)
//   DecodeError             an answer that does not read, with its key path
//   EncodeError             a body that could not be written
//   Cancelled               the caller (or the owner's destructor) cancelled
//
//   if (!result && isCancellation(result.error())) return;   // never reported
//   store.setMessage(errorDescription(result.error()));
#pragma once

#include "DazEvizaCore/Concurrency/Cancelled.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Models/ReportedError.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"
#include "DazEvizaServices/LogUpload/LogUploadError.h"

#include <QString>

#include <tl/expected.hpp>

#include <variant>

namespace dz {

// The URL loading codes the account code tells apart (URLLoadingError, the service clients'
// failure below HTTP, carries them).
namespace URLErrorCode {
inline constexpr qint64 unknown = -1;
inline constexpr qint64 cancelled = -999;
inline constexpr qint64 timedOut = -1001;
inline constexpr qint64 cannotFindHost = -1003;
inline constexpr qint64 cannotConnectToHost = -1004;
inline constexpr qint64 networkConnectionLost = -1005;
inline constexpr qint64 notConnectedToInternet = -1009;
inline constexpr qint64 internationalRoamingOff = -1018;
inline constexpr qint64 callIsActive = -1019;
inline constexpr qint64 dataNotAllowed = -1020;
} // namespace URLErrorCode

// The platform's description of a URL loading failure ("The request timed out.").
[[nodiscard]] QString urlErrorDescription(qint64 code);

using AccountError =
    std::variant<SubscriptionAPIError, SessionCredentialError, URLLoadingError, DecodeError, EncodeError, Cancelled>;

template <typename T>
using AccountResult = tl::expected<T, AccountError>;

// A task cancellation, or a URL loading failure with the code "cancelled".
[[nodiscard]] bool isCancellation(const AccountError &error);
// The user-facing text: the service's message (or the generic one), the credential store's
// text, the platform's description of a network failure, the cancellation's description.
[[nodiscard]] QString errorDescription(const AccountError &error);
[[nodiscard]] ReportedError reportedError(const AccountError &error);
// The HTTP status of a service answer.
[[nodiscard]] std::optional<qint64> serviceStatus(const AccountError &error);

// "Account services are unavailable. Try again.": the message of an error answer whose body is
// no error envelope.
[[nodiscard]] QString accountServicesUnavailableMessage();

} // namespace dz
