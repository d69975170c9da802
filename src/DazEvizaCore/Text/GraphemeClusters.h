// Walks the user-perceived characters of a text: ICU extended grapheme clusters (a surrogate
// pair, a letter with its combining marks, an emoji sequence with modifiers and joiners, a
// "\r\n" pair), the same boundaries the string helpers refuse to cut. Every walk over
// characters in the code goes through this class, so all of them share one failure policy.
//
//   dz::GraphemeClusters clusters(text);
//   for (qsizetype at = 0; at < text.size(); at = clusters.following(at)) { ... }
//   const QString sample = text.left(clusters.prefixLength(200));   // the first 200 characters
//
// Failure policy: an ICU failure never stops the process and never loses text. When ICU cannot
// give a grapheme iterator (no memory, missing data) or cannot attach the text, the walk falls
// back to code points: every code point is one character, except that a surrogate pair and a
// "\r\n" pair are never split. Combining marks and emoji sequences may then be cut, which a
// caller that cuts text tolerates far better than a crash; texts too long for ICU's 32-bit
// indexes take the same fallback.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QStringView>

#include <memory>

#include <unicode/utext.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace dz {

// Holds an iterator over the caller's buffer: the text must outlive the object. Not copyable;
// use it on one thread.
class GraphemeClusters {
public:
    // `grapheme` walks ICU's clusters (or the fallback when ICU fails); `codePoints` takes the
    // fallback on purpose, so that its answers can be tested.
    enum class Walk { grapheme, codePoints };

    explicit GraphemeClusters(QStringView text, Walk walk = Walk::grapheme);
    ~GraphemeClusters();
    GraphemeClusters(const GraphemeClusters &) = delete;
    GraphemeClusters &operator=(const GraphemeClusters &) = delete;

    // The first boundary after `offset`; the text's length when there is none.
    [[nodiscard]] qsizetype following(qsizetype offset);
    // The last boundary before `offset`; 0 when there is none.
    [[nodiscard]] qsizetype preceding(qsizetype offset);
    // True when `offset` lies between two characters; 0 and the length are boundaries, an
    // offset outside 0...length is not.
    [[nodiscard]] bool isBoundary(qsizetype offset);
    // The cluster that holds the unit at `index` (0 <= index < length).
    [[nodiscard]] UTF16Range clusterAt(qsizetype index);
    // Length in units of the first `characters` characters; the whole length when the text has
    // fewer, 0 for a count of 0 or less.
    [[nodiscard]] qsizetype prefixLength(qsizetype characters);

    // Number of clusters in the text.
    [[nodiscard]] qsizetype count();

    // False when the walk runs on the code-point fallback (see the failure policy above).
    [[nodiscard]] bool usesICU() const { return m_iterator != nullptr; }

private:
    [[nodiscard]] bool fallbackIsBoundary(qsizetype offset) const;

    QStringView m_text;
    UText m_ut = UTEXT_INITIALIZER;
    icu::BreakIterator *m_iterator = nullptr;
    std::unique_ptr<icu::BreakIterator> m_owned; // a clone, when the thread's iterator is busy
    bool m_borrowed = false;
};

} // namespace dz
