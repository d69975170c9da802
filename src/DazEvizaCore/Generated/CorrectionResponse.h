// The service's answer to one check, with the token counts of its model call. A decoded answer
// is not trusted until it has been validated against the request that caused it.
#pragma once

#include "DazEvizaCore/Generated/Correction.h"

namespace dz {

// Every count is optional: "usage": {} is a valid, empty record.
struct TokenUsage {
    std::optional<qint64> inputTokens{};
    std::optional<qint64> outputTokens{};
    std::optional<qint64> totalTokens{};

    static auto jsonFields() {
        return std::tuple{json::field("inputTokens", &TokenUsage::inputTokens),
                          json::field("outputTokens", &TokenUsage::outputTokens),
                          json::field("totalTokens", &TokenUsage::totalTokens)};
    }
    DZ_JSON_RECORD(TokenUsage)
};

struct CorrectionResponse {
    QUuid requestId{};
    QString model{};
    QString snapshotHash{};
    QList<Correction> corrections{};
    QString correctedText{};
    TokenUsage usage{};
    qint64 latencyMs = 0;

    static auto jsonFields() {
        return std::tuple{json::field("requestId", &CorrectionResponse::requestId),
                          json::field("model", &CorrectionResponse::model),
                          json::field("snapshotHash", &CorrectionResponse::snapshotHash),
                          json::field("corrections", &CorrectionResponse::corrections),
                          json::field("correctedText", &CorrectionResponse::correctedText),
                          json::field("usage", &CorrectionResponse::usage),
                          json::field("latencyMs", &CorrectionResponse::latencyMs)};
    }
    DZ_JSON_RECORD(CorrectionResponse)
};

} // namespace dz
