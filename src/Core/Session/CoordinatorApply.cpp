// Applying the corrections the user accepted: checks, focus, the write and its bookkeeping. Also
// the helpers the rewrite and the undo share with it: bringing the target back into focus,
// reading the field, writing, recording the undo record and the user text of a failure.
#include "Core/Session/FieldSessionCoordinator.h"

#include "Core/Session/SessionPolicies.h"
#include "Core/Session/VoiceOverAnnouncement.h"
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dz {

namespace {

// The texts below share this one translation context; a key with no translation comes back as the
// English source text, so the user still gets a sentence.
QString localized(const char *key) { return QCoreApplication::translate("FieldSessionCoordinator", key); }

QString busyText() { return localized("Zeziz is still busy with the last fix."); }
QString targetUnavailableText() { return localized("The text changed. Return to the field and check again."); }
QString focusText() { return localized("Click back into your text, then try again."); }
QString textChangedText() { return localized("The text changed. Zeziz will check it again."); }
// Used where the field may already have been changed: the write failed after it began to alter the
// text, so the user has to look before a second attempt edits the same place twice.
QString unconfirmedText() {
    return localized("Zeziz couldn\u2019t confirm the edit. Check your text before trying again.");
}

// The copy text of most failures: the replacement of the only correction requested.
std::optional<QString> singleReplacement(const QList<Correction> &corrections) {
    // For two or more corrections no single replacement stands for the whole request, so the
    // caller gets no text here and has to rely on copyText().
    return corrections.size() == 1 ? std::optional<QString>(corrections.first().replacement) : std::nullopt;
}

// Keeps the order and the ranges of the corrections. The ranges count UTF-16 units in the field's
// whole text, the same text step 5 of applyConfirmed() checks them against.
std::vector<FieldEdit> editsOf(const QList<Correction> &corrections) {
    std::vector<FieldEdit> edits;
    edits.reserve(std::size_t(corrections.size()));
    for (const Correction &correction : corrections) {
        edits.push_back(FieldEdit{UTF16Range{correction.rangeUTF16.location, correction.rangeUTF16.length},
                                  correction.original, correction.replacement});
    }
    return edits;
}

QString rangeText(const UTF16Range &range) {
    return QString::number(range.location) + QLatin1Char(':') + QString::number(range.length);
}

DiagnosticFields merged(DiagnosticFields fields, const DiagnosticFields &more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        fields.insert(it.key(), it.value());
    }
    return fields;
}

// What the card hears when the coordinator went away during the work: the write's own outcome,
// without the bookkeeping nobody is left to do.
CorrectionApplyResult resultWithoutCoordinator(const FieldWriteOutcome &outcome, qsizetype count,
                                               const std::optional<QString> &copy) {
    // Nothing in here may touch a member: the coordinator is gone when this runs, which is why it
    // is a free function and calls only the static message().
    switch (outcome.kind) {
    case FieldWriteOutcome::Kind::applied:
        return CorrectionApplyResult::applied(count);
    case FieldWriteOutcome::Kind::notApplied:
        return CorrectionApplyResult::failed(FieldSessionCoordinator::message(outcome.failure), copy);
    case FieldWriteOutcome::Kind::failedAfterMutation:
        break;
    }
    return CorrectionApplyResult::failed(unconfirmedText(), copy);
}

} // namespace

// MARK: requesting

