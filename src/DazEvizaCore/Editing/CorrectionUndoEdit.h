// The undo record of one applied fix or rewrite and the inverse edits that restore the text
// before it. The coordinator records one after every applied fix; undo writes its inverses back
// through the field writer.
//
//   const dz::FieldEdit fix{{4, 3}, u"teh"_s, u"the"_s};
//   auto undo = dz::CorrectionUndoEdit::inversesOf({fix}, u"Buy teh milk"_s, u"Buy the milk"_s);
//   // undo == {{{4, 3}, "the", "teh"}}
//
// Contract: pure; inversesOf answers nothing unless the edits turn `before` into `after` exactly
// and its answer turns `after` back into `before` exactly (unit by unit, never normalised).
#pragma once

#include "DazEvizaCore/Editing/FieldEdit.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace dz {

// The undo record of one applied fix or rewrite; kept in memory by the coordinator.
struct CorrectionUndoEdit {
    // sha256 of the field text right after the fix: what an undo expects to find.
    QString expectedHash;
    // sha256 of the field text before the fix: what the undo must give back.
    QString restoredHash;
    // When the record lapses.
    QDateTime expiresAt;
    // Edits in the coordinates of the fixed text, ascending by location, that restore the text
    // before the fix.
    std::vector<FieldEdit> inverses;

    friend bool operator==(const CorrectionUndoEdit &, const CorrectionUndoEdit &) = default;

    // The inverse edits of `edits`, ascending by location, or nothing when the list is empty,
    // when applying the edits to `before` does not give exactly `after`, or when the inverses
    // applied to `after` do not give exactly `before` back.
    // (Named with its label: a member cannot share the name of the field above.)
    [[nodiscard]] static std::optional<std::vector<FieldEdit>>
    inversesOf(const std::vector<FieldEdit> &edits, const QString &before, const QString &after);
};

} // namespace dz
