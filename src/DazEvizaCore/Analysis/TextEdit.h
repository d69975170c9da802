// The one replaced stretch between two versions of a text: everything between their longest
// common beginning and their longest common end, in UTF-16 units, widened so that no composed
// character is cut. The protection of user-edited text follows fixes and typing with it; the
// session coordinator classifies and describes field changes with it.
//
//   const dz::TextEdit edit = dz::TextEditDescriptor::between(u"abc"_s, u"abXc"_s);
//   // edit.oldRangeUTF16 == {2, 0}, edit.newRangeUTF16 == {2, 1}, edit.insertedText == "X"
//
// Contract: pure; never fails. Both ranges start at the same offset; equal texts give two empty
// ranges at the end of the text. The common beginning is taken first and greedily, so among
// equally short edits the one furthest towards the end is chosen ("aa" to "aaa" inserts at 2).
// Both ends fall on composed-character boundaries of both texts. Costs the length of the common
// beginning and end plus a few character look-ups at the two boundaries.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QString>

namespace dz {

struct TextEdit {
    UTF16Range oldRangeUTF16;
    UTF16Range newRangeUTF16;
    QString removedText;
    QString insertedText;

    friend bool operator==(const TextEdit &, const TextEdit &) = default;
};

namespace TextEditDescriptor {

[[nodiscard]] TextEdit between(const QString &oldText, const QString &newText);

} // namespace TextEditDescriptor

} // namespace dz
