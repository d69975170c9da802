// Walks the user-perceived characters of a text: ICU extended grapheme clusters (a surrogate
// pair, a letter with its combining marks, an emoji sequence with modifiers and joiners, a
// "\r\n" pair), the same boundaries the string helpers refuse to cut.
//
//   dz::GraphemeClusters clusters(text);
//   for (qsizetype at = 0; at < text.size(); at = clusters.following(at)) { ... }
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QStringView>

#include <memory>

#include <unicode/utext.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace dz {

// Holds its own iterator over the caller's buffer: the text must outlive the object.
class GraphemeClusters {
public:
    explicit GraphemeClusters(QStringView text);
    ~GraphemeClusters();
    GraphemeClusters(const GraphemeClusters &) = delete;
    GraphemeClusters &operator=(const GraphemeClusters &) = delete;

    // The first boundary after `offset`; the text's length when there is none.
    [[nodiscard]] qsizetype following(qsizetype offset);
    // The last boundary before `offset`; 0 when there is none.
    [[nodiscard]] qsizetype preceding(qsizetype offset);
    // The cluster that holds the unit at `index` (0 <= index < length).
    [[nodiscard]] UTF16Range clusterAt(qsizetype index);

    // Number of clusters in the text.
    [[nodiscard]] qsizetype count();

private:
    QStringView m_text;
    UText m_ut = UTEXT_INITIALIZER;
    std::unique_ptr<icu::BreakIterator> m_iterator;
};

} // namespace dz
