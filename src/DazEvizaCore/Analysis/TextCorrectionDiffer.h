// Derives corrections from a text and its corrected form: the changed stretches at the level of
// user-perceived characters, stretches close together joined, each turned into a `Correction`
// with a UTF-16 range, a category (punctuation, grammar or spelling) and a rule id derived from
// the change itself. The protection of user-edited text finds the stretches an applied fix
// changed with it; the coordinator describes applied changes with it.
//
//   const auto corrections = dz::TextCorrectionDiffer::corrections(u"teh"_s, u"the"_s, 0);
//   // one correction at {1, 2}: "eh" -> "he", spelling, "PL_AI_DIFF_8C7CB04C7CE4CF35"
//
// Contract: pure; runs on the main thread over a whole field, so its memory is linear in the
// texts. Characters are extended grapheme clusters compared by canonical equivalence. The
// corrections are in text order, never overlap, lie on character boundaries of the original,
// carry the original's text in their range, and applied together turn the original into a text
// canonically equal to the corrected one. A change so large that the search would exceed its
// work budget is reported as one stretch from the point the budget ran out.
#pragma once

#include "DazEvizaCore/Generated/Correction.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace dz::TextCorrectionDiffer {

[[nodiscard]] QList<Correction> corrections(const QString &original, const QString &corrected,
                                            qint64 segmentBaseUTF16Offset);

// The work budget of the edit-script search, in diagonal steps: beyond it the rest of the
// changed middle becomes one stretch. Two million steps are roughly 15 ms; with splitting and
// comparing the texts, an 8,000-unit rewrite of unrelated wording in a 100,000-unit field stays
// near 30 ms on the main thread and comes back as one stretch over the rewritten part. A
// rewrite of about 2,000 units of similar wording still gets its full detail.
inline constexpr std::int64_t searchStepBudget = 2'000'000;

// The same search with another budget, for the tests and the benchmark that weigh budgets.
[[nodiscard]] QList<Correction> corrections(const QString &original, const QString &corrected,
                                            qint64 segmentBaseUTF16Offset, std::int64_t stepBudget);

} // namespace dz::TextCorrectionDiffer
