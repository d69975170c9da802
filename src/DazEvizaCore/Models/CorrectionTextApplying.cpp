#include "DazEvizaCore/Models/CorrectionTextApplying.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace dz {

std::optional<QString> CorrectionTextApplying::replacingAll(const QString &text,
                                                            std::span<const TextEdit> edits) {
    if (edits.empty())
        return text;
    std::vector<const TextEdit *> sorted;
    sorted.reserve(edits.size());
    for (const TextEdit &edit : edits)
        sorted.push_back(&edit);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextEdit *a, const TextEdit *b) {
        return a->range.location < b->range.location;
    });

    const QStringView source(text);
    std::int64_t previousEnd = 0;
    std::int64_t growth = 0;
    bool first = true;
    for (const TextEdit *edit : sorted) {
        const UTF16Range range = edit->range;
        // Bounds and both ends on composed-character boundaries.
        if (!isValidUTF16Range(source, range))
            return std::nullopt;
        if (!first && range.location < previousEnd)
            return std::nullopt;
        const QStringView found = source.mid(static_cast<qsizetype>(range.location),
                                             static_cast<qsizetype>(range.length));
        if (!isUTF16Equal(found, edit->original))
            return std::nullopt;
        previousEnd = range.end();
        growth += edit->replacement.size() - range.length;
        first = false;
    }

    QString result;
    result.reserve(static_cast<qsizetype>(std::max<std::int64_t>(0, text.size() + growth)));
    qsizetype copied = 0;
    for (const TextEdit *edit : sorted) {
        const auto location = static_cast<qsizetype>(edit->range.location);
        result.append(source.mid(copied, location - copied));
        result.append(edit->replacement);
        copied = static_cast<qsizetype>(edit->range.end());
    }
    result.append(source.mid(copied));
    return result;
}

} // namespace dz
