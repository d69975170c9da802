/*
 * Checks the whole set against the untouched text in ascending order, then writes the replacements
 * from last to first; both passes rely on the order from sortedByLocation().
 */
#include "DazEvizaCore/Editing/FieldEdit.h"

#include <algorithm>

namespace dz {

std::vector<FieldEdit> FieldEdit::sortedByLocation(std::vector<FieldEdit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const FieldEdit &a, const FieldEdit &b) {
        return a.range.location < b.range.location;
    });
    return edits;
}

std::optional<QString> FieldEdit::applying(const std::vector<FieldEdit> &edits, const QString &text)
{
    if (edits.empty())
        return text;
    const std::vector<FieldEdit> ordered = sortedByLocation(edits);
    std::int64_t cursor = 0;
    for (const FieldEdit &edit : ordered) {
        // Touching edits pass: after a range {4, 3} the cursor is 7, so a start at 7 fits and one
        // at 6 is refused.
        if (edit.range.location < cursor)
            return std::nullopt;
        if (edit.original.size() != edit.range.length)
            return std::nullopt;
        const std::optional<QString> found = substring(text, edit.range);
        if (!found || !isUTF16Equal(QStringView(*found), edit.original))
            return std::nullopt;
        cursor = edit.range.end();
    }
    QString result = text;
    // Working from the end keeps a length change from moving the ranges still to be written.
    for (auto edit = ordered.rbegin(); edit != ordered.rend(); ++edit) {
        std::optional<QString> next = replacingUTF16(result, edit->range, edit->replacement);
        if (!next)
            return std::nullopt;
        result = std::move(*next);
    }
    return result;
}

} // namespace dz
