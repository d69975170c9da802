// One suggested correction of a check and its UTF-16 range.
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"

namespace dz {

// A range in UTF-16 code units; length 0 is an empty range.
struct CorrectionRange {
    // Location 5 with length 3 covers units 5, 6 and 7, and a character outside the Basic
    // Multilingual Plane takes two units. Both fields are signed and unchecked here, so compare
    // them with the text before indexing.
    qint64 location = 0;
    qint64 length = 0;

    static auto jsonFields() {
        return std::tuple{json::field("location", &CorrectionRange::location),
                          json::field("length", &CorrectionRange::length)};
    }
    DZ_JSON_RECORD(CorrectionRange)
};

struct Correction {
    QString id{};
    CorrectionRange rangeUTF16{};
    QString original{};
    QString replacement{};
    // This default and those of severity and source equal the fallbacks in their StringEnum
    // tables, so an unset field and an unknown wire value give the same case; change both
    // together.
    CorrectionCategory category = CorrectionCategory::clarity;
    CorrectionSeverity severity = CorrectionSeverity::medium;
    QString title{};
    QString explanation{};
    double confidence = 0;
    QString ruleID{};
    CorrectionSource source = CorrectionSource::ai;

    // The range is a record with its own field list, so it nests as an object, such as
    // "rangeUTF16": {"location": 5, "length": 3}.
    static auto jsonFields() {
        return std::tuple{json::field("id", &Correction::id),
                          json::field("rangeUTF16", &Correction::rangeUTF16),
                          json::field("original", &Correction::original),
                          json::field("replacement", &Correction::replacement),
                          json::field("category", &Correction::category),
                          json::field("severity", &Correction::severity),
                          json::field("title", &Correction::title),
                          json::field("explanation", &Correction::explanation),
                          json::field("confidence", &Correction::confidence),
                          json::field("ruleID", &Correction::ruleID),
                          json::field("source", &Correction::source)};
    }
    DZ_JSON_RECORD(Correction)
};

} // namespace dz
