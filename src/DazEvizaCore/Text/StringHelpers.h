// Small string helpers that every component cutting, comparing, hashing or rewriting text
// relies on. Every position is a UTF-16 offset into a QString (the form in which focused
// fields report their text and selection), and every range that cuts or replaces text must
// start and end on a composed-character boundary: an ICU extended grapheme cluster (a
// surrogate pair, a base letter with its combining marks, an emoji sequence, a "\r\n" pair).
//
//   auto part = dz::substring(text, {5, 3});                 // std::nullopt if the range is bad
//   auto changed = dz::replacingUTF16(text, {5, 3}, u"the");
//   static const dz::SharedExpression digits(u"\\d+");      // compiled once
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace dz {

// A UTF-16 range: location and length, both signed so that a bad range from outside data
// can be represented and refused rather than wrapped round.
struct UTF16Range {
    std::int64_t location = 0;
    std::int64_t length = 0;

    [[nodiscard]] std::int64_t end() const { return location + length; }
    friend bool operator==(const UTF16Range &, const UTF16Range &) = default;
};

// 64 lower-case hexadecimal digits of the SHA-256 digest of the text's UTF-8 bytes.
[[nodiscard]] QString sha256(QStringView text);

// How the text reaches UTF-8 on its way into the digest: the vector encoders where the
// processor has them, else Qt's encoder in chunks. Every one gives the same bytes; they are
// named apart for the benchmark and the tests.
enum class UTF8Encoder { fastest, avx512, avx2, qt };
// The digest above by that encoder; one the processor lacks falls back to Qt's.
[[nodiscard]] QString sha256(QStringView text, UTF8Encoder encoder);
[[nodiscard]] bool isUTF8EncoderAvailable(UTF8Encoder encoder);

// Code-unit equality, without Unicode normalisation: a precomposed letter and the same letter
// with a combining mark differ.
[[nodiscard]] bool isUTF16Equal(QStringView a, QStringView b);
// Both absent: true; exactly one absent: false; otherwise as above.
[[nodiscard]] bool isUTF16Equal(const std::optional<QString> &a, const std::optional<QString> &b);

// True when `offset` lies between two composed characters. The offsets 0 and text.size() are
// boundaries; an offset outside 0...size() is not.
[[nodiscard]] bool isGraphemeBoundary(QStringView text, qsizetype offset);

// True when the range lies inside the text (nothing negative, nothing past the end) and both of
// its ends are composed-character boundaries. An empty range needs only its location to be a
// boundary (so an empty range between "\r" and "\n", or inside a surrogate pair, is refused).
[[nodiscard]] bool isValidUTF16Range(QStringView text, UTF16Range range);

// The text in the range, or absent when the range is not valid (see isValidUTF16Range).
[[nodiscard]] std::optional<QString> substring(const QString &text, UTF16Range range);

// The text with the range replaced, or absent when the range is not valid.
[[nodiscard]] std::optional<QString> replacingUTF16(const QString &text, UTF16Range range,
                                                    QStringView replacement);

// Length of the longest prefix of at most `maximumUTF16` units that ends on a
// composed-character boundary (a character that straddles the budget is left out whole).
[[nodiscard]] qsizetype composedPrefixLength(QStringView text, qsizetype maximumUTF16);

// Start of the longest suffix of at most `maximumUTF16` units that starts on a
// composed-character boundary.
[[nodiscard]] qsizetype composedSuffixLocation(QStringView text, qsizetype maximumUTF16);

// A regular expression (ICU syntax) compiled once from a pattern that is a constant of the
// program. A pattern that does not compile is a defect of the build: the program stops at once.
// Immutable; one instance may be used from any thread.
class SharedExpression {
public:
    // ICU regex flags (URegexpFlag); the system's own expressions use none or UREGEX_MULTILINE.
    explicit SharedExpression(QStringView pattern, std::uint32_t flags = 0);

    [[nodiscard]] const icu::RegexPattern &value() const { return *m_pattern; }

    // The range of every match over the whole text, in the order the engine finds them.
    [[nodiscard]] std::vector<UTF16Range> matches(QStringView text) const;
    // The first match at or after `from`, if any.
    [[nodiscard]] std::optional<UTF16Range> firstMatch(QStringView text, qsizetype from = 0) const;

private:
    std::shared_ptr<const icu::RegexPattern> m_pattern;
};

} // namespace dz
