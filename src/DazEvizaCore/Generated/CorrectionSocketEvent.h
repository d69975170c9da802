// What the service says on the correction socket: one object per text frame naming what
// happened, the request it belongs to and the payload of its type. Only "type" is required;
// decoding keeps every field that arrives, whatever the type, and a client reads the ones its
// type names. An event type this client does not know fails to decode.
#pragma once

#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaCore/Generated/WritingResponse.h"

namespace dz {

enum class CorrectionSocketEventType { ready, correction, completed, suggested, written, failed };

template <>
struct StringEnum<CorrectionSocketEventType> {
    static constexpr std::array<EnumCase<CorrectionSocketEventType>, 6> cases{{
        {CorrectionSocketEventType::ready, QLatin1StringView("ready")},
        {CorrectionSocketEventType::correction, QLatin1StringView("correction")},
        {CorrectionSocketEventType::completed, QLatin1StringView("completed")},
        {CorrectionSocketEventType::suggested, QLatin1StringView("suggested")},
        {CorrectionSocketEventType::written, QLatin1StringView("written")},
        {CorrectionSocketEventType::failed, QLatin1StringView("failed")},
    }};
    static constexpr std::optional<CorrectionSocketEventType> fallback = std::nullopt;
};

// The service's own timings of one request, in whole milliseconds.
struct CorrectionSocketTiming {
    std::optional<qint64> queueMs{};
    std::optional<qint64> firstTokenMs{};
    std::optional<qint64> providerMs{};
    qint64 totalMs = 0;

    static auto jsonFields() {
        return std::tuple{json::field("queueMs", &CorrectionSocketTiming::queueMs),
                          json::field("firstTokenMs", &CorrectionSocketTiming::firstTokenMs),
                          json::field("providerMs", &CorrectionSocketTiming::providerMs),
                          json::field("totalMs", &CorrectionSocketTiming::totalMs)};
    }
    DZ_JSON_RECORD(CorrectionSocketTiming)
};

struct CorrectionSocketError {
    QString code{};
    QString message{};
    std::optional<qint64> retryAfterSeconds{};

    static auto jsonFields() {
        return std::tuple{json::field("code", &CorrectionSocketError::code),
                          json::field("message", &CorrectionSocketError::message),
                          json::field("retryAfterSeconds", &CorrectionSocketError::retryAfterSeconds)};
    }
    DZ_JSON_RECORD(CorrectionSocketError)
};

struct CorrectionSocketEvent {
    CorrectionSocketEventType type = CorrectionSocketEventType::ready;
    std::optional<QUuid> requestId{};
    std::optional<Correction> correction{};
    std::optional<CorrectionResponse> response{};
    std::optional<QList<QString>> words{};
    std::optional<QString> fix{};
    std::optional<WritingResponse> written{};
    std::optional<CorrectionSocketTiming> timing{};
    std::optional<CorrectionSocketError> error{};

    static auto jsonFields() {
        return std::tuple{json::field("type", &CorrectionSocketEvent::type),
                          json::field("requestId", &CorrectionSocketEvent::requestId),
                          json::field("correction", &CorrectionSocketEvent::correction),
                          json::field("response", &CorrectionSocketEvent::response),
                          json::field("words", &CorrectionSocketEvent::words),
                          json::field("fix", &CorrectionSocketEvent::fix),
                          json::field("written", &CorrectionSocketEvent::written),
                          json::field("timing", &CorrectionSocketEvent::timing),
                          json::field("error", &CorrectionSocketEvent::error)};
    }
    DZ_JSON_RECORD(CorrectionSocketEvent)
};

} // namespace dz