void FieldSessionCoordinator::apply(QList<Correction> corrections,
                                    std::function<void(const CorrectionApplyResult &)> completion) {
    // Logged before any check, so refused requests show up too. It also has to stay above the
    // queued call, which moves the corrections away.
    record(DiagnosticLogLevel::info, QStringLiteral("correction.apply_requested"), currentSessionID(),
           [&corrections] { return correctionMetadata(corrections); });
    // A refusal calls the completion at once, before apply() returns, while an accepted request
    // answers at a later turn of the main loop. Callers have to cope with both orders.
    if (corrections.isEmpty() || m_store.applicationInProgress()) {
        if (completion) {
            completion(CorrectionApplyResult::failed(busyText(), std::nullopt));
        }
        return;
    }
    // Set here and not in runApplication(): a second apply() that arrives before the queued start
    // already finds the flag and is refused. runApplication() clears it again.
    m_store.setApplicationInProgress(true);
    // The previous handle is replaced, not cancelled: none can be running while the flag was clear.
    m_manualApplicationTask.emplace();
    // The number ties the handle to this run. If the handle has been replaced by the time the run
    // ends, say run 4 finds generation 5 there, runApplication() leaves the newer handle alone.
    const std::uint64_t generation = m_manualApplicationTask->generation = ++m_lastTaskGeneration;
    const CancellationToken cancellation = m_manualApplicationTask->source.token();
    // The work starts at a later turn of the main loop, so this returns at once; a coordinator
    // destroyed before then drops the queued start, and the completion is never called.
    QMetaObject::invokeMethod(
        this,
        [this, corrections = std::move(corrections), completion = std::move(completion), generation,
         cancellation]() mutable {
            // The arguments are moved into the coroutine's own parameters. The lambda and its
            // captures are destroyed after this call, which returns at the first suspension, long
            // before the work is done.
            runApplication(std::move(corrections), std::move(completion), generation, std::move(cancellation));
        },
        Qt::QueuedConnection);
}

// The outer frame of one fix: it awaits the work, releases the in-progress state, tells the card
// and then asks for a new check. The parameters are values because references would dangle across
// the await.
QCoro::Task<> FieldSessionCoordinator::runApplication(QList<Correction> corrections,
                                                      std::function<void(const CorrectionApplyResult &)> completion,
                                                      std::uint64_t generation, CancellationToken cancellation) {
    // The token is copied into the frame before the first await. After an await the coordinator
    // may be gone, so this local copy has to be asked before any member is touched; the other
    // coroutines here follow the same pattern.
    const CancellationToken alive = m_lifetime.token();
    const CorrectionApplyResult result = co_await applyConfirmed(std::move(corrections), std::move(cancellation));
    if (!alive.isCancelled()) {
        // The flag and the handle are released before the completion runs, so a completion that
        // calls apply() again is accepted, and nothing after it wipes the state of that new run.
        m_store.setApplicationInProgress(false);
        if (m_manualApplicationTask && m_manualApplicationTask->generation == generation) {
            m_manualApplicationTask.reset();
        }
    }
    // The card hears exactly once, also when the coordinator went away during the work.
    if (completion) {
        // The completion is outside code and may bring about the end of the coordinator, hence the
        // second look at the token before the poll.
        completion(result);
    }
    if (!alive.isCancelled()) {
        // Asked for after a failure as well as after a success. It is also what makes good the
        // promise in textChangedText() that the text will be checked again.
        requestPoll(QStringLiteral("correction_applied"));
    }
}

// MARK: applying

