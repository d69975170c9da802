// One fix the user accepted, as the fix journal keeps it.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/CorrectionEnumerations.h"
#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QString>

#include <tl/expected.hpp>

#include <optional>

namespace dz {

struct FixJournalEntry {
    QString original;
    QString replacement;
    CorrectionCategory category{};
    WallTime date;
    // Code of the language of the fixed text; absent when unknown.
    std::optional<QString> language;

    FixJournalEntry() = default;
    FixJournalEntry(QString original, QString replacement, CorrectionCategory category, WallTime date,
                    std::optional<QString> language = std::nullopt)
        : original(std::move(original)), replacement(std::move(replacement)), category(category), date(date),
          language(std::move(language)) {}

    // One element of the journal file: the date as seconds since 2001-01-01 UTC; an unknown
    // category reads as clarity; "language" null or missing reads as absent.
    static tl::expected<FixJournalEntry, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(FixJournalEntry)

    // Texts compare as Unicode text: canonically equivalent spellings are equal.
    friend bool operator==(const FixJournalEntry &a, const FixJournalEntry &b);
};

size_t qHash(const FixJournalEntry &entry, size_t seed = 0) noexcept;

} // namespace dz
