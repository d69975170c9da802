// Everything a correction client operation can end with besides its answer: the service's own
// error, cancellation, a missing sign-in, an unreadable token store, or a body that could not be
// encoded. Each alternative converts to the ReportedError the reporter reads.
//
//   const auto result = co_await client.corrections(request, 30, false);
//   if (!result && std::holds_alternative<dz::Cancelled>(result.error())) co_return;
#pragma once

#include "DazEvizaCore/Concurrency/Cancelled.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaServices/Correction/CorrectionAPIError.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"

#include <tl/expected.hpp>

#include <variant>

namespace dz {

// A missing sign-in is SubscriptionAPIError::signInRequired(): no session token is stored (or the
// stored one is empty).
using CorrectionClientError =
    std::variant<CorrectionAPIError, Cancelled, SubscriptionAPIError, SessionCredentialError, EncodeError>;

template <typename T>
using CorrectionClientResult = tl::expected<T, CorrectionClientError>;

// The qualified name of the alternative's type, for "errorType" in records.
[[nodiscard]] QString errorTypeName(const CorrectionClientError &error);
// The user-facing text of the alternative.
[[nodiscard]] QString errorDescription(const CorrectionClientError &error);
[[nodiscard]] ReportedError reportedError(const CorrectionClientError &error);

} // namespace dz
