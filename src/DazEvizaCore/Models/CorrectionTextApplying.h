// Applies a set of corrections, each with a UTF-16 range relative to one text, in one step, or
// refuses the whole set: either every original is found exactly at its range, on
// composed-character boundaries, with no two ranges colliding, or the result is absent and the
// caller keeps its text as it was.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace dz {

struct Correction;

// What applying needs of a correction: where, what is expected there, and what goes there.
struct TextEdit {
    UTF16Range range;
    QStringView original;
    QStringView replacement;
};

struct CorrectionTextApplying {
    // All locations refer to `text` as given, whatever the replacements before them do.
    // Corrections are applied in the order of their locations (ties keep the given order);
    // touching ranges and insertions (length 0, empty original) are allowed.
    [[nodiscard]] static std::optional<QString> replacingAll(const QString &text,
                                                             std::span<const TextEdit> edits);
    // Whether replacingAll() would succeed, without building the text.
    [[nodiscard]] static bool canApply(QStringView text, std::span<const TextEdit> edits);
    // Reads only each correction's rangeUTF16, original and replacement.
    [[nodiscard]] static std::optional<QString> replacingAll(const QString &text,
                                                             const QList<Correction> &corrections);
};

} // namespace dz
