// The character classes and word boundaries the analysis helpers decide with, from ICU and
// independent of the process locale: user-perceived characters (extended grapheme clusters)
// classified by their first scalar, case mapping with the root locale's full mappings, and
// words from the word break iterator (spaces and punctuation are not words).
//
//   if (dz::textchars::isWhiteSpace(u"\u00a0")) ...
//   dz::textchars::forEachWord(text, {10, 0}, [&](dz::UTF16Range word) { ... });
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QString>
#include <QStringView>

#include <functional>

namespace dz::textchars {

// The first Unicode scalar of a character (a lone surrogate is itself); 0 for an empty view.
[[nodiscard]] char32_t firstScalar(QStringView character);
// The character's first scalar has the White_Space property.
[[nodiscard]] bool isWhiteSpace(QStringView character);
// The character's first scalar has the Alphabetic property.
[[nodiscard]] bool isLetter(QStringView character);
// The character's first scalar is Alphabetic or a number (general category N).
[[nodiscard]] bool isLetterOrNumber(QStringView character);
// The scalars of general categories L, M and N, in order.
[[nodiscard]] QString alphanumericScalars(QStringView text);
// Full lower-case mapping of the root locale ("İ" becomes "i̇", never the Turkish form).
[[nodiscard]] QString lowercased(QStringView text);

// Calls `visit` with every word of `text` that starts at or before `range.end()` and ends at or
// after `range.location`, in text order; only the words around the range are looked at.
void forEachWord(QStringView text, UTF16Range range, const std::function<void(UTF16Range)> &visit);

} // namespace dz::textchars
