// Rules that keep edits in another application's field from breaking the user's lists: no
// line breaks in an edit, no edit touching a list marker, and no edit that turns the first word
// of a line into a marker. The field session, the field writer and the practice check use it.
#pragma once

#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <vector>

namespace dz {

struct ListSafeEditPolicy {
    // U+000A, U+000D, U+000B, U+000C, U+0085, U+2028, U+2029.
    [[nodiscard]] static bool isLineBreak(char32_t scalar);
    [[nodiscard]] static bool containsLineBreak(QStringView text);

    // The ranges of every list marker in the text (bullets, dashes, check boxes, numbers,
    // letters and Roman numerals with "." or ")", numbers before a tab, each with the run of
    // tabs and spaces after it), in text order.
    [[nodiscard]] static std::vector<UTF16Range> listMarkerRanges(QStringView text);

    // Whether replacing `original` at `range` of `text` by `replacement` keeps the list structure.
    // `markerRanges` are listMarkerRanges(text). A range outside the text is not checked further
    // and counts as safe: whoever applies the edit refuses such a range.
    [[nodiscard]] static bool isSafeEdit(QStringView original, QStringView replacement,
                                         UTF16Range range, QStringView text,
                                         const std::vector<UTF16Range> &markerRanges);
    // The same answer, the line found in an index of `text` built once for many edits.
    [[nodiscard]] static bool isSafeEdit(QStringView original, QStringView replacement,
                                         UTF16Range range, QStringView text,
                                         const std::vector<UTF16Range> &markerRanges, const LineIndex &lines);
};

} // namespace dz
