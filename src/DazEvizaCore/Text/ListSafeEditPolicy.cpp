/*
 * Decides whether an edit would disturb a list, using one regular expression both to find the
 * markers of a text and to test the edit's own strings. Both isSafeEdit overloads run the same
 * template and differ in how they find the edit's line. It refuses line breaks first, lets ranges
 * outside the text pass, then refuses contact with a marker and finally a new marker where the
 * line's content starts.
 */
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include "DazEvizaCore/Text/LineRange.h"

#include <unicode/uregex.h>

#include <algorithm>

namespace dz {

namespace {

// Multi-line: the anchor matches at the start of every line.
const SharedExpression &markerExpression() {
    // The trailing run of spaces or tabs is required, so "-5" and "3.14" are no markers while "-
    // 5" starts with one.
    static const SharedExpression expression(
        uR"re(^[\t ]*(?:[•◦▪▫‣⁃∙●○■□◆◇➢➤▸▹►–—*+\-]|[☐☑☒✓✔✗✘]|\[[ xX✓]\]|(?:\d{1,3}|[A-Za-z]|[ivx]{1,5}|[IVX]{1,5})[.)]|\d{1,3}(?=\t))[\t ]+)re",
        UREGEX_MULTILINE);
    return expression;
}

bool startsWithMarker(QStringView text) {
    const auto match = markerExpression().firstMatch(text);
    return match && match->location == 0;
}

// Ranges are half-open. With a marker at {0, 2}, an insertion at 0 or 1 touches it and one at 2
// does not.
bool touches(UTF16Range edit, UTF16Range marker) {
    if (edit.length > 0)
        return edit.location < marker.end() && marker.location < edit.end();
    return edit.location >= marker.location && edit.location < marker.end();
}

} // namespace

bool ListSafeEditPolicy::isLineBreak(char32_t scalar) {
    // Without the range test the cast would cut U+1000A down to U+000A and report a line break.
    return scalar <= 0xFFFF && isNewlineCharacter(static_cast<char16_t>(scalar));
}

bool ListSafeEditPolicy::containsLineBreak(QStringView text) {
    return containsNewlineCharacter(text);
}

std::vector<UTF16Range> ListSafeEditPolicy::listMarkerRanges(QStringView text) {
    return markerExpression().matches(text);
}

namespace {

template <typename LineAt>
bool isSafeEditWith(QStringView original, QStringView replacement, UTF16Range range, QStringView text,
                    const std::vector<UTF16Range> &markerRanges, LineAt &&lineAt) {
    if (ListSafeEditPolicy::containsLineBreak(original) || ListSafeEditPolicy::containsLineBreak(replacement))
        return false;
    const std::int64_t count = text.size();
    // Subtracting from `count` avoids the overflow that location + length could hit with a huge
    // length.
    if (range.location < 0 || range.length < 0 || range.location > count
        || range.length > count - range.location)
        return true;
    if (std::any_of(markerRanges.begin(), markerRanges.end(),
                    [&](UTF16Range marker) { return touches(range, marker); }))
        return false;
    // Marker ranges include the leading blanks, so a line's marker begins exactly at the line
    // start. For "- milk" the content start moves from 0 to 2.
    std::int64_t contentStart = lineAt(static_cast<qsizetype>(range.location)).location;
    for (const UTF16Range &marker : markerRanges) {
        if (marker.location == contentStart) {
            contentStart = marker.end();
            break;
        }
    }
    // Replacing "milk" in "- milk" by "1. milk" is refused. In "- 1. milk" the original "1. milk"
    // already looks like a marker, so changing it to "1. Milk" passes.
    if (range.location == contentStart && startsWithMarker(replacement)
        && !startsWithMarker(original))
        return false;
    return true;
}

} // namespace

bool ListSafeEditPolicy::isSafeEdit(QStringView original, QStringView replacement,
                                    UTF16Range range, QStringView text,
                                    const std::vector<UTF16Range> &markerRanges) {
    return isSafeEditWith(original, replacement, range, text, markerRanges,
                          [&](qsizetype location) { return lineRange(text, location); });
}

bool ListSafeEditPolicy::isSafeEdit(QStringView original, QStringView replacement,
                                    UTF16Range range, QStringView text,
                                    const std::vector<UTF16Range> &markerRanges, const LineIndex &lines) {
    Q_ASSERT(lines.textSize() == text.size());
    return isSafeEditWith(original, replacement, range, text, markerRanges,
                          [&](qsizetype location) { return lines.lineRange(location); });
}

} // namespace dz
