// The pure rules behind the coordinator's checks and what it shows of them: how long a check
// waits when the service is backed off, when a check's answer no longer fits the field, where
// an answer's corrections land in the field, which corrections would break the line or list
// structure of the text, and which badge a session earns.
//
//   const Duration wait = CheckRules::effectiveDelay(600ms, now, backoff.activeRetryAfter(now));
//   if (auto drop = CheckRules::staleAnswer(session.get(), checkID, version, answer.snapshotHash, live))
//       log(CheckRules::answerDropName(*drop));
//   if (CheckRules::isWithheldByLineStructure(correction, *session)) ++withheld;
//
// Contract: pure functions of their arguments (the session's list markers are computed on first
// use and kept by the session); main thread only, like the sessions they read. Positions are
// UTF-16 offsets into the field's whole text unless said otherwise.
#pragma once

#include "Core/Overlays/OverlayBadgeStatus.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/Correction/CorrectionAPIError.h"
#include "Models/FieldSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace dz::CheckRules {

// MARK: scheduling

// The delay a check waits: the caller's, stretched to the back-off's end when that lies further
// ahead. Never shorter than asked.
[[nodiscard]] Duration effectiveDelay(Duration requested, WallTime now, std::optional<WallTime> retryAfter);
// The time from `now` to `date`, or zero when `date` has passed.
[[nodiscard]] Duration delayUntil(WallTime now, WallTime date);
// When a check that could not reach the service (a transient transport failure: refused, lost,
// offline, timed out) is tried again: 2 s after the first such failure, doubling up to 10 s, so
// the text is checked within seconds of the service's return. Nothing for any other failure.
[[nodiscard]] std::optional<Duration> unreachableRetryDelay(const CorrectionAPIError &error, int previousRetries);
inline constexpr std::chrono::seconds firstUnreachableRetry{2};
inline constexpr std::chrono::seconds longestUnreachableRetry{10};
// Whole milliseconds, truncated, in decimal.
[[nodiscard]] QString wholeMillisecondsText(Duration duration);
// Seconds between two edits as whole milliseconds (truncated), or "none".
[[nodiscard]] QString editIntervalMsText(std::optional<double> seconds);
// Whole milliseconds from `start` to `end` (truncated), never below 0.
[[nodiscard]] qint64 elapsedMilliseconds(WallTime start, WallTime end);

// MARK: answers

// Why an answer is not shown, in the order the tests are made.
enum class AnswerDrop { taskCancelled, sessionChanged, fieldVersionChanged, snapshotHashChanged, liveTextChanged };
[[nodiscard]] QString answerDropName(AnswerDrop drop);

// The field still holds the checked segment: equal unit by unit, or equal once both are read
// loosely (a no-break space for a space, line breaks at the end). An unreadable field does not.
[[nodiscard]] bool liveTextMatches(const QString &segment, const std::optional<QString> &liveText);

// The tests an answer passes once the field's live text has been read, in order: the session
// is still the one checked, at the version checked, with the text whose hash the answer carries,
// and the field still shows that text. `session` is the current session (null when none).
[[nodiscard]] std::optional<AnswerDrop> staleAnswer(const FieldSession *session, const QUuid &checkID,
                                                    qint64 version, const QString &answerSnapshotHash,
                                                    const std::optional<QString> &liveText);

// An answer's corrections count from the start of the checked segment; moved to field
// positions (each takes the identity of its new range), in the answer's order.
[[nodiscard]] QList<Correction> atFieldPositions(const QList<Correction> &corrections, qint64 segmentBase);

// MARK: presentation

// The part of the field a correction really changes: its range narrowed to what differs between
// its original and its replacement.
[[nodiscard]] UTF16Range changedRange(const Correction &correction);

// Whether showing the correction would risk the text's lines or lists: a line break in either
// text, touching a list marker, or putting a new marker at the start of a line's content. A
// correction outside the session's text window is judged by its line breaks alone.
[[nodiscard]] bool isWithheldByLineStructure(const Correction &correction, FieldSession &session);

// What the badge shows for a session: its visible corrections first, then a failed fix, then
// the check's phase (a completed check tells withheld corrections, then the user's own edits,
// then clear).
[[nodiscard]] OverlayBadgeStatus badgeStatus(const FieldSession &session, bool hasProtectedEdits);

} // namespace dz::CheckRules
