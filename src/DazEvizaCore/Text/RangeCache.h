// A small, thread-safe least-recently-used cache from a text to the ranges found in it,
// bounded by the number of texts and by the sum of their costs. The protected-text policy
// keeps its answers for the last texts seen here.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QHash>
#include <QList>
#include <QString>

#include <list>
#include <mutex>
#include <optional>

namespace dz {

class RangeCache {
public:
    RangeCache(qsizetype countLimit, qsizetype totalCostLimit);

    [[nodiscard]] std::optional<QList<UTF16Range>> value(const QString &text);
    // An entry whose cost alone exceeds the total limit is not kept.
    void insert(const QString &text, QList<UTF16Range> ranges, qsizetype cost);

    [[nodiscard]] qsizetype count() const;
    [[nodiscard]] qsizetype totalCost() const;

private:
    struct Entry {
        QString text;
        QList<UTF16Range> ranges;
        qsizetype cost = 0;
    };
    using Entries = std::list<Entry>;

    void evictLocked();

    const qsizetype m_countLimit;
    const qsizetype m_totalCostLimit;
    mutable std::mutex m_mutex;
    Entries m_entries; // most recently used first
    QHash<QString, Entries::iterator> m_index;
    qsizetype m_totalCost = 0;
};

} // namespace dz
