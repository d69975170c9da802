/*
 * Gives each settings record its JSON form, and the three that carry an id also their equality and
 * hash. Reading fills a default record key by key and ends in the reader's finish, which returns
 * either the record or the error; writing uses the same key names, so the two must change
 * together. The fix counters add a weekly roll-over, computed on demand without changing the
 * record it is called on.
 */
#include "DazEvizaCore/Models/PersistedSettings.h"

#include "DazEvizaCore/Time/ReferenceDate.h"

#include <QHashFunctions>

namespace dz {

namespace {

// Counterpart of the storedDate::decode passed to readWith below: both directions must keep one
// form, or dates already stored would no longer read back as the same moment.
void writeDate(json::ObjectWriter &writer, QLatin1StringView key, WallTime date) {
    writer.writeJson(key, storedDate::encode(date));
}

// Hashes the raw tick count, so equal dates hash alike. The global qHash is named outright because
// this namespace's own overloads would hide it for an integer.
size_t hashDate(WallTime date, size_t seed) { return ::qHash(qint64(date.time_since_epoch().count()), seed); }

} // namespace

// ---- AppPreference

tl::expected<AppPreference, DecodeError> AppPreference::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    AppPreference value;
    reader.read("id", value.id);
    reader.read("bundleIdentifier", value.bundleIdentifier);
    reader.read("displayName", value.displayName);
    reader.read("checkingEnabled", value.checkingEnabled);
    reader.readWith("createdAt", value.createdAt, &storedDate::decode);
    reader.readWith("updatedAt", value.updatedAt, &storedDate::decode);
    return reader.finish(std::move(value));
}

JsonValue AppPreference::toJson() const {
    json::ObjectWriter writer;
    writer.write("id", id);
    writer.write("bundleIdentifier", bundleIdentifier);
    writer.write("displayName", displayName);
    writer.write("checkingEnabled", checkingEnabled);
    writeDate(writer, QLatin1StringView("createdAt"), createdAt);
    writeDate(writer, QLatin1StringView("updatedAt"), updatedAt);
    return writer.take();
}

bool operator==(const AppPreference &a, const AppPreference &b) {
    return a.id == b.id && textEquals(a.bundleIdentifier, b.bundleIdentifier) &&
           textEquals(a.displayName, b.displayName) && a.checkingEnabled == b.checkingEnabled &&
           a.createdAt == b.createdAt && a.updatedAt == b.updatedAt;
}

size_t qHash(const AppPreference &value, size_t seed) noexcept {
    seed = qHash(value.id, seed);
    // textHash pairs with textEquals above: equal records must end up with equal hashes, however
    // their texts are compared.
    seed = textHash(value.bundleIdentifier, seed);
    seed = textHash(value.displayName, seed);
    seed = ::qHash(int(value.checkingEnabled), seed);
    seed = hashDate(value.createdAt, seed);
    return hashDate(value.updatedAt, seed);
}

// ---- IgnoredRule

tl::expected<IgnoredRule, DecodeError> IgnoredRule::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    IgnoredRule value;
    reader.read("id", value.id);
    reader.read("ruleID", value.ruleID);
    reader.readWith("createdAt", value.createdAt, &storedDate::decode);
    return reader.finish(std::move(value));
}

JsonValue IgnoredRule::toJson() const {
    json::ObjectWriter writer;
    writer.write("id", id);
    writer.write("ruleID", ruleID);
    writeDate(writer, QLatin1StringView("createdAt"), createdAt);
    return writer.take();
}

bool operator==(const IgnoredRule &a, const IgnoredRule &b) {
    return a.id == b.id && textEquals(a.ruleID, b.ruleID) && a.createdAt == b.createdAt;
}

size_t qHash(const IgnoredRule &value, size_t seed) noexcept {
    // Keep these steps in line with the equality above: hashing a field it does not compare would
    // break lookups, while leaving out a compared one only costs collisions.
    seed = qHash(value.id, seed);
    seed = textHash(value.ruleID, seed);
    return hashDate(value.createdAt, seed);
}

// ---- CustomDictionaryEntry

tl::expected<CustomDictionaryEntry, DecodeError> CustomDictionaryEntry::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    CustomDictionaryEntry value;
    reader.read("id", value.id);
    reader.read("normalizedWord", value.normalizedWord);
    reader.read("displayWord", value.displayWord);
    reader.readWith("createdAt", value.createdAt, &storedDate::decode);
    return reader.finish(std::move(value));
}

JsonValue CustomDictionaryEntry::toJson() const {
    json::ObjectWriter writer;
    writer.write("id", id);
    writer.write("normalizedWord", normalizedWord);
    writer.write("displayWord", displayWord);
    writeDate(writer, QLatin1StringView("createdAt"), createdAt);
    return writer.take();
}

// Two entries with the same normalizedWord still differ when their displayWord texts do.
bool operator==(const CustomDictionaryEntry &a, const CustomDictionaryEntry &b) {
    return a.id == b.id && textEquals(a.normalizedWord, b.normalizedWord) &&
           textEquals(a.displayWord, b.displayWord) && a.createdAt == b.createdAt;
}

size_t qHash(const CustomDictionaryEntry &value, size_t seed) noexcept {
    seed = qHash(value.id, seed);
    seed = textHash(value.normalizedWord, seed);
    seed = textHash(value.displayWord, seed);
    return hashDate(value.createdAt, seed);
}

// ---- FixStats

FixStats FixStats::current(WallTime date, const Calendar &calendar) const {
    // Stays empty when the calendar gives no interval, and then matches only counters that have no
    // week start either.
    std::optional<WallTime> currentWeekStart;
    if (const auto week = calendar.weekInterval(date)) {
        currentWeekStart = week->start;
    }
    if (currentWeekStart == weekStart) {
        return *this;
    }
    // With total 40 and week 7 counted from Monday the 2nd, a date on Tuesday the 10th in a
    // calendar whose weeks start on Monday gives total 40, week 0 and a start of Monday the 9th.
    return FixStats{total, 0, currentWeekStart};
}

tl::expected<FixStats, DecodeError> FixStats::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    FixStats value;
    reader.read("total", value.total);
    reader.read("week", value.week);
    reader.readWith("weekStart", value.weekStart, &storedDate::decode);
    return reader.finish(std::move(value));
}

JsonValue FixStats::toJson() const {
    json::ObjectWriter writer;
    writer.write("total", total);
    writer.write("week", week);
    // Counters without a week start get no such key at all, rather than a null.
    if (weekStart) {
        writeDate(writer, QLatin1StringView("weekStart"), *weekStart);
    }
    return writer.take();
}

} // namespace dz
