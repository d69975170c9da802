/*
 * Replaces several ranges of a text in one pass, or refuses them all. Checking and building both
 * rest on applicationOrder, which sorts the edits and tests each against the text, so canApply and
 * replacingAll cannot disagree about a set. The result is assembled from slices of the untouched
 * source, which is why locations need no shifting after earlier replacements. The overload for
 * corrections turns them into edits and takes the same path.
 */
#include "DazEvizaCore/Models/CorrectionTextApplying.h"

#include "DazEvizaCore/Generated/Correction.h"

#include <algorithm>
#include <vector>

namespace dz {

namespace {

// The edits in the order they apply (by location; ties keep the given order), or nothing when
// one of them cannot apply: a range outside the text or off a composed-character boundary, a
// range that starts before the previous one ends, or an original not found exactly.
std::optional<std::vector<const TextEdit *>> applicationOrder(QStringView text,
                                                               std::span<const TextEdit> edits) {
    // Points at the caller's edits, which must outlive the returned list.
    std::vector<const TextEdit *> sorted;
    sorted.reserve(edits.size());
    for (const TextEdit &edit : edits)
        sorted.push_back(&edit);
    // Stability decides the outcome at equal locations. Insertions "a" then "b" at 5 give "ab". An
    // insertion at 5 given before a replacement of 5 to 7 applies, but given after it starts
    // before the previous end and the set is refused.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextEdit *a, const TextEdit *b) {
        return a->range.location < b->range.location;
    });
    std::int64_t previousEnd = 0;
    bool first = true;
    for (const TextEdit *edit : sorted) {
        const UTF16Range range = edit->range;
        // Comes before the slice below, since mid() would quietly clamp a range that reaches past
        // the text.
        if (!isValidUTF16Range(text, range))
            return std::nullopt;
        if (!first && range.location < previousEnd)
            return std::nullopt;
        const QStringView found = text.mid(static_cast<qsizetype>(range.location),
                                           static_cast<qsizetype>(range.length));
        if (!isUTF16Equal(found, edit->original))
            return std::nullopt;
        previousEnd = range.end();
        first = false;
    }
    return sorted;
}

} // namespace

bool CorrectionTextApplying::canApply(QStringView text, std::span<const TextEdit> edits) {
    return applicationOrder(text, edits).has_value();
}

std::optional<QString> CorrectionTextApplying::replacingAll(const QString &text,
                                                            std::span<const TextEdit> edits) {
    if (edits.empty())
        return text;
    const QStringView source(text);
    const auto order = applicationOrder(source, edits);
    if (!order)
        return std::nullopt;
    const std::vector<const TextEdit *> &sorted = *order;
    // Sizes the buffer once: replacing 3 units by 5 in a text of 10 gives a growth of 2 and a
    // reserve of 12.
    std::int64_t growth = 0;
    for (const TextEdit *edit : sorted)
        growth += edit->replacement.size() - edit->range.length;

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

namespace dz {

std::optional<QString> CorrectionTextApplying::replacingAll(const QString &text,
                                                            const QList<Correction> &corrections) {
    // The edits view the corrections' own strings, which last through this call. Ranges are used
    // as given, so they must already be relative to `text`, with no segment base included.
    std::vector<TextEdit> edits;
    edits.reserve(static_cast<size_t>(corrections.size()));
    for (const Correction &correction : corrections)
        edits.push_back({{correction.rangeUTF16.location, correction.rangeUTF16.length},
                         correction.original, correction.replacement});
    return replacingAll(text, edits);
}

} // namespace dz
