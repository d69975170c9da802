// Why the correction service could not produce corrections, the one condition it reports
// about the client, and the numeric limits client and service share. Both error enumerations
// are strict: an unknown code fails to decode (a caller that must cope with new codes keeps
// the code as text).
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

namespace dz {

enum class ServiceErrorCode {
    modelNotFound,
    modelUnavailable,
    modelIncompatible,
    structuredOutputFailed,
    gatewayRateLimited,
    gatewayTimeout,
    gatewayError,
    serviceUnreachable,
};

template <>
struct StringEnum<ServiceErrorCode> {
    static constexpr std::array<EnumCase<ServiceErrorCode>, 8> cases{{
        {ServiceErrorCode::modelNotFound, QLatin1StringView("model_not_found")},
        {ServiceErrorCode::modelUnavailable, QLatin1StringView("model_unavailable")},
        {ServiceErrorCode::modelIncompatible, QLatin1StringView("model_incompatible")},
        {ServiceErrorCode::structuredOutputFailed, QLatin1StringView("structured_output_failed")},
        {ServiceErrorCode::gatewayRateLimited, QLatin1StringView("gateway_rate_limited")},
        {ServiceErrorCode::gatewayTimeout, QLatin1StringView("gateway_timeout")},
        {ServiceErrorCode::gatewayError, QLatin1StringView("gateway_error")},
        {ServiceErrorCode::serviceUnreachable, QLatin1StringView("service_unreachable")},
    }};
    static constexpr std::optional<ServiceErrorCode> fallback = std::nullopt;
};

// The user message of a code: fixed English text, not localised.
[[nodiscard]] QString message(ServiceErrorCode code);

enum class ClientErrorCode { updateRequired };

template <>
struct StringEnum<ClientErrorCode> {
    static constexpr std::array<EnumCase<ClientErrorCode>, 1> cases{{
        {ClientErrorCode::updateRequired, QLatin1StringView("update_required")},
    }};
    static constexpr std::optional<ClientErrorCode> fallback = std::nullopt;
};

[[nodiscard]] QString message(ClientErrorCode code);

struct ContractLimits {
    ContractLimits() = delete;
    static constexpr qint64 maxSuggestions = 5;
    static constexpr qint64 maxDictationSeconds = 300;
    static constexpr qint64 maxLogUploadBytes = 52'428'800; // 50 MiB
};

} // namespace dz
