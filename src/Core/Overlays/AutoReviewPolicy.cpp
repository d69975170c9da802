/*
 * Treats findings as counts per key, so a repeated typo is told from one already seen. A caller
 * prunes its seen counts against the current findings before asking shouldOpen().
 */
#include "Core/Overlays/AutoReviewPolicy.h"

#include <algorithm>

namespace dz {

QString AutoReviewPolicy::findingKey(const Correction &correction) {
    // The separator keeps "ab" to "c" apart from "a" to "bc".
    return correction.original + QChar(0x1F) + correction.replacement;
}

AutoReviewPolicy::Findings AutoReviewPolicy::findings(const QList<Correction> &corrections) {
    Findings result;
    for (const Correction &correction : corrections) {
        ++result[findingKey(correction)];
    }
    return result;
}

bool AutoReviewPolicy::shouldOpen(const OverlayBadgeStatus &status, const Findings &findings, const Findings &seen,
                                  bool isReviewVisible) {
    if (status.kind != OverlayBadgeStatus::Kind::fixes || status.count <= 0 || isReviewVisible) {
        return false;
    }
    // Compared key by key, not by total: one seen and two found opens the card, one and one does
    // not.
    for (auto it = findings.cbegin(); it != findings.cend(); ++it) {
        if (it.value() > seen.value(it.key(), 0)) {
            return true;
        }
    }
    return false;
}

AutoReviewPolicy::Findings AutoReviewPolicy::pruned(const Findings &seen, const Findings &to) {
    Findings result;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        // Three seen and one found leaves one, so a second occurrence later counts as new.
        const int count = std::min(it.value(), to.value(it.key(), 0));
        if (count > 0) {
            result.insert(it.key(), count);
        }
    }
    return result;
}

AutoReviewPolicy::Findings AutoReviewPolicy::merged(const Findings &a, const Findings &b) {
    Findings result = a;
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        // A key missing from the result starts at 0. Counts of 2 and 3 give 3, not 5.
        int &count = result[it.key()];
        count = std::max(count, it.value());
    }
    return result;
}

} // namespace dz
