/*
 * Keeps the ranges found for recent texts in a list ordered by last use, with an index from text
 * to list node, both guarded by one mutex.
 */
#include "DazEvizaCore/Text/RangeCache.h"

namespace dz {

RangeCache::RangeCache(qsizetype countLimit, qsizetype totalCostLimit)
    : m_countLimit(countLimit), m_totalCostLimit(totalCostLimit) {}

std::optional<QList<UTF16Range>> RangeCache::value(const QString &text) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_index.constFind(text);
    if (found == m_index.cend()) {
        return std::nullopt;
    }
    // Relinks the node at the front without copying it, so the iterator held in the index stays
    // valid.
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return m_entries.front().ranges;
}

void RangeCache::insert(const QString &text, QList<UTF16Range> ranges, qsizetype cost) {
    const std::lock_guard lock(m_mutex);
    // Two threads can miss on one text and both insert it; the earlier entry's cost must not count
    // twice.
    if (const auto found = m_index.constFind(text); found != m_index.cend()) {
        m_totalCost -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    // If admitted, a text over the whole cost limit would evict every other entry, then itself.
    if (cost > m_totalCostLimit || m_countLimit <= 0) {
        return;
    }
    m_entries.push_front(Entry{text, std::move(ranges), cost});
    m_index.insert(text, m_entries.begin());
    m_totalCost += cost;
    evictLocked();
}

qsizetype RangeCache::count() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<qsizetype>(m_entries.size());
}

qsizetype RangeCache::totalCost() const {
    const std::lock_guard lock(m_mutex);
    return m_totalCost;
}

void RangeCache::evictLocked() {
    while (!m_entries.empty()
           && (static_cast<qsizetype>(m_entries.size()) > m_countLimit || m_totalCost > m_totalCostLimit)) {
        // This refers into the last node, so pop_back() has to come last.
        const Entry &oldest = m_entries.back();
        m_totalCost -= oldest.cost;
        m_index.remove(oldest.text);
        m_entries.pop_back();
    }
}

} // namespace dz
