// Keeps corrections away from list structure: a correction may change the text after a line's
// leading list marker, but may not create, remove or alter the marker, and may not hold a line
// break on either side. The response validation applies this to every correction.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

namespace dz {

class LineIndex;
struct Correction;

struct LineStructure {
    // The correction's range is relative to `text`.
    [[nodiscard]] static bool preserves(const Correction &correction, QStringView text);
    // `range` is relative to `text`; `original` is what the correction replaces there.
    [[nodiscard]] static bool preserves(QStringView original, QStringView replacement,
                                        UTF16Range range, QStringView text);
    // The same answer, with the lines looked up in `lines`, built from `text`: for many
    // corrections of one text, where walking each correction's line again would cost a pass
    // over a long paragraph per correction.
    [[nodiscard]] static bool preserves(QStringView original, QStringView replacement,
                                        UTF16Range range, QStringView text, const LineIndex &lines);
};

} // namespace dz
