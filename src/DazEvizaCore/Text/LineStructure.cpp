#include "DazEvizaCore/Text/LineStructure.h"

#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Text/LineRange.h"

#include <QStringBuilder>

#include <algorithm>

namespace dz {

namespace {

// Anchored at the start of the tested string only (no multi-line mode): a dash, asterisk or
// bullet, one to three digits or one letter with "." or ")", or a bracketed check box, always
// followed by a space or tab.
const SharedExpression &lineMarker() {
    static const SharedExpression expression(uR"re(^[ \t]*(?:[-*•‣◦▪]|\d{1,3}[.)]|[A-Za-z][.)]|\[[ xX]\])(?=[ \t]))re");
    return expression;
}

std::optional<QStringView> markerOf(QStringView line) {
    const auto match = lineMarker().firstMatch(line);
    if (!match)
        return std::nullopt;
    return line.mid(static_cast<qsizetype>(match->location), static_cast<qsizetype>(match->length));
}

} // namespace

bool LineStructure::preserves(const Correction &correction, QStringView text) {
    return preserves(correction.original, correction.replacement,
                     {correction.rangeUTF16.location, correction.rangeUTF16.length}, text);
}

bool LineStructure::preserves(QStringView original, QStringView replacement, UTF16Range range,
                              QStringView text) {
    if (containsNewlineCharacter(original) || containsNewlineCharacter(replacement))
        return false;
    const std::int64_t count = text.size();
    const std::int64_t location = range.location;
    if (location < 0 || location > count)
        return false;
    const auto g = static_cast<qsizetype>(location);
    const UTF16Range startLine = lineRange(text, g);
    const QStringView prefix = text.mid(static_cast<qsizetype>(startLine.location),
                                        g - static_cast<qsizetype>(startLine.location));
    // A length below 1 (or one reaching past the text, from outside data) is cut at the text.
    const std::int64_t end = range.length < 1 ? location : location + std::min(range.length, count);
    const auto m = static_cast<qsizetype>(std::min(end, count));
    const UTF16Range endLine = lineRange(text, m);
    const QStringView suffix = text.mid(m, static_cast<qsizetype>(endLine.end()) - m);

    const QString before = prefix % original % suffix;
    const QString after = prefix % replacement % suffix;
    const auto markerBefore = markerOf(before);
    const auto markerAfter = markerOf(after);
    if (!markerBefore && !markerAfter)
        return true;
    return markerBefore && markerAfter && *markerBefore == *markerAfter;
}

} // namespace dz
