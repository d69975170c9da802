/*
 * Compares texts, ranges and edits in UTF-16 units to settle which corrections outlive a change of
 * text and how soon the next check is due. Ranges are half-open throughout, so an edit that merely
 * meets a correction at either end does not touch it. The trigger policy reduces two texts to the
 * one edit between them; the scheduling policy turns its answer, or else the typing interval, into
 * a trigger and a delay. No function keeps state between calls: the caller holds the lists and
 * texts and passes them in again.
 */
#include "Core/Session/SessionPolicies.h"

#include "DazEvizaCore/Analysis/TextCharacters.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// Ranges may come from the service's answers: their ends are computed wide enough that no
// location or length can overflow.
using Wide = __int128;

// The exclusive end. The cast sits on the operand, so the addition itself runs in 128 bits;
// casting the finished sum would come too late.
Wide endOf(const CorrectionRange &range) { return Wide(range.location) + range.length; }

// The platform's white-space-and-newline set: general category Zs, U+0009 to U+000D, U+0085,
// U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t scalar) {
    // Controls and the line and paragraph separators are not in category Zs, so they have to be
    // listed; a no-break space (U+00A0) is in it and counts.
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029 ||
           u_charType(UChar32(scalar)) == U_SPACE_SEPARATOR;
}

bool isSentenceEnd(QChar unit) {
    return unit == u'.' || unit == u'?' || unit == u'!' || unit == u';';
}

// Every user-perceived character of the text has a White_Space first scalar (line breaks too).
bool consistsOfWhiteSpace(const QString &text) {
    // An empty text passes. changedOnlyWhitespace relies on that, because a pure insertion has
    // nothing removed and a pure deletion nothing inserted.
    GraphemeClusters clusters(text);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype next = clusters.following(at);
        if (!textchars::isWhiteSpace(QStringView(text).sliced(at, next - at))) {
            return false;
        }
        at = next;
    }
    return true;
}

// The retention rules 2 to 4: a non-empty range inside the text that still shows the
// correction's original, unit for unit.
bool standsIn(const Correction &correction, const QString &text) {
    const CorrectionRange &range = correction.rangeUTF16;
    // This has to come before the slice, which requires a range inside the text: location 8 with
    // length 3 ends at 11 and is refused in a text of 10 units.
    if (range.location < 0 || range.length < 1 || endOf(range) > Wide(text.size())) {
        return false;
    }
    return isUTF16Equal(QStringView(text).sliced(range.location, range.length), correction.original);
}

QList<Correction> validated(const QList<Correction> &corrections, const QString &text, const CorrectionRange &excluding) {
    QList<Correction> kept;
    for (const Correction &correction : corrections) {
        if (!overlaps(correction.rangeUTF16, excluding) && standsIn(correction, text)) {
            kept.append(correction);
        }
    }
    return kept;
}

} // namespace

FieldSnapshotAnalysisSuppression::Action FieldSnapshotAnalysisSuppression::action(const FieldHandle &other,
                                                                                  const QString &hash) const {
    // The field is tested before the hash: a different hash in another field must not give
    // `clear`, or the suppression would be lost for its own field.
    if (!field.matches(other)) {
        return Action::ignore;
    }
    return snapshotHash == hash ? Action::suppress : Action::clear;
}

QString diagnosticName(AnalysisTrigger trigger) {
    switch (trigger) {
    case AnalysisTrigger::completedChunk:
        return u"completed_chunk"_s;
    case AnalysisTrigger::whitespace:
        return u"whitespace"_s;
    case AnalysisTrigger::fastTyping:
        return u"fast_typing"_s;
    case AnalysisTrigger::slowTyping:
        return u"slow_typing"_s;
    case AnalysisTrigger::content:
        return u"content"_s;
    case AnalysisTrigger::configuration:
        return u"configuration"_s;
    case AnalysisTrigger::retry:
        // Shares the return below the switch, so the function returns a name on every path.
        break;
    }
    return u"retry"_s;
}

namespace DismissedCorrectionPolicy {

bool isDismissed(const Correction &correction, const QList<Correction> &dismissed) {
    return std::any_of(dismissed.begin(), dismissed.end(), [&](const Correction &candidate) {
        // The range must match exactly, so a dismissal has to be moved along with the text, as
        // `rebase` does, before it is looked up here.
        return candidate.rangeUTF16 == correction.rangeUTF16 && textEquals(candidate.original, correction.original) &&
               textEquals(candidate.replacement, correction.replacement);
    });
}

QList<Correction> rebase(const QList<Correction> &dismissed, const std::vector<FieldEdit> &edits) {
    if (edits.empty()) {
        return dismissed;
    }
    QList<Correction> kept;
    for (const Correction &correction : dismissed) {
        // Both ends stay in the coordinates of the text before the edits, like the edit ranges,
        // and the shift is summed apart; the order of the edits therefore does not matter. For a
        // dismissal at 10 to 14, replacing 2 to 5 with five units adds 2 and inserting one unit at
        // 10 adds 1, so it moves to 13 to 17.
        const Wide start = correction.rangeUTF16.location;
        const Wide end = endOf(correction.rangeUTF16);
        Wide shift = 0;
        bool overlapped = false;
        for (const FieldEdit &edit : edits) {
            const Wide editStart = edit.range.location;
            const Wide editEnd = editStart + edit.range.length;
            // Start before the edit's end and edit's start before the end together mean overlap:
            // an insertion at 12 drops a dismissal at 10 to 14, one at 14 leaves it alone.
            if (start < editEnd) {
                if (editStart < end) {
                    overlapped = true;
                    break;
                }
                continue; // the edit lies after the correction
            }
            shift += Wide(edit.replacement.size()) - edit.range.length;
        }
        if (overlapped) {
            continue;
        }
        // Tested before the cast below, which would cut a wider value down to 64 bits.
        if (shift < Wide(std::numeric_limits<qint64>::min()) || shift > Wide(std::numeric_limits<qint64>::max())) {
            continue; // cannot stand anywhere in a text
        }
        kept.append(dz::rebased(correction, qint64(shift)));
    }
    return kept;
}

QList<Correction> inPlace(const QList<Correction> &dismissed, const QString &text, qint64 baseUTF16Offset) {
    QList<Correction> kept;
    for (const Correction &correction : dismissed) {
        // From field to window coordinates: with a window starting at 100, a dismissal at 130 is
        // looked up at 30, and one at 90 gives -10 and is dropped.
        const Wide local = Wide(correction.rangeUTF16.location) - baseUTF16Offset;
        if (local < 0 || local > Wide(text.size())) {
            continue;
        }
        const auto standing = substring(text, {std::int64_t(local), correction.rangeUTF16.length});
        if (standing && isUTF16Equal(QStringView(*standing), QStringView(correction.original))) {
            // The original entry goes in, not the local position, so the result stays in field
            // coordinates.
            kept.append(correction);
        }
    }
    return kept;
}

} // namespace DismissedCorrectionPolicy

