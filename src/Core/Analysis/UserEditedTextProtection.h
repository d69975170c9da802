// Keeps the assistant from arguing with the user. When a fix is applied in a field, the
// stretches it changed are remembered (widened to whole words); when the user later edits one
// of them again, it becomes user-edited, and corrections touching it are withheld from then on.
//
//   protection.recordAppliedEdit(field, before, after);    // after every applied fix
//   protection.observe(field, text);                        // on every poll of the whole text
//   if (protection.permits({location, length}, field)) show(correction);
//   badge = protection.hasProtectedEdits(field) ? userEdited : ...;
//
// Contract: a value owned by the session coordinator, main thread only. All ranges are UTF-16
// ranges in the field's whole text. A field is watched from its first applied fix until its
// text becomes blank or it is the oldest of 16 watched fields when another one needs an entry.
// A stretch never goes back from user-edited. Every poll looks only at the words around the
// changed region.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"
#include "Models/FieldModel.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace dz {

class UserEditedTextProtection {
public:
    static constexpr std::size_t maximumEntryCount = 16;

    struct TrackedEdit {
        UTF16Range range;
        bool userEdited = false;
        friend bool operator==(const TrackedEdit &, const TrackedEdit &) = default;
    };

    void recordAppliedEdit(const FieldHandle &field, const QString &before, const QString &after);
    void observe(const FieldHandle &field, const QString &text);
    [[nodiscard]] bool permits(UTF16Range range, const FieldHandle &field) const;
    [[nodiscard]] bool hasProtectedEdits(const FieldHandle &field) const;

    // What is tracked for a field, for the coordinator's diagnostics: its text as last seen
    // and the stretches in it; absent for a field that is not watched.
    struct Tracked {
        QString text;
        std::vector<TrackedEdit> edits;
    };
    [[nodiscard]] std::optional<Tracked> tracked(const FieldHandle &field) const;

private:
    struct Entry {
        FieldHandle field;
        QString text;
        std::vector<TrackedEdit> edits;
    };

    [[nodiscard]] std::optional<std::size_t> indexOf(const FieldHandle &field) const;
    void update(std::size_t index, const QString &text, bool userEdit);
    [[nodiscard]] static UTF16Range wordRange(UTF16Range around, const QString &text, bool includesWordBoundary);

    std::vector<Entry> m_entries; // oldest first
};

} // namespace dz
