#include "DazEvizaCore/Text/LineRange.h"

#include <algorithm>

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

} // namespace dz
