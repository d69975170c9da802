// Chooses the part of a field's text that one check carries: the whole text when it fits,
// the paragraphs edited since the last check in a long field, else a window around the caret
// trimmed to whole sentences. Runs on the main thread for every field session, so it compares
// UTF-16 units and asks ICU for sentence boundaries only near the two ends of the window.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QString>

#include <optional>

namespace dz {

struct TextSegment {
    QString text;
    qsizetype baseOffset = 0; // UTF-16 offset of `text` in the segmented text
    QString contextBefore;
    QString contextAfter;

    friend bool operator==(const TextSegment &, const TextSegment &) = default;
};

// The composition root configures 12000, 500 and 2000 (the defaults here).
struct TextSegmenter {
    qsizetype maximumUTF16Length = 12000;      // longest segment
    qsizetype contextUTF16Length = 500;        // context before a window segment
    qsizetype editedParagraphsMinimumUTF16Length = 2000; // a field must be longer for edited mode

    [[nodiscard]] TextSegment segment(const QString &text, const UTF16Range &selection,
                                      const std::optional<QString> &checkedText) const;
};

// The paragraphs that changed between two versions of a field's text.
struct EditedParagraphs {
    static constexpr qsizetype minimumFieldUTF16 = 2000;

    // Absent when the change holds nothing but white space.
    [[nodiscard]] static std::optional<UTF16Range> range(const QString &text, const QString &since,
                                                         qsizetype caret);
};

} // namespace dz