QCoro::Task<CorrectionApplyResult> FieldSessionCoordinator::applyConfirmed(QList<Correction> corrections,
                                                                           CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    // The fallback copy text for the failures that come before the field has been read. With
    // several corrections it is empty, and those early failures offer nothing to copy.
    const std::optional<QString> single = singleReplacement(corrections);
    const qsizetype count = corrections.size();

    // 1. The session and every requested correction are still current.
    const std::shared_ptr<FieldSession> session = m_currentSession;
    // The order matters: the null check on the session comes first, so the bundle identifier is
    // read only when a session exists.
    bool valid = session && !m_store.isPaused() && m_store.preferences().isCheckingEnabled(session->bundleIdentifier);
    if (valid) {
        for (const Correction &correction : corrections) {
            // Matched by id against what the session shows now. One unknown correction refuses the
            // whole request: if three are asked for and one has gone, none of the three is
            // written.
            const bool known = std::any_of(session->mergedCorrections.cbegin(), session->mergedCorrections.cend(),
                                           [&](const Correction &shown) { return shown.id == correction.id; });
            if (!known) {
                valid = false;
                break;
            }
        }
    }
    if (!valid) {
        // The session may be null here, so the log entry takes currentSessionID() instead of
        // session->id as the later steps do.
        record(DiagnosticLogLevel::warning, QStringLiteral("correction.apply_precondition_failed"), currentSessionID(),
               DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("targetUnavailable")}});
        co_return CorrectionApplyResult::failed(targetUnavailableText(), single);
    }

    // 2. The application lets the field be edited.
    if (const std::optional<QString> reason =
            session->compatibility.applicationUnavailableReason(session->mutationCapabilities)) {
        recordIn(subsystem, DiagnosticLogLevel::info, QStringLiteral("correction.apply_unavailable"), *reason,
                 session->id, [&] {
                     return DiagnosticFields{
                         {QStringLiteral("bundleIdentifier"), session->bundleIdentifier},
                         {QStringLiteral("reviewOnly"),
                          session->compatibility.isReviewOnly ? QStringLiteral("true") : QStringLiteral("false")},
                         {QStringLiteral("mutationCapabilities"), session->mutationCapabilities.diagnosticName()}};
                 });
        // The field has not been read at this point, so the copy text is built on the session's
        // own source text. When several corrections do not fit that text there is no result, and
        // single is empty too, so the card gets the reason alone.
        std::optional<QString> copy = copyText(corrections, session->sourceText);
        co_return CorrectionApplyResult::failed(*reason, copy ? copy : single);
    }

    // 3. The field is focused (again).
    const bool focused = co_await restoreManualTarget(session, cancellation);
    // Kept apart from the check below because that one writes a log entry through the coordinator,
    // which no longer exists in this case.
    if (alive.isCancelled()) {
        co_return CorrectionApplyResult::failed(focusText(), single);
    }
    if (!focused || cancellation.isCancelled()) {
        record(DiagnosticLogLevel::warning, QStringLiteral("correction.apply_precondition_failed"), session->id,
               DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("focusRestoreFailed")},
                                {QStringLiteral("bundleIdentifier"), session->bundleIdentifier}});
        co_return CorrectionApplyResult::failed(focusText(), single);
    }

    // 4 and 5. The field read again still holds every original at its range.
    const std::optional<QString> value = co_await readFieldValue(session->element);
    // The local session pointer keeps the session object itself alive through the awaits, but not
    // the coordinator, so the token is asked again after each one.
    if (alive.isCancelled()) {
        co_return CorrectionApplyResult::failed(textChangedText(), single);
    }
    // An unreadable field counts as changed text. The loop stops at the first correction that is
    // out of place, and a single mismatch refuses them all.
    bool inPlace = value.has_value();
    for (qsizetype i = 0; inPlace && i < corrections.size(); ++i) {
        const Correction &correction = corrections.at(i);
        // Example: "teh" at 4:3 in "See teh cat" matches. If the user has meanwhile typed "I " in
        // front, 4:3 of "I See teh cat" reads "e t", so the fix is refused instead of overwriting
        // the wrong letters.
        const std::optional<QString> current =
            substring(*value, UTF16Range{correction.rangeUTF16.location, correction.rangeUTF16.length});
        // Compared unit by unit, without Unicode normalisation: an accented letter that changed
        // from one code point to two counts as a change, since it would shift every range behind
        // it.
        inPlace = current && isUTF16Equal(QStringView(correction.original), QStringView(*current));
    }
    if (!inPlace) {
        record(DiagnosticLogLevel::warning, QStringLiteral("correction.apply_precondition_failed"), session->id,
               [&corrections] { return correctionMetadata(corrections); });
        co_return CorrectionApplyResult::failed(textChangedText(), single);
    }

    // 6. Nothing replaced the session or called the fix off during the awaits.
    if (cancellation.isCancelled() || m_currentSession != session) {
        record(DiagnosticLogLevel::info, QStringLiteral("correction.apply_abandoned"), session->id,
               DiagnosticFields{{QStringLiteral("reason"), cancellation.isCancelled() ? QStringLiteral("cancelled")
                                                                                      : QStringLiteral("session_changed")}});
        co_return CorrectionApplyResult::failed(textChangedText(), single);
    }

    // 7. The write. From here on only the write's outcome decides; a clear meanwhile leaves these
    // suggestions to this fix.
    const QString before = *value;
    // Worked out again on the text just read, which may differ from the session's source text
    // outside the corrected ranges.
    const std::optional<QString> computed = copyText(corrections, before);
    const std::optional<QString> copy = computed ? computed : single;
    m_store.setState(AssistantState::Kind::applyingCorrection);
    const std::vector<FieldEdit> edits = editsOf(corrections);
    for (const Correction &correction : corrections) {
        // Marked before the write is awaited. While a key is in this set, trackOutcomes() and
        // settleOutcomes() skip its suggestion and dismiss() only queues it, so that the write
        // alone decides how it ended. Every path below that still has a coordinator has to reach
        // endWrite(), which empties the set.
        m_outcomeKeysBeingWritten.insert(suggestionKey(correction));
    }
    const FieldWriteOutcome outcome = co_await writeEdits(edits, before, *session, true);
    // The write's result is still passed on, because the field may have been changed. The undo
    // record, the statistics and the state are members and can no longer be reached.
    if (alive.isCancelled()) {
        co_return resultWithoutCoordinator(outcome, count, copy);
    }

    // 8. The outcome.
    m_store.setState(AssistantState::Kind::observingField);
    const auto failureRecord = [&](DiagnosticLogLevel level) {
        record(
            level, QStringLiteral("correction.apply_failed"), session->id,
            [&] {
                return merged(correctionMetadata(corrections),
                              DiagnosticFields{{QStringLiteral("outcome"), outcome.diagnosticName()}});
            },
            std::nullopt,
            [&] {
                return merged(correctionContent(corrections), DiagnosticFields{{QStringLiteral("documentBefore"), before}});
            });
    };
    // Losing focus is an ordinary thing for a user to cause, so it is logged as information, while
    // other failures are logged as a warning or, after a change to the field, as an error.
    const bool unfocused = outcome.failure == FieldWriteFailure::fieldNotFocused;
    switch (outcome.kind) {
    case FieldWriteOutcome::Kind::notApplied: {
        // Nothing reached the field, so the session and its corrections stay. endWrite() goes
        // first: it releases the keys and gives the suggestions dismissed during the write their
        // outcome.
        endWrite(false);
        failureRecord(unfocused ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning);
        const QString text = message(outcome.failure);
        // Stored before the refresh because blockingMessage() reads it from the session when the
        // blocked state is reported.
        session->applicationErrorMessage = text;
        refreshPresentation(true);
        co_return CorrectionApplyResult::failed(text, copy);
    }
    case FieldWriteOutcome::Kind::failedAfterMutation:
        endWrite(false);
        failureRecord(unfocused ? DiagnosticLogLevel::info : DiagnosticLogLevel::error);
        // What the field holds now is unknown. An undo record or undone snapshot made for an
        // earlier text could not be relied on, and neither could the session's ranges, so all
        // three are dropped.
        setUndoRecord(std::nullopt);
        m_undoneSnapshot.reset();
        m_currentSession.reset();
        // The store shows only a current session's corrections.
        m_store.setCorrections({});
        co_return CorrectionApplyResult::failed(unconfirmedText(), copy);
    case FieldWriteOutcome::Kind::applied:
        break;
    }

    // The text after the fix is the one the write reports, not one computed from the edits, since
    // the application may have altered more than was asked for.
    recordLandedFix(session, corrections, edits, before, outcome.text);
    co_return CorrectionApplyResult::applied(count);
}

