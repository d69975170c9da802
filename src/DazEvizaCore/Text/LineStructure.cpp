#include "DazEvizaCore/Text/LineStructure.h"

#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Text/LineRange.h"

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

// The start of prefix + middle + suffix that decides the marker: the run of spaces and tabs at
// its start and a few units after it. A marker starts with neither a space nor a tab and is at
// most four units long before the one unit it must be followed by, so the match over this head
// is the match over the whole line, and a long line is never copied once per correction.
QString markerHead(QStringView prefix, QStringView middle, QStringView suffix) {
    const QStringView spans[] = {prefix, middle, suffix};
    qsizetype run = 0;
    for (QStringView span : spans) {
        const auto blank = std::find_if(span.begin(), span.end(),
                                        [](QChar unit) { return unit != u' ' && unit != u'\t'; });
        run += blank - span.begin();
        if (blank != span.end())
            break;
    }
    const qsizetype limit = run + 8;
    QString head;
    head.reserve(limit);
    for (QStringView span : spans) {
        head.append(span.left(limit - head.size()));
        if (head.size() >= limit)
            break;
    }
    return head;
}

std::optional<QString> markerOf(const QString &head) {
    const auto match = lineMarker().firstMatch(head);
    if (!match)
        return std::nullopt;
    return head.mid(static_cast<qsizetype>(match->location), static_cast<qsizetype>(match->length));
}

// `lineAt(location)` is the line (terminator included) holding the empty range at `location`.
template <typename LineAt>
bool preservesWith(QStringView original, QStringView replacement, UTF16Range range, QStringView text,
                   LineAt &&lineAt) {
    if (containsNewlineCharacter(original) || containsNewlineCharacter(replacement))
        return false;
    const std::int64_t count = text.size();
    const std::int64_t location = range.location;
    if (location < 0 || location > count)
        return false;
    const auto g = static_cast<qsizetype>(location);
    const UTF16Range startLine = lineAt(g);
    const QStringView prefix = text.mid(static_cast<qsizetype>(startLine.location),
                                        g - static_cast<qsizetype>(startLine.location));
    // A length below 1 (or one reaching past the text, from outside data) is cut at the text.
    const std::int64_t end = range.length < 1 ? location : location + std::min(range.length, count);
    const auto m = static_cast<qsizetype>(std::min(end, count));
    const UTF16Range endLine = lineAt(m);
    const QStringView suffix = text.mid(m, static_cast<qsizetype>(endLine.end()) - m);

    const auto markerBefore = markerOf(markerHead(prefix, original, suffix));
    const auto markerAfter = markerOf(markerHead(prefix, replacement, suffix));
    if (!markerBefore && !markerAfter)
        return true;
    return markerBefore && markerAfter && *markerBefore == *markerAfter;
}

} // namespace

bool LineStructure::preserves(const Correction &correction, QStringView text) {
    return preserves(correction.original, correction.replacement,
                     {correction.rangeUTF16.location, correction.rangeUTF16.length}, text);
}

bool LineStructure::preserves(QStringView original, QStringView replacement, UTF16Range range,
                              QStringView text) {
    return preservesWith(original, replacement, range, text,
                         [&](qsizetype location) { return lineRange(text, location); });
}

bool LineStructure::preserves(QStringView original, QStringView replacement, UTF16Range range,
                              QStringView text, const LineIndex &lines) {
    Q_ASSERT(lines.textSize() == text.size());
    return preservesWith(original, replacement, range, text,
                         [&](qsizetype location) { return lines.lineRange(location); });
}

} // namespace dz
