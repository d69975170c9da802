/*
 * Sorts twice: first by priority, so that a greedy pass can accept each candidate that clashes
 * with none accepted so far, then by location for the reader of the list. Both sorts are stable,
 * which keeps ties in a predictable order.
 */
#include "DazEvizaCore/Analysis/CorrectionMerger.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include <algorithm>

namespace dz {

QList<Correction> CorrectionMerger::merge(const QList<Correction> &local, const QList<Correction> &ai) {
    QList<Correction> candidates;
    candidates.reserve(local.size() + ai.size());
    candidates.append(local);
    candidates.append(ai);

    std::stable_sort(candidates.begin(), candidates.end(), [](const Correction &a, const Correction &b) {
        if (a.source != b.source) {
            return a.source == CorrectionSource::local;
        }
        if (a.confidence != b.confidence) {
            return a.confidence > b.confidence;
        }
        if (a.rangeUTF16.length != b.rangeUTF16.length) {
            return a.rangeUTF16.length < b.rangeUTF16.length;
        }
        return a.rangeUTF16.location < b.rangeUTF16.location;
    });

    QList<Correction> accepted;
    // A dropped candidate blocks nothing, as only accepted ones are compared. A local correction
    // over {0, 5} with confidence 0.2 removes a service one over {3, 2} with 0.9, because source
    // outranks confidence.
    for (const Correction &candidate : candidates) {
        const bool clashes = std::any_of(accepted.cbegin(), accepted.cend(), [&](const Correction &kept) {
            return overlaps(candidate.rangeUTF16, kept.rangeUTF16);
        });
        if (!clashes) {
            accepted.append(candidate);
        }
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const Correction &a, const Correction &b) {
        return a.rangeUTF16.location < b.rangeUTF16.location;
    });
    return accepted;
}

} // namespace dz