// The bookkeeping of a successful write, in one go without awaits. The order counts: the undo
// record first, then endWrite() before the outcomes are ended, and the session is let go last
// because the outcomes still read it.
void FieldSessionCoordinator::recordLandedFix(const std::shared_ptr<FieldSession> &session,
                                              const QList<Correction> &corrections,
                                              const std::vector<FieldEdit> &edits, const QString &before,
                                              const QString &after) {
    const qsizetype count = corrections.size();
    recordUndo(session, before, after, edits, true);
    m_store.preferences().recordFixes(count, m_clock.wallTime());
    // The listener is optional. It gets the text before the fix because that is the text the
    // corrections' ranges refer to.
    if (fixesApplied) {
        fixesApplied(corrections, before);
    }
    announce(VoiceOverAnnouncement::fixed(count));
    // The next count of found issues is compared with zero, not with the number announced before
    // this fix.
    m_announcedIssueCount = 0;
    record(
        DiagnosticLogLevel::info, QStringLiteral("correction.apply_succeeded"), session->id,
        [&corrections] { return correctionMetadata(corrections); }, std::nullopt,
        [&] {
            return merged(correctionContent(corrections), DiagnosticFields{{QStringLiteral("documentBefore"), before},
                                                                           {QStringLiteral("documentAfter"), after}});
        });
    // This list belongs to the coordinator and outlives the session reset below, so it has to be
    // carried through the same edits that changed the text.
    m_dismissedCorrections = DismissedCorrectionPolicy::rebase(m_dismissedCorrections, edits);
    // Suggestions the user dismissed during the write get no outcome of their own here, since the
    // loop below reports them as accepted.
    endWrite(true);
    QList<TrackedSuggestion> accepted;
    for (const Correction &correction : corrections) {
        if (std::optional<TrackedSuggestion> ended =
                endOutcome(correction, QStringLiteral("accepted"), correction.replacement, *session)) {
            accepted.append(std::move(*ended));
        }
    }
    // After the undo record, which emptied the list.
    m_lastAppliedOutcomes = std::move(accepted);
    // The poll this fix asks for next starts a new session on the changed text; until then
    // (that poll may wait, behind a lock or a scroll) the store shows no corrections of the old one.
    m_currentSession.reset();
    m_store.setCorrections({});
}

