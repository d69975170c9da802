/*
 * Builds the edits that undo a fix by swapping each edit's original and replacement and moving its
 * location by the length changes of the edits before it.
 */
#include "DazEvizaCore/Editing/CorrectionUndoEdit.h"

namespace dz {

std::optional<std::vector<FieldEdit>> CorrectionUndoEdit::inversesOf(const std::vector<FieldEdit> &edits,
                                                                   const QString &before,
                                                                   const QString &after)
{
    if (edits.empty())
        return std::nullopt;
    const std::optional<QString> applied = FieldEdit::applying(edits, before);
    if (!applied || !isUTF16Equal(QStringView(*applied), after))
        return std::nullopt;

    std::vector<FieldEdit> result;
    result.reserve(edits.size());
    std::int64_t shift = 0;
    for (const FieldEdit &edit : FieldEdit::sortedByLocation(edits)) {
        const auto grown = static_cast<std::int64_t>(edit.replacement.size());
        result.push_back(FieldEdit{{edit.range.location + shift, grown}, edit.replacement, edit.original});
        // Counts only edits further left, hence the sorted walk. If 2 units at 0 become 5, shift
        // is 3 and an edit at 10 gets its inverse at 13.
        shift += grown - edit.range.length;
    }

    const std::optional<QString> restored = FieldEdit::applying(result, after);
    if (!restored || !isUTF16Equal(QStringView(*restored), before))
        return std::nullopt;
    return result;
}

} // namespace dz
