// The records the preferences store keeps in the user defaults as JSON: per-application
// checking switches, ignored correction rules, personal dictionary words and the fix counters
// with their weekly roll-over. Plain values; dates are written as seconds since
// 2001-01-01 00:00:00 UTC with fraction, UUIDs in upper case.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaCore/Time/ReferenceDate.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace dz {

// The JSON form of a stored moment, shared by the records of this file and the back-off.
struct AppPreference {
    QUuid id;
    QString bundleIdentifier;
    QString displayName;
    bool checkingEnabled = true;
    WallTime createdAt{};
    WallTime updatedAt{};

    static tl::expected<AppPreference, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(AppPreference)
    friend bool operator==(const AppPreference &a, const AppPreference &b);
};

struct IgnoredRule {
    QUuid id;
    QString ruleID;
    WallTime createdAt{};

    static tl::expected<IgnoredRule, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(IgnoredRule)
    friend bool operator==(const IgnoredRule &a, const IgnoredRule &b);
};

struct CustomDictionaryEntry {
    QUuid id;
    QString normalizedWord;
    QString displayWord;
    WallTime createdAt{};

    static tl::expected<CustomDictionaryEntry, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(CustomDictionaryEntry)
    friend bool operator==(const CustomDictionaryEntry &a, const CustomDictionaryEntry &b);
};

struct FixStats {
    qint64 total = 0;
    qint64 week = 0;
    std::optional<WallTime> weekStart;

    // The counters as they stand in the week of `date`: a different week start (a new week,
    // the clock set back, another time zone) starts `week` again at 0; `total` always stays.
    [[nodiscard]] FixStats current(WallTime date, const Calendar &calendar) const;

    static tl::expected<FixStats, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(FixStats)
    bool operator==(const FixStats &) const = default;
};

size_t qHash(const AppPreference &value, size_t seed = 0) noexcept;
size_t qHash(const IgnoredRule &value, size_t seed = 0) noexcept;
size_t qHash(const CustomDictionaryEntry &value, size_t seed = 0) noexcept;

} // namespace dz