// expectedText has to be the whole field text the ranges of the edits were worked out on, not just
// a part around them.
QCoro::Task<FieldWriteOutcome> FieldSessionCoordinator::writeEdits(std::vector<FieldEdit> edits, QString expectedText,
                                                                   const FieldSession &session,
                                                                   bool keepsLineStructure) {
    // Cancelling a write between two edits would leave the field half-changed with no undo, so
    // the write hears only of the coordinator's end.
    return m_writer.apply(std::move(edits), std::move(expectedText), std::nullopt,
                          FieldWriteTarget{session.element, session.compatibility, session.mutationCapabilities},
                          session.id, keepsLineStructure, m_lifetime.token());
}

// MARK: bringing the target back

QCoro::Task<bool> FieldSessionCoordinator::restoreManualTarget(std::shared_ptr<FieldSession> session,
                                                               CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    // The check runs on the accessibility actor, so it captures the service and a copy of the
    // element and never this.
    AccessibilityService *const service = &m_accessibility;
    const AXElement element = session->element;
    const auto focusCheck = [service, element] { return service->isFocused(element); };

    // Noted before the first await, so it tells which application was in front when the user
    // asked. A field that has focus passes either way; without focus, the target is brought
    // forward only if the user was working in this application, and a user who has moved elsewhere
    // is left there.
    const bool active = isDazEvizaFrontmost();
    const ExecutorResult<bool> focused = co_await m_accessibility.actor().run(focusCheck);
    // An empty result means the check gave no answer, and that counts as not focused.
    if (alive.isCancelled() || !focused) {
        co_return false;
    }
    if (*focused) {
        co_return true;
    }
    if (!active) {
        co_return false;
    }
    // This application is in front (the user works in one of its windows): bring the target back.
    if (!m_workspace.activateApplication(session->processID)) {
        co_return false;
    }
    // Activation takes effect with a delay, so focus is polled. The check comes before the wait,
    // so a target that is already back costs no delay. With three attempts the order would be
    // check, wait, check, wait, check, wait, then false.
    for (int attempt = 0; attempt < focusRestoreAttempts; ++attempt) {
        if (cancellation.isCancelled()) {
            co_return false;
        }
        const ExecutorResult<bool> check = co_await m_accessibility.actor().run(focusCheck);
        if (alive.isCancelled() || !check) {
            co_return false;
        }
        if (*check) {
            co_return true;
        }
        const SleepResult slept = co_await m_clock.sleep(focusRestoreInterval, cancellation);
        // The wait ends early when the fix is called off, so a cancelled fix does not sit out the
        // interval.
        if (alive.isCancelled() || slept == SleepResult::cancelled) {
            co_return false;
        }
    }
    co_return false;
}

