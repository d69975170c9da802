// One replacement in another application's field text, and applying a set of them at once or
// not at all. The field writer predicts a fix's result and refuses edits that do not fit with
// it; the coordinator builds the text of a fix it could not write with it.
//
//   const dz::FieldEdit fix{{4, 3}, u"teh"_s, u"the"_s};
//   auto after = dz::FieldEdit::applying({fix}, u"Buy teh milk"_s);   // "Buy the milk"
//
// Contract: pure and thread-free. Every position is a UTF-16 offset into the whole text and must
// fall on a composed-character boundary (StringHelpers.h). applying answers nothing when any
// edit does not fit (all or nothing); originals are compared unit by unit, never normalised.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QString>

#include <optional>
#include <vector>

namespace dz {

struct FieldEdit {
    // The span of the text that is replaced.
    UTF16Range range;
    // The text that must stand at `range` for the edit to apply; its UTF-16 length must equal
    // range.length.
    QString original;
    // The text written in its place (empty for a deletion).
    QString replacement;

    // An insertion: an empty range and an empty original.
    [[nodiscard]] bool isInsertion() const { return range.length == 0 && original.isEmpty(); }

    // Compares the texts unit by unit (QString's operator== does not normalise).
    friend bool operator==(const FieldEdit &, const FieldEdit &) = default;

    // The text with every edit applied, or nothing when an edit starts inside the one before it
    // (in ascending order of location; edits at one location keep their listed order, so an
    // insertion listed first lands in front of a replacement starting there), when an original's
    // length differs from its range's, when a range leaves the text or cuts a composed
    // character, or when the text at a range is not its original. Replacements run from the
    // highest location down, each checked on the text as it then stands, so a replacement that
    // begins with a combining mark and swallows the end of the previous range refuses the lot.
    // An empty list gives the text back unchanged.
    [[nodiscard]] static std::optional<QString> applying(const std::vector<FieldEdit> &edits,
                                                         const QString &text);

    // The edits ordered by ascending location; equal locations keep their order.
    [[nodiscard]] static std::vector<FieldEdit> sortedByLocation(std::vector<FieldEdit> edits);
};

} // namespace dz
