// The loose comparison of field texts. Hosts hand back a written text with a no-break space
// for a space or with a final line break added; the read-back after a write, a setter's late
// text and a check's live text accept those, and nothing else does.
//
//   dz::FieldTextEquivalence::matches(u"ok\n"_s, u"ok"_s);       // true
//   dz::FieldTextEquivalence::matches(u"ok "_s, u"ok"_s);        // false
//
// Contract: pure; comparisons are unit by unit, never under Unicode normalisation.
#pragma once

#include <QString>

namespace dz {

// The loose comparison of field texts: used only where a host may hand back a text that differs
// from what was written in ways the user cannot see (a no-break space for a space, a final line
// break). Every other comparison of field texts is exact.
namespace FieldTextEquivalence {

// Every U+00A0 read as U+0020, then every line-break scalar at the end (U+000A, U+000D, U+000B,
// U+000C, U+0085, U+2028, U+2029) removed. Nothing else is folded: trailing spaces and tabs,
// leading and inner line breaks, case, normalisation form and invisible characters stay.
[[nodiscard]] QString normalized(const QString &text);

// Equal unit by unit, or, failing that, equal once both are normalized.
[[nodiscard]] bool matches(const QString &a, const QString &b);

} // namespace FieldTextEquivalence

} // namespace dz
