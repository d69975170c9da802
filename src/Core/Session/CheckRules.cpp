/*
 * Turns the facts of a check into decisions: how long it waits, whether its answer may still be
 * shown, where its corrections land and which badge follows. No clock is read and no retry is
 * counted here; callers pass the present time and the number of earlier retries, so the same
 * arguments give the same result. A check passes through the delay rules first, then staleAnswer,
 * and only an accepted answer goes on to atFieldPositions and the badge.
 */
#include "Core/Session/CheckRules.h"

#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Editing/FieldTextEquivalence.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <algorithm>
#include <cmath>

namespace dz::CheckRules {

using namespace std::chrono;

Duration effectiveDelay(Duration requested, WallTime now, std::optional<WallTime> retryAfter) {
    if (!retryAfter) {
        return requested;
    }
    return std::max(requested, delayUntil(now, *retryAfter));
}

Duration delayUntil(WallTime now, WallTime date) { return std::max(Duration::zero(), Duration(date - now)); }

std::optional<Duration> unreachableRetryDelay(const CorrectionAPIError &error, int previousRetries) {
    // A status code means the service did answer, so such an error is not one of being
    // unreachable.
    if (error.statusCode() || !error.transientTransportMetadata()) {
        return std::nullopt;
    }
    // With 0, 1, 2 and 3 earlier retries the result is 2, 4, 8 and 10 s: the last doubling reaches
    // 16 and is capped below. The loop stops once the limit is reached, so a large count cannot
    // overflow the delay.
    Duration delay = firstUnreachableRetry;
    for (int i = 0; i < previousRetries && delay < longestUnreachableRetry; ++i) {
        delay *= 2;
    }
    return std::min<Duration>(delay, longestUnreachableRetry);
}

QString wholeMillisecondsText(Duration duration) {
    return QString::number(duration_cast<milliseconds>(duration).count());
}

QString editIntervalMsText(std::optional<double> seconds) {
    // NaN and infinity must be caught before the cast, as converting them to an integer is
    // undefined.
    if (!seconds || !std::isfinite(*seconds)) {
        return QStringLiteral("none");
    }
    return QString::number(static_cast<qint64>(std::trunc(*seconds * 1000.0)));
}

qint64 elapsedMilliseconds(WallTime start, WallTime end) {
    // Wall time can be set back between the two readings, which would otherwise give a negative
    // count.
    return std::max<qint64>(0, duration_cast<milliseconds>(end - start).count());
}

QString answerDropName(AnswerDrop drop) {
    switch (drop) {
    case AnswerDrop::taskCancelled:
        return QStringLiteral("task_cancelled");
    case AnswerDrop::sessionChanged:
        return QStringLiteral("session_changed");
    case AnswerDrop::fieldVersionChanged:
        return QStringLiteral("field_version_changed");
    case AnswerDrop::snapshotHashChanged:
        return QStringLiteral("snapshot_hash_changed");
    case AnswerDrop::liveTextChanged:
        return QStringLiteral("live_text_changed");
    }
    return {};
}

bool liveTextMatches(const QString &segment, const std::optional<QString> &liveText) {
    if (!liveText) {
        return false;
    }
    if (isUTF16Equal(QStringView(*liveText), QStringView(segment))) {
        return true;
    }
    const QString looseLive = FieldTextEquivalence::normalized(*liveText);
    const QString looseSegment = FieldTextEquivalence::normalized(segment);
    return isUTF16Equal(QStringView(looseLive), QStringView(looseSegment));
}

std::optional<AnswerDrop> staleAnswer(const FieldSession *session, const QUuid &checkID, qint64 version,
                                      const QString &answerSnapshotHash, const std::optional<QString> &liveText) {
    // The null test must stay first, since the later tests read the session. A result of
    // liveTextChanged therefore implies a session that exists, and runAnalysis relies on that.
    if (!session || session->checkID != checkID) {
        return AnswerDrop::sessionChanged;
    }
    if (session->fieldVersion != version) {
        return AnswerDrop::fieldVersionChanged;
    }
    if (sha256(session->analysisSegment) != answerSnapshotHash) {
        return AnswerDrop::snapshotHashChanged;
    }
    if (!liveTextMatches(session->analysisSegment, liveText)) {
        return AnswerDrop::liveTextChanged;
    }
    return std::nullopt;
}

QList<Correction> atFieldPositions(const QList<Correction> &corrections, qint64 segmentBase) {
    QList<Correction> moved;
    moved.reserve(corrections.size());
    for (const Correction &correction : corrections) {
        moved.append(rebased(correction, segmentBase));
    }
    return moved;
}

UTF16Range changedRange(const Correction &correction) {
    const TextEdit edit = TextEditDescriptor::between(correction.original, correction.replacement);
    // The edit's offset counts from the correction's start: a difference at offset 1 of length 2,
    // in a correction at 10, gives location 11 and length 2. A pure insertion gives length 0.
    return UTF16Range{correction.rangeUTF16.location + edit.oldRangeUTF16.location, edit.oldRangeUTF16.length};
}

bool isWithheldByLineStructure(const Correction &correction, FieldSession &session) {
    // Field position 120 with a window starting at 100 becomes 20; a correction before the window
    // gets a negative location.
    const UTF16Range inWindow{correction.rangeUTF16.location - session.sourceTextBaseUTF16Offset,
                              correction.rangeUTF16.length};
    return !ListSafeEditPolicy::isSafeEdit(correction.original, correction.replacement, inWindow, session.sourceText,
                                           session.listMarkerRanges(), session.lineIndex());
}

OverlayBadgeStatus badgeStatus(const FieldSession &session, bool hasProtectedEdits) {
    if (!session.mergedCorrections.isEmpty()) {
        return OverlayBadgeStatus::fixes(session.mergedCorrections.size());
    }
    if (session.applicationErrorMessage) {
        return OverlayBadgeStatus::error(*session.applicationErrorMessage);
    }
    switch (session.analysis.kind) {
    case AnalysisPhase::Kind::waiting:
        return OverlayBadgeStatus::typing();
    case AnalysisPhase::Kind::analyzing:
        return OverlayBadgeStatus::processing();
    case AnalysisPhase::Kind::completed:
        // Withheld corrections are tested before protected edits, so a session with both shows the
        // withheld badge.
        if (session.withheldCorrectionCount >= 1) {
            return OverlayBadgeStatus::withheld();
        }
        return hasProtectedEdits ? OverlayBadgeStatus::userEdited() : OverlayBadgeStatus::clear();
    case AnalysisPhase::Kind::failed:
        return OverlayBadgeStatus::error(session.analysis.message);
    }
    return OverlayBadgeStatus::clear();
}

} // namespace dz::CheckRules
