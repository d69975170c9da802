/*
 * Stores results in a list ordered by use, with a hash map from key to list position beside it. A
 * key copies or hashes the request's fields once, in its constructor, and is not changed by any
 * method. Lookups move a live entry to the front and drop a dead one; insertions push to the front
 * and evict from the back. The map and the list must always hold the same entries, so every
 * removal touches both.
 */
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"

#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QHashFunctions>

#include <algorithm>

namespace dz {

namespace {

// Makes the key independent of the order in which words or rules were listed. Duplicates stay, so
// a list with a word twice gives another key.
QList<QString> sorted(QList<QString> values) {
    std::sort(values.begin(), values.end());
    return values;
}

std::size_t combined(std::size_t seed, const QString &text) { return hashCombine(seed, qHash(text)); }

} // namespace

// Absent context is hashed as empty text, so the two give the same key. The contexts are kept only
// as hashes, which keeps long neighbouring text out of the cache.
CorrectionCacheKey::CorrectionCacheKey(const CorrectionRequest &payload)
    : m_segmentHash(payload.snapshotHash),
      m_contextBeforeHash(sha256(payload.contextBefore.value_or(QString()))),
      m_contextAfterHash(sha256(payload.contextAfter.value_or(QString()))),
      m_locale(payload.locale),
      m_dictionary(sorted(payload.dictionary)),
      m_ignoredRuleIDs(sorted(payload.ignoredRuleIDs)),
      m_writerGender(payload.writerGender),
      m_segmentBaseUTF16Offset(payload.segmentBaseUTF16Offset),
      m_depth(payload.depth),
      m_explanationLanguage(payload.explanationLanguage) {
    std::size_t h = 0;
    h = combined(h, m_segmentHash);
    h = combined(h, m_contextBeforeHash);
    h = combined(h, m_contextAfterHash);
    h = combined(h, m_locale);
    // The length goes in before the words, so a word that moves from the dictionary to the ignored
    // rules changes the sequence that is hashed.
    h = hashCombine(h, std::size_t(m_dictionary.size()));
    for (const QString &word : m_dictionary) {
        h = combined(h, word);
    }
    h = hashCombine(h, std::size_t(m_ignoredRuleIDs.size()));
    for (const QString &rule : m_ignoredRuleIDs) {
        h = combined(h, rule);
    }
    // A presence marker, then the raw value: absent and present never collide by construction.
    h = hashCombine(h, m_writerGender ? 1 : 0);
    if (m_writerGender) {
        h = combined(h, QString(rawValue(*m_writerGender)));
    }
    h = hashCombine(h, qHash(m_segmentBaseUTF16Offset));
    h = hashCombine(h, m_depth ? 1 : 0);
    if (m_depth) {
        h = combined(h, QString(rawValue(*m_depth)));
    }
    h = hashCombine(h, m_explanationLanguage ? 1 : 0);
    if (m_explanationLanguage) {
        h = combined(h, *m_explanationLanguage);
    }
    // The tag is the same for every key, so it shifts all hashes alike and tells no two keys
    // apart.
    m_hash = combined(h, algorithmVersionTag);
}

// Builds a new value and leaves the stored one in its own coordinates, so one entry can serve
// several offsets. The `dz::` is needed because the member's name hides the free function.
CachedCorrectionResult CachedCorrectionResult::rebased(qint64 toUTF16Offset) const {
    CachedCorrectionResult moved{correctedText, {}};
    moved.corrections.reserve(corrections.size());
    for (const Correction &correction : corrections) {
        moved.corrections.append(dz::rebased(correction, toUTF16Offset));
    }
    return moved;
}

CorrectionResultCache::CorrectionResultCache(const Clock &clock, qsizetype maximumEntryCount, Duration timeToLive,
                                             std::optional<Duration> negativeTimeToLive)
    : m_clock(clock),
      m_maximumEntryCount(maximumEntryCount),
      m_positiveTimeToLive(timeToLive),
      m_negativeTimeToLive(negativeTimeToLive.value_or(timeToLive)) {}

std::optional<CachedCorrectionResult> CorrectionResultCache::value(const CorrectionCacheKey &key) {
    const Duration now = m_clock.continuous();
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        ++m_missCount;
        return std::nullopt;
    }
    // Copied out because erasing `found` below ends its validity while the list position is still
    // needed.
    const Recency::iterator entry = found->second;
    if (entry->expiresAt > now) {
        ++m_hitCount;
        // splice relinks the node without copying it, so the iterator held in the map stays valid.
        m_recency.splice(m_recency.begin(), m_recency, entry);
        return entry->result;
    }
    m_entries.erase(found);
    m_recency.erase(entry);
    ++m_missCount;
    return std::nullopt;
}

void CorrectionResultCache::insert(const CachedCorrectionResult &result, const CorrectionCacheKey &key) {
    const Duration now = m_clock.continuous();
    // The old entry goes first, since emplace would leave an existing key's position unchanged.
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        m_recency.erase(found->second);
        m_entries.erase(found);
    }
    // With the default lifetimes, a result stored at 100 s expires at 3700 s with corrections and
    // at 280 s without.
    const Duration lifetime = result.corrections.isEmpty() ? m_negativeTimeToLive : m_positiveTimeToLive;
    m_recency.push_front(Entry{key, result, now + lifetime});
    m_entries.emplace(key, m_recency.begin());
    while (qsizetype(m_entries.size()) > m_maximumEntryCount && !m_recency.empty()) {
        // The map entry is erased first, because the key is read from the list node that pop_back
        // destroys. With a maximum of 0 the loop removes the entry just inserted.
        m_entries.erase(m_recency.back().key);
        m_recency.pop_back();
        ++m_evictionCount;
    }
}

} // namespace dz
