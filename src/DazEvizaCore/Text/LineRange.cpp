#include "DazEvizaCore/Text/LineRange.h"

#include <algorithm>
#include <iterator>

namespace dz {

bool containsNewlineCharacter(QStringView text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar unit) { return isNewlineCharacter(unit.unicode()); });
}

UTF16Range lineRange(QStringView text, qsizetype location) {
    const qsizetype count = text.size();
    location = std::clamp<qsizetype>(location, 0, count);
    qsizetype start = location;
    // Between "\r" and "\n" the location belongs to the line that pair ends.
    if (start > 0 && start < count && text[start - 1] == u'\r' && text[start] == u'\n')
        --start;
    while (start > 0 && !isLineTerminator(text[start - 1].unicode()))
        --start;
    qsizetype end = location;
    while (end < count && !isLineTerminator(text[end].unicode()))
        ++end;
    if (end < count) {
        if (text[end] == u'\r' && end + 1 < count && text[end + 1] == u'\n')
            end += 2;
        else
            end += 1;
    }
    return {start, end - start};
}

LineIndex::LineIndex(QStringView text) : m_textSize(text.size()) {
    m_lineStarts.push_back(0);
    for (qsizetype at = 0; at < m_textSize; ++at) {
        if (!isLineTerminator(text[at].unicode()))
            continue;
        // The place between "\r" and "\n" starts no line: the pair ends one.
        if (text[at] == u'\r' && at + 1 < m_textSize && text[at + 1] == u'\n')
            ++at;
        m_lineStarts.push_back(at + 1);
    }
}

UTF16Range LineIndex::lineRange(qsizetype location) const {
    location = std::clamp<qsizetype>(location, 0, m_textSize);
    // The last line start at or before the location; between "\r" and "\n" that is the start
    // of the line the pair ends, since the place between them is no line start.
    const auto next = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), location);
    const qsizetype start = *std::prev(next);
    const qsizetype end = next == m_lineStarts.end() ? m_textSize : *next;
    return {start, end - start};
}

} // namespace dz
