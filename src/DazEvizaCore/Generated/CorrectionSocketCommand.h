// What the client says on the correction socket: one object per text frame naming the command,
// the request id the service answers under, and at most one payload. Decoding keeps whatever
// payloads arrive; pairing a payload with its command type is the sender's duty.
#pragma once

#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/WritingRequest.h"

namespace dz {

enum class CorrectionSocketCommandType { check, cancel, suggest, write };

template <>
struct StringEnum<CorrectionSocketCommandType> {
    static constexpr std::array<EnumCase<CorrectionSocketCommandType>, 4> cases{{
        {CorrectionSocketCommandType::check, QLatin1StringView("check")},
        {CorrectionSocketCommandType::cancel, QLatin1StringView("cancel")},
        {CorrectionSocketCommandType::suggest, QLatin1StringView("suggest")},
        {CorrectionSocketCommandType::write, QLatin1StringView("write")},
    }};
    static constexpr std::optional<CorrectionSocketCommandType> fallback = std::nullopt;
};

// Next-word suggestions at a point in a text; the command's requestId identifies it.
struct SuggestionRequest {
    QString before{};
    std::optional<QString> after{};
    std::optional<QString> conversation{};
    QString locale{};
    std::optional<QList<QString>> guesses{};
    std::optional<QString> layout{};
    std::optional<WriterGender> writerGender{};
    std::optional<qint64> words{};

    static auto jsonFields() {
        return std::tuple{json::field("before", &SuggestionRequest::before),
                          json::field("after", &SuggestionRequest::after),
                          json::field("conversation", &SuggestionRequest::conversation),
                          json::field("locale", &SuggestionRequest::locale),
                          json::field("guesses", &SuggestionRequest::guesses),
                          json::field("layout", &SuggestionRequest::layout),
                          json::field("writerGender", &SuggestionRequest::writerGender),
                          json::field("words", &SuggestionRequest::words)};
    }
    DZ_JSON_RECORD(SuggestionRequest)
};

struct CorrectionSocketCommand {
    CorrectionSocketCommandType type = CorrectionSocketCommandType::check;
    QUuid requestId{};
    std::optional<CorrectionRequest> request{};
    std::optional<SuggestionRequest> suggest{};
    std::optional<WritingRequest> write{};

    static auto jsonFields() {
        return std::tuple{json::field("type", &CorrectionSocketCommand::type),
                          json::field("requestId", &CorrectionSocketCommand::requestId),
                          json::field("request", &CorrectionSocketCommand::request),
                          json::field("suggest", &CorrectionSocketCommand::suggest),
                          json::field("write", &CorrectionSocketCommand::write)};
    }
    DZ_JSON_RECORD(CorrectionSocketCommand)
};

} // namespace dz
