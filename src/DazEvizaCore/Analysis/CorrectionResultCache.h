// Remembers the outcome of recent checks, so that the same text checked with the same settings
// is not sent to the correction service again. A bounded least-recently-used cache with two
// lifetimes: a result with corrections lives an hour, one without corrections three minutes.
// It is never persisted, so its lifetimes run on the clock's continuous reading (which keeps
// counting while the machine sleeps and never jumps with the wall date).
//
//   dz::CorrectionResultCache cache(clock);
//   const dz::CorrectionCacheKey key(request);
//   if (auto hit = cache.value(key)) return hit->rebased(segmentBase);
//   cache.insert(dz::CachedCorrectionResult{response.correctedText, response.corrections}, key);
//
// Contract: main thread only, no locks; every operation is constant time. A lookup at exactly
// an entry's expiry is a miss and removes the entry; a replacement is not an eviction; after an
// insertion there are never more than `maximumEntryCount` entries.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Generated/CorrectionRequest.h"

#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>

namespace dz {

// Everything that decides the outcome of one check. Built only from the request itself, so a
// key the coordinator makes for a session and the key of the request it sends cannot drift
// apart. The base offset, the depth and the explanation language are part of it: cached
// corrections keep the coordinates of the request that produced them, a thorough check must
// not be answered by a live one, and the language decides the explanations' text.
class CorrectionCacheKey {
public:
    static inline const QString algorithmVersionTag = QStringLiteral("server-corrections-v3");

    explicit CorrectionCacheKey(const CorrectionRequest &payload);

    [[nodiscard]] const QString &segmentHash() const { return m_segmentHash; }
    [[nodiscard]] const QString &contextBeforeHash() const { return m_contextBeforeHash; }
    [[nodiscard]] const QString &contextAfterHash() const { return m_contextAfterHash; }
    [[nodiscard]] const QString &locale() const { return m_locale; }
    [[nodiscard]] const QList<QString> &dictionary() const { return m_dictionary; }
    [[nodiscard]] const QList<QString> &ignoredRuleIDs() const { return m_ignoredRuleIDs; }
    [[nodiscard]] std::optional<WriterGender> writerGender() const { return m_writerGender; }
    [[nodiscard]] qint64 segmentBaseUTF16Offset() const { return m_segmentBaseUTF16Offset; }
    [[nodiscard]] std::optional<CorrectionDepth> depth() const { return m_depth; }
    [[nodiscard]] const std::optional<QString> &explanationLanguage() const { return m_explanationLanguage; }
    [[nodiscard]] const QString &algorithmVersion() const { return algorithmVersionTag; }

    // Field by field, strings unit by unit, the lists in their sorted order.
    friend bool operator==(const CorrectionCacheKey &, const CorrectionCacheKey &) = default;
    [[nodiscard]] std::size_t hash() const noexcept { return m_hash; }

private:
    QString m_segmentHash;
    QString m_contextBeforeHash;
    QString m_contextAfterHash;
    QString m_locale;
    QList<QString> m_dictionary;
    QList<QString> m_ignoredRuleIDs;
    std::optional<WriterGender> m_writerGender;
    qint64 m_segmentBaseUTF16Offset = 0;
    std::optional<CorrectionDepth> m_depth;
    std::optional<QString> m_explanationLanguage;
    // Computed once: a key is hashed on every lookup and every relink.
    std::size_t m_hash = 0;
};

struct CorrectionCacheKeyHash {
    std::size_t operator()(const CorrectionCacheKey &key) const noexcept { return key.hash(); }
};

// One cached outcome; the corrections count from the start of the checked segment.
struct CachedCorrectionResult {
    QString correctedText;
    QList<Correction> corrections;

    // Every correction moved by `offset` (its id derived again from the new range).
    [[nodiscard]] CachedCorrectionResult rebased(qint64 toUTF16Offset) const;
    friend bool operator==(const CachedCorrectionResult &, const CachedCorrectionResult &) = default;
};

class CorrectionResultCache {
public:
    static constexpr qsizetype defaultMaximumEntryCount = 512;
    static constexpr Duration defaultTimeToLive = std::chrono::seconds(3600);
    static constexpr Duration defaultNegativeTimeToLive = std::chrono::seconds(180);

    // `clock` must outlive the cache. Without a negative lifetime, empty results live as long
    // as the others.
    explicit CorrectionResultCache(const Clock &clock, qsizetype maximumEntryCount = defaultMaximumEntryCount,
                                   Duration timeToLive = defaultTimeToLive,
                                   std::optional<Duration> negativeTimeToLive = defaultNegativeTimeToLive);

    // The stored result while it is alive (it becomes the most recent), else nothing.
    [[nodiscard]] std::optional<CachedCorrectionResult> value(const CorrectionCacheKey &key);
    // Stores or replaces the result with a fresh lifetime; evicts the least recently used
    // entries beyond the maximum.
    void insert(const CachedCorrectionResult &result, const CorrectionCacheKey &key);

    [[nodiscard]] qsizetype count() const { return qsizetype(m_entries.size()); }
    [[nodiscard]] qint64 hitCount() const { return m_hitCount; }
    [[nodiscard]] qint64 missCount() const { return m_missCount; }
    [[nodiscard]] qint64 evictionCount() const { return m_evictionCount; }
    [[nodiscard]] qsizetype maximumEntryCount() const { return m_maximumEntryCount; }

private:
    struct Entry {
        CorrectionCacheKey key;
        CachedCorrectionResult result;
        Duration expiresAt; // continuous reading
    };
    // Most recent first.
    using Recency = std::list<Entry>;

    const Clock &m_clock;
    qsizetype m_maximumEntryCount;
    Duration m_positiveTimeToLive;
    Duration m_negativeTimeToLive;
    Recency m_recency;
    std::unordered_map<CorrectionCacheKey, Recency::iterator, CorrectionCacheKeyHash> m_entries;
    qint64 m_hitCount = 0;
    qint64 m_missCount = 0;
    qint64 m_evictionCount = 0;
};

} // namespace dz
