// The character rules the transcript is assembled with. A character is a user-perceived
// character (an ICU extended grapheme cluster, through GraphemeClusters); its letter, number,
// lowercase and white-space tests are the Unicode properties of its first scalar. Trimming
// removes whole characters made only of white space and line breaks (general category Z,
// U+000A...U+000D, U+0085), so it never cuts a character and never touches a tab; the line
// cleaning of the written transcript trims spaces and tabs (category Zs, U+0009) the same way.
//
//   const QString t = dz::transcript::trimmed(u" \n Hello \u2028"_s);   // "Hello"
//   if (dz::transcript::lastCharacter(text) == u".") ...
//
// Pure; any UTF-16 is accepted (a lone surrogate is a character of its own).
#pragma once

#include <QString>
#include <QStringView>

namespace dz::transcript {

// Category Z, U+000A...U+000D or U+0085.
[[nodiscard]] bool isTrimmedScalar(char32_t scalar);
// Category Zs or U+0009.
[[nodiscard]] bool isSpaceOrTab(char32_t scalar);
// U+000A...U+000D, U+0085, U+2028, U+2029.
[[nodiscard]] bool isLineBreak(char32_t scalar);

// The first and the last character (empty for an empty text).
[[nodiscard]] QStringView firstCharacter(QStringView text);
[[nodiscard]] QStringView lastCharacter(QStringView text);
// The character that ends where `end` begins (empty when `end` is 0).
[[nodiscard]] QStringView characterBefore(QStringView text, qsizetype end);

[[nodiscard]] bool isLetter(QStringView character);
// General category N.
[[nodiscard]] bool isNumber(QStringView character);
[[nodiscard]] bool isLowercase(QStringView character);
// The White_Space property.
[[nodiscard]] bool isWhiteSpace(QStringView character);

// Whole characters whose every scalar is in the trimmed set removed from both ends.
[[nodiscard]] QString trimmed(QStringView text);
// The same with spaces and tabs only.
[[nodiscard]] QString trimmedOfSpacesAndTabs(QStringView text);
// True when the text trims to nothing.
[[nodiscard]] bool isBlank(QStringView text);

// The NFC form, in time linear in the text (ICU's normalizer; a text already in NFC is
// returned as it is).
[[nodiscard]] QString nfc(const QString &text);
// Canonical equivalence (the NFC forms are equal unit by unit).
[[nodiscard]] bool equals(const QString &a, const QString &b);

} // namespace dz::transcript
