// Turns candidate corrections from the client and from the correction service into one list in
// which no two overlap, so every underline and every card stands for its own stretch of text.
//
//   const QList<dz::Correction> shown = dz::CorrectionMerger::merge({}, session.aiCorrections);
//
// Contract: pure. Priority: local before service, then higher confidence, then the shorter
// range, then the smaller location; equal candidates keep their input order. A candidate is kept
// when it overlaps none kept before it (ranges that only touch do not overlap; an empty range
// overlaps only a range it lies strictly inside). The result is sorted by location, equal
// locations in priority order. Corrections are copied whole. Quadratic in the number of
// candidates, which answers bound at 100.
#pragma once

#include "DazEvizaCore/Generated/Correction.h"

#include <QList>

namespace dz::CorrectionMerger {

[[nodiscard]] QList<Correction> merge(const QList<Correction> &local, const QList<Correction> &ai);

} // namespace dz::CorrectionMerger