namespace StableCorrectionRetentionPolicy {

QList<Correction> retain(const QList<Correction> &corrections, const QString &oldText, const QString &newText,
                         CorrectionRange excluding) {
    // Equal texts need no shift, but each correction is still checked, since `excluding` or a
    // stale original can rule it out.
    if (isUTF16Equal(QStringView(oldText), QStringView(newText))) {
        return validated(corrections, newText, excluding);
    }
    const TextEdit edit = TextEditDescriptor::between(oldText, newText);
    const Wide editStart = edit.oldRangeUTF16.location;
    const Wide editEnd = editStart + edit.oldRangeUTF16.length;
    const qint64 shift = edit.newRangeUTF16.length - edit.oldRangeUTF16.length;
    QList<Correction> kept;
    for (const Correction &correction : corrections) {
        const Wide start = correction.rangeUTF16.location;
        const Wide end = endOf(correction.rangeUTF16);
        Correction candidate = correction;
        // With a correction at 10 to 14, an insertion at 14 skips this block, one at 12 drops the
        // correction, and one at 10 moves it by the inserted length.
        if (editStart < end) {
            if (start < editEnd) {
                continue; // the edit touches it
            }
            candidate = dz::rebased(correction, shift);
        }
        // The check uses the moved range, so `excluding` must be given in positions of the new
        // text.
        if (!overlaps(candidate.rangeUTF16, excluding) && standsIn(candidate, newText)) {
            kept.append(candidate);
        }
    }
    return kept;
}

} // namespace StableCorrectionRetentionPolicy

namespace TextEditTriggerPolicy {

bool committedTerminalBoundary(const QString &from, const QString &to) {
    const TextEdit edit = TextEditDescriptor::between(from, to);
    // From "Done." to "Done. " the edit is one unit inserted at 5, and the unit at 4 is the full
    // stop, so the answer is true. A space pasted together with other characters fails on the
    // length.
    if (edit.oldRangeUTF16.length != 0 || edit.newRangeUTF16.length != 1) {
        return false;
    }
    const qsizetype at = edit.newRangeUTF16.location;
    if (at <= 0 || at > to.size()) {
        return false;
    }
    // A single unit: a surrogate half is never white space and never sentence punctuation.
    return isWhitespaceOrNewline(edit.insertedText.at(0).unicode()) && isSentenceEnd(to.at(at - 1));
}

bool changedOnlyWhitespace(const QString &from, const QString &to) {
    // Without this return, identical texts would count as a white-space change, because both sides
    // of their edit are empty and empty passes the test below.
    if (textEquals(from, to)) {
        return false;
    }
    const TextEdit edit = TextEditDescriptor::between(from, to);
    return consistsOfWhiteSpace(edit.removedText) && consistsOfWhiteSpace(edit.insertedText);
}

} // namespace TextEditTriggerPolicy

namespace AnalysisSchedulingPolicy {

Decision decision(const std::optional<QString> &previousText, const QString &currentText,
                  std::optional<Duration> editInterval) {
    if (previousText) {
        // Asked first, because a space after a full stop also meets the white-space rule and would
        // then wait 500 ms instead of 150.
        if (TextEditTriggerPolicy::committedTerminalBoundary(*previousText, currentText)) {
            return {AnalysisTrigger::completedChunk, completedChunkDelay};
        }
        if (TextEditTriggerPolicy::changedOnlyWhitespace(*previousText, currentText)) {
            return {AnalysisTrigger::whitespace, shortDelay};
        }
    }
    if (!editInterval) {
        return {AnalysisTrigger::content, standardDelay};
    }
    // 150 ms gives fastTyping and exactly 200 ms gives content, both with the 600 ms delay; only
    // the logged trigger differs. 1300 ms gives slowTyping with 500 ms.
    if (*editInterval < fastTypingBelow) {
        return {AnalysisTrigger::fastTyping, standardDelay};
    }
    if (*editInterval > slowTypingAbove) {
        return {AnalysisTrigger::slowTyping, shortDelay};
    }
    return {AnalysisTrigger::content, standardDelay};
}

} // namespace AnalysisSchedulingPolicy

} // namespace dz
