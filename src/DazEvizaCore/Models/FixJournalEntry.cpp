/*
 * Converts a journal entry to and from its JSON object and defines when two entries are equal.
 * Decoding fills a default entry key by key and lets the reader's finish return either that entry
 * or the error. Encoding writes the same five keys, so both directions must change together.
 */
#include "DazEvizaCore/Models/FixJournalEntry.h"

#include "DazEvizaCore/Time/ReferenceDate.h"

namespace dz {

tl::expected<FixJournalEntry, DecodeError> FixJournalEntry::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    FixJournalEntry entry;
    reader.read("original", entry.original);
    reader.read("replacement", entry.replacement);
    reader.read("category", entry.category);
    reader.readWith("date", entry.date, &storedDate::decode);
    reader.read("language", entry.language);
    return reader.finish(std::move(entry));
}

JsonValue FixJournalEntry::toJson() const {
    json::ObjectWriter writer;
    writer.write("original", original);
    writer.write("replacement", replacement);
    writer.write("category", category);
    writer.writeJson(QLatin1StringView("date"), storedDate::encode(date));
    writer.write("language", language);
    return writer.take();
}

bool operator==(const FixJournalEntry &a, const FixJournalEntry &b) {
    return valueEqual(a.original, b.original) && valueEqual(a.replacement, b.replacement)
        && a.category == b.category && a.date == b.date && valueEqual(a.language, b.language);
}

size_t qHash(const FixJournalEntry &entry, size_t seed) noexcept {
    // Texts go through valueHash because equality uses valueEqual: entries that compare equal must
    // hash alike, or a hash container would fail to find them.
    seed = valueHash(entry.original, seed);
    seed = valueHash(entry.replacement, seed);
    seed = valueHash(entry.category, seed);
    seed = hashCombine(seed, ::qHash(qint64(entry.date.time_since_epoch().count())));
    return valueHash(entry.language, seed);
}

} // namespace dz
