// The small rule sets the field session coordinator consults while it follows the focused
// field: whether a text a dictation or an undo left may be checked, which dismissals and which
// corrections survive an edit, what kind of edit separates two texts, and how long to wait
// before the next check and why.
//
//   const auto next = dz::AnalysisSchedulingPolicy::decision(previous, current, interval);
//   scheduler.scheduleActiveTyping(next.delay, ticket, ...);   // logged as diagnosticName(next.trigger)
//   auto kept = dz::StableCorrectionRetentionPolicy::retain(old->mergedCorrections, oldText, newText, {0, 0});
//
// Contract: pure and thread-free; no state, no log, no input or output. Every position is a
// UTF-16 offset; every function returns its corrections in the order of its input. Texts are
// compared unit by unit unless a function says it uses canonical equivalence.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "Models/FieldModel.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace dz {

// A field text that is not to be checked: the text a dictation run left, or the one an undo
// restored. The coordinator drops it once its field shows another text.
struct FieldSnapshotAnalysisSuppression {
    FieldHandle field;
    QString snapshotHash; // lower-case hex SHA-256 of the field text

    enum class Action {
        suppress, // this field with this very text: start no check
        ignore,   // another field: keep the suppression for a later visit
        clear,    // this field with another text: the suppression has done its job
    };

    // "This field" is FieldHandle::matches; the hashes are compared as plain strings.
    [[nodiscard]] Action action(const FieldHandle &field, const QString &snapshotHash) const;

    friend bool operator==(const FieldSnapshotAnalysisSuppression &, const FieldSnapshotAnalysisSuppression &) = default;
};

// Why a check is scheduled.
enum class AnalysisTrigger { completedChunk, whitespace, fastTyping, slowTyping, content, configuration, retry };

// The name the scheduling logs under "trigger": "completed_chunk", "whitespace", "fast_typing",
// "slow_typing", "content", "configuration", "retry".
[[nodiscard]] QString diagnosticName(AnalysisTrigger trigger);

// Corrections the user dismissed, and how the dismissals follow the text.
namespace DismissedCorrectionPolicy {

// True when a dismissed correction has the same range and canonically equal original and
// replacement; ids, rules and the rest play no part.
[[nodiscard]] bool isDismissed(const Correction &correction, const QList<Correction> &dismissed);

// The dismissals that survive `edits` (ranges in the text before them, as a write reports
// them): one an edit overlaps is dropped, the others move by what the edits before them
// changed and take their new range identity. An insertion exactly at a dismissal's start moves
// it, one at its end leaves it in place.
[[nodiscard]] QList<Correction> rebase(const QList<Correction> &dismissed, const std::vector<FieldEdit> &edits);

// The dismissals whose original still stands, unit for unit, at their place in `text`, a
// window of the field starting at field offset `baseUTF16Offset`; kept unchanged.
[[nodiscard]] QList<Correction> inPlace(const QList<Correction> &dismissed, const QString &text,
                                        qint64 baseUTF16Offset);

} // namespace DismissedCorrectionPolicy

// Which corrections of the last reading of a field stay valid in the new one.
namespace StableCorrectionRetentionPolicy {

// The corrections of `oldText` carried into `newText` across the single edit between them:
// ones the edit touches are dropped, ones after it move (and take their new range identity),
// and every survivor must be non-empty, lie inside the new text, show its original there unit
// for unit and not overlap `excluding` (an empty range there excludes only what strictly
// contains it).
[[nodiscard]] QList<Correction> retain(const QList<Correction> &corrections, const QString &oldText,
                                       const QString &newText, CorrectionRange excluding);

} // namespace StableCorrectionRetentionPolicy

// What kind of edit separates two versions of a text (the single edit between them).
namespace TextEditTriggerPolicy {

// Exactly one white-space or line-break unit inserted, nothing removed, right after ".", "?",
// "!" or ";" (not at the start of the text).
[[nodiscard]] bool committedTerminalBoundary(const QString &from, const QString &to);

// The texts differ (canonical equivalence) and everything removed and inserted is white space,
// line breaks included.
[[nodiscard]] bool changedOnlyWhitespace(const QString &from, const QString &to);

} // namespace TextEditTriggerPolicy

// How long to wait before the next check.
namespace AnalysisSchedulingPolicy {

struct Decision {
    AnalysisTrigger trigger = AnalysisTrigger::content;
    Duration delay{};
    friend bool operator==(const Decision &, const Decision &) = default;
};

inline constexpr Duration completedChunkDelay = std::chrono::milliseconds(150);
inline constexpr Duration shortDelay = std::chrono::milliseconds(500);
inline constexpr Duration standardDelay = std::chrono::milliseconds(600);
// Both bounds are strict: an interval of exactly one of them is ordinary typing.
inline constexpr Duration fastTypingBelow = std::chrono::milliseconds(200);
inline constexpr Duration slowTypingAbove = std::chrono::milliseconds(1200);

// A sentence just completed waits 150 ms; a change of white space only, or slow typing, 500 ms;
// everything else 600 ms. `editInterval` is the monotonic span since the last activity; without
// a previous text the two edit rules are skipped.
[[nodiscard]] Decision decision(const std::optional<QString> &previousText, const QString &currentText,
                                std::optional<Duration> editInterval);

} // namespace AnalysisSchedulingPolicy

} // namespace dz
