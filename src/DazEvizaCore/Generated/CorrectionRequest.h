// The body of one check: a segment of a field's text with its context, the writer's locale,
// dictionary and ignored rules. Building a request and the form actually sent live with the
// request helpers; this is the message as the service reads it.
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"

namespace dz {

struct CorrectionRequest {
    QUuid requestId{};
    QString text{};
    std::optional<QString> contextBefore{};
    std::optional<QString> contextAfter{};
    QString locale{};
    QList<QString> ignoredRuleIDs{};
    QList<QString> dictionary{};
    qint64 segmentBaseUTF16Offset = 0;
    QString snapshotHash{};
    std::optional<QString> explanationLanguage{};
    std::optional<CorrectionDepth> depth{};
    std::optional<WriterGender> writerGender{};

    static auto jsonFields() {
        return std::tuple{json::field("requestId", &CorrectionRequest::requestId),
                          json::field("text", &CorrectionRequest::text),
                          json::field("contextBefore", &CorrectionRequest::contextBefore),
                          json::field("contextAfter", &CorrectionRequest::contextAfter),
                          json::field("locale", &CorrectionRequest::locale),
                          json::field("ignoredRuleIDs", &CorrectionRequest::ignoredRuleIDs),
                          json::field("dictionary", &CorrectionRequest::dictionary),
                          json::field("segmentBaseUTF16Offset", &CorrectionRequest::segmentBaseUTF16Offset),
                          json::field("snapshotHash", &CorrectionRequest::snapshotHash),
                          json::field("explanationLanguage", &CorrectionRequest::explanationLanguage),
                          json::field("depth", &CorrectionRequest::depth),
                          json::field("writerGender", &CorrectionRequest::writerGender)};
    }
    DZ_JSON_RECORD(CorrectionRequest)
};

} // namespace dz
