// The rules of opening the review card by itself: a field's findings are counted by the text
// they change (original, U+001F, replacement), and the card opens while the badge counts fixes,
// the card is closed and some finding occurs more often than the user has seen it.
//
//   auto findings = dz::AutoReviewPolicy::findings(corrections);
//   seen = dz::AutoReviewPolicy::pruned(seen, findings);     // forgotten once gone
//   if (dz::AutoReviewPolicy::shouldOpen(status, findings, seen, cardVisible)) ...
//
// Pure functions.
#pragma once

#include "Core/Overlays/OverlayBadgeStatus.h"
#include "DazEvizaCore/Generated/Correction.h"

#include <QHash>
#include <QList>
#include <QString>

namespace dz::AutoReviewPolicy {

using Findings = QHash<QString, int>;

[[nodiscard]] QString findingKey(const Correction &correction);
[[nodiscard]] Findings findings(const QList<Correction> &corrections);
[[nodiscard]] bool shouldOpen(const OverlayBadgeStatus &status, const Findings &findings, const Findings &seen,
                              bool isReviewVisible);
// Each seen count lowered to the count still found; keys left at 0 are dropped.
[[nodiscard]] Findings pruned(const Findings &seen, const Findings &to);
// Both maps, the larger count winning a key present in both.
[[nodiscard]] Findings merged(const Findings &a, const Findings &b);

} // namespace dz::AutoReviewPolicy
