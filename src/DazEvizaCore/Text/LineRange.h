// Lines of a text as focused fields count them: a line ends after "\n", "\r", "\r\n", U+0085,
// U+2028 or U+2029, and a "\r\n" pair is one terminator.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QStringView>

#include <vector>

namespace dz {

// True for the units that end a line (a "\r" followed by "\n" ends it only together with it).
[[nodiscard]] constexpr bool isLineTerminator(char16_t unit) {
    return unit == u'\n' || unit == u'\r' || unit == u'\u0085' || unit == u'\u2028'
        || unit == u'\u2029';
}

// True for the characters of the newline set: line feed, vertical tab, form feed, carriage
// return, U+0085, U+2028 and U+2029 (all in the BMP, so one unit each).
[[nodiscard]] constexpr bool isNewlineCharacter(char16_t unit) {
    return (unit >= u'\n' && unit <= u'\r') || unit == u'\u0085' || unit == u'\u2028'
        || unit == u'\u2029';
}

[[nodiscard]] bool containsNewlineCharacter(QStringView text);

// The whole line, terminator included, that holds the empty range at `location`
// (0 <= location <= text.size(), else the location is clamped into the text).
[[nodiscard]] UTF16Range lineRange(QStringView text, qsizetype location);

// The lines of one text, found in one pass, for callers that ask about many places of the same
// text: each answer is a binary search instead of a walk over the line, which matters when an
// answer's hundred corrections sit in one long paragraph. The index keeps no reference to the
// text; ask it only about the text it was built from.
//
//   const LineIndex lines(text);
//   const UTF16Range line = lines.lineRange(location);   // == lineRange(text, location)
class LineIndex {
public:
    explicit LineIndex(QStringView text);

    // Exactly lineRange(text, location) for the text the index was built from.
    [[nodiscard]] UTF16Range lineRange(qsizetype location) const;
    // The UTF-16 length of that text.
    [[nodiscard]] qsizetype textSize() const { return m_textSize; }

private:
    qsizetype m_textSize = 0;
    // 0, then the offset after every terminator ("\r\n" counted once), ascending.
    std::vector<qsizetype> m_lineStarts;
};

} // namespace dz