// MARK: reading the field

QCoro::Task<std::optional<QString>> FieldSessionCoordinator::readFieldValue(AXElement element) {
    AccessibilityService *const service = &m_accessibility;
    auto read = [service, element]() -> std::optional<QString> {
        if (std::optional<QString> value = service->copyString(element, QStringLiteral("AXValue"))) {
            return value;
        }
        // A field that answers no value but a count of 0 is empty.
        const std::optional<qint64> count = service->copyInt(element, QStringLiteral("AXNumberOfCharacters"));
        // A field with characters but no readable value gives no result, which applyConfirmed()
        // treats as changed text. An empty string, by contrast, is a real answer: the field is
        // there and has nothing in it.
        return count && *count == 0 ? std::optional<QString>(QString()) : std::nullopt;
    };
    // Both questions go to the actor as one job. Nothing after the await touches a member, so no
    // lifetime check is needed here.
    ExecutorResult<std::optional<QString>> value = co_await m_accessibility.actor().run(std::move(read));
    // Two layers fold into one: the outer says whether the job gave a result, the inner whether
    // the field did. Callers see only a text or nothing.
    co_return value ? std::move(*value) : std::nullopt;
}

// MARK: the undo record

void FieldSessionCoordinator::recordUndo(const std::shared_ptr<FieldSession> &session, const QString &before,
                                         const QString &after, const std::vector<FieldEdit> &applied,
                                         bool keepsLineStructure) {
    // Stands before the early return further down, so the edit is noted even when no undo can be
    // offered.
    m_userEditedTextProtection.recordAppliedEdit(session->fieldHandle, before, after);
    record(
        DiagnosticLogLevel::debug, QStringLiteral("protection.applied_edit_recorded"), session->id,
        [&] {
            return DiagnosticFields{{QStringLiteral("beforeUTF16Count"), QString::number(before.size())},
                                    {QStringLiteral("afterUTF16Count"), QString::number(after.size())}};
        },
        std::nullopt,
        [&] {
            // Only the stretch between the texts' common ends can differ: the differ reads that
            // alone, at its place in the field, instead of both whole fields.
            const TextEdit stretch = TextEditDescriptor::between(before, after);
            const QString removed = before.mid(stretch.oldRangeUTF16.location, stretch.oldRangeUTF16.length);
            const QString inserted = after.mid(stretch.newRangeUTF16.location, stretch.newRangeUTF16.length);
            QStringList entries;
            for (const Correction &change :
                 TextCorrectionDiffer::corrections(removed, inserted, stretch.oldRangeUTF16.location)) {
                entries.append(QString::number(change.rangeUTF16.location) + QLatin1Char(':')
                               + QString::number(change.rangeUTF16.length) + QLatin1Char(' ') + change.original
                               + QStringLiteral(" \u2192 ") + change.replacement);
            }
            // Joined with a control character because the entries hold the user's text, where
            // spaces, commas and line breaks are to be expected.
            return DiagnosticFields{{QStringLiteral("differ"), entries.join(QChar(0x1F))}};
        });

    // The deadline is kept twice, as a wall-clock date in the edit and on the continuous clock in
    // the record, because the wall clock can jump when the system time is set.
    const QDateTime now = m_clock.wallDate();
    const Duration nowContinuous = m_clock.continuous();
    std::vector<FieldEdit> inverses;
    // When the write left the text as it was there is nothing to take back, and the empty list
    // leads to the branch that drops the undo record.
    if (!isUTF16Equal(QStringView(before), QStringView(after))) {
        if (std::optional<std::vector<FieldEdit>> exact = CorrectionUndoEdit::inversesOf(applied, before, after)) {
            inverses = std::move(*exact);
        } else {
            // The application changed the text around the edits: take back the one stretch
            // that differs.
            const TextEdit change = TextEditDescriptor::between(before, after);
            const std::optional<QString> written = substring(after, change.newRangeUTF16);
            const std::optional<QString> replaced = substring(before, change.oldRangeUTF16);
            if (written && replaced) {
                inverses.push_back(FieldEdit{change.newRangeUTF16, *written, *replaced});
            }
        }
    }

    if (inverses.empty()) {
        record(DiagnosticLogLevel::debug, QStringLiteral("undo.unavailable"), session->id);
        // The earlier record goes as well: it was made for a text that this fix has since
        // replaced.
        setUndoRecord(std::nullopt);
        return;
    }
    // Cut to whole seconds, so a window of 2.5 s would end after 2 s by the date, while the
    // continuous deadline below keeps the full length.
    const QDateTime expiresAt = now.addSecs(std::chrono::duration_cast<std::chrono::seconds>(undoWindow).count());
    // The hash of the new text comes first and that of the old text second. The inverses are
    // copied, not moved, because the log entry below still reads them.
    UndoRecord undo{session,
                    CorrectionUndoEdit{sha256(after), sha256(before), expiresAt, inverses},
                    keepsLineStructure,
                    nowContinuous + undoWindow};
    setUndoRecord(std::move(undo));
    record(DiagnosticLogLevel::debug, QStringLiteral("undo.recorded"), session->id, [&] {
        QStringList ranges;
        for (const FieldEdit &inverse : inverses) {
            ranges.append(rangeText(inverse.range));
        }
        return DiagnosticFields{{QStringLiteral("inverseRange"), ranges.join(QLatin1Char(','))},
                                {QStringLiteral("expiresAt"), expiresAt.toUTC().toString(Qt::ISODate)}};
    });
}

