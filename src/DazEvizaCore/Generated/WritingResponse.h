// The service's rewrite of a text. Used only once validated against its request.
#pragma once

#include "DazEvizaCore/Generated/CorrectionResponse.h"

namespace dz {

// requestId and snapshotHash mirror the members of the same name in WritingRequest. Comparing both
// ties a rewrite to one request and to the exact text it was made from, so a late answer can be
// told from a current one.
struct WritingResponse {
    QUuid requestId{};
    QString model{};
    QString snapshotHash{};
    QString text{};
    TokenUsage usage{};
    qint64 latencyMs = 0;

    static auto jsonFields() {
        return std::tuple{json::field("requestId", &WritingResponse::requestId),
                          json::field("model", &WritingResponse::model),
                          json::field("snapshotHash", &WritingResponse::snapshotHash),
                          json::field("text", &WritingResponse::text),
                          json::field("usage", &WritingResponse::usage),
                          json::field("latencyMs", &WritingResponse::latencyMs)};
    }
    DZ_JSON_RECORD(WritingResponse)
};

} // namespace dz