// MARK: texts

std::optional<QString> FieldSessionCoordinator::copyText(const QList<Correction> &corrections, const QString &text) {
    // One correction offers just its replacement, several the whole corrected text. For "teh cat
    // adn dog", fixing only "teh" gives "the", while fixing both words gives "the cat and dog".
    if (corrections.size() == 1) {
        return corrections.first().replacement;
    }
    return FieldEdit::applying(editsOf(corrections), text);
}

QString FieldSessionCoordinator::message(FieldWriteFailure failure) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // failure without a text. The return at the end covers values outside the enum.
    switch (failure) {
    case FieldWriteFailure::reviewOnly:
        return localized("Zeziz only reviews text in this app.");
    case FieldWriteFailure::fieldNotFocused:
        return focusText();
    case FieldWriteFailure::sourceChanged:
    case FieldWriteFailure::invalidEdits:
        return textChangedText();
    case FieldWriteFailure::crossesListStructure:
        return localized("Zeziz won\u2019t edit across list items or their bullets.");
    // These share one text because the user can do nothing different about them; the log entry
    // carries the outcome's exact name.
    case FieldWriteFailure::rangeNotSelectable:
    case FieldWriteFailure::writeIgnored:
    case FieldWriteFailure::unexpectedResult:
        return localized("Zeziz couldn\u2019t edit this field.");
    case FieldWriteFailure::cancelled:
        return localized("Zeziz stopped before editing your text.");
    }
    return localized("Zeziz couldn\u2019t edit this field.");
}

} // namespace dz
