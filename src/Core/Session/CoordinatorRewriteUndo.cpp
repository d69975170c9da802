// Writing a rewrite, and taking back the last fix or rewrite.
//
// Both share the one guard of every write into the field, the store's applicationInProgress:
// tested and set before the first suspension, cleared on every path that set it. Both bring the
// target back into focus first; what cancels them (the caller, a configuration change, a clear,
// stop()) stops them only up to the write: once the writer has the edits, the write runs to its
// own outcome, so the field is never left between two texts by a cancellation, and the
// bookkeeping of that outcome runs as usual.
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>

namespace dz {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString rangeText(const UTF16Range &range) {
    return QString::number(range.location) + QLatin1Char(':') + QString::number(range.length);
}

const QString rewriteSubsystem = QStringLiteral("rewrite");

// The user's texts, looked up with the English text as the key.
QString localized(const char *key) { return QCoreApplication::translate("FieldSessionCoordinator", key); }

} // namespace

// MARK: rewrite

QCoro::Task<CorrectionApplyResult> FieldSessionCoordinator::applyRewrite(FieldEdit edit, QString expectedText,
                                                                         std::shared_ptr<FieldSession> session,
                                                                         CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    const QString replacement = edit.replacement;
    const QString refocusText = localized("Click back into your text, then try again.");

    recordIn(rewriteSubsystem, DiagnosticLogLevel::info, QStringLiteral("rewrite.apply_requested"), std::nullopt,
             session->id, [&] {
                 return DiagnosticFields{{QStringLiteral("range"), rangeText(edit.range)},
                                         {QStringLiteral("replacementUTF16Count"), QString::number(replacement.size())},
                                         {QStringLiteral("bundleIdentifier"), session->bundleIdentifier}};
             });
    // The two early refusals leave everything as it was, the flag included, and ask for no poll.
    if (m_store.applicationInProgress()) {
        co_return CorrectionApplyResult::failed(localized("Zeziz is still busy with the last fix."), replacement);
    }
    if (const auto reason = session->compatibility.applicationUnavailableReason(session->mutationCapabilities)) {
        co_return CorrectionApplyResult::failed(*reason, replacement);
    }

    m_store.setApplicationInProgress(true);
    const bool focused = co_await restoreManualTarget(session, cancellation);
    if (alive.isCancelled()) {
        co_return CorrectionApplyResult::failed(refocusText, replacement);
    }
    if (!focused || cancellation.isCancelled()) {
        m_store.setApplicationInProgress(false);
        requestPoll(QStringLiteral("rewrite_applied"));
        co_return CorrectionApplyResult::failed(refocusText, replacement);
    }

    m_store.setState(AssistantState::Kind::applyingCorrection);
    const std::vector<FieldEdit> edits{edit};
    // From here on only the coordinator's end stops the write: the caller's cancellation came
    // too late to leave the field untouched.
    const FieldWriteOutcome outcome = co_await writeEdits(edits, expectedText, *session, false);
    const QString unconfirmedText =
        localized("Zeziz couldn\u2019t confirm the edit. Check your text before trying again.");
    CorrectionApplyResult result = CorrectionApplyResult::applied(1);
    if (outcome.kind == FieldWriteOutcome::Kind::notApplied) {
        result = CorrectionApplyResult::failed(message(outcome.failure), replacement);
    } else if (outcome.kind == FieldWriteOutcome::Kind::failedAfterMutation) {
        result = CorrectionApplyResult::failed(unconfirmedText, replacement);
    }
    if (alive.isCancelled()) {
        co_return result;
    }
    m_store.setState(AssistantState::Kind::observingField);
    recordIn(rewriteSubsystem,
             outcome.kind == FieldWriteOutcome::Kind::applied ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning,
             QStringLiteral("rewrite.apply_finished"), std::nullopt, session->id,
             [&] { return DiagnosticFields{{QStringLiteral("outcome"), outcome.diagnosticName()}}; });

    switch (outcome.kind) {
    case FieldWriteOutcome::Kind::applied:
        recordUndo(session, expectedText, outcome.text, edits, false);
        // The dismissals belong to one field: another field's stay where they are. When they are
        // this field's, the session of this field goes too, as after a fix, so the next start
        // finds them already moved instead of carrying them through the edit a second time.
        if (m_dismissalField && m_dismissalField->matches(session->fieldHandle)) {
            m_dismissedCorrections = DismissedCorrectionPolicy::rebase(m_dismissedCorrections, edits);
            if (m_currentSession && m_currentSession->fieldHandle.matches(session->fieldHandle)) {
                m_currentSession.reset();
                m_store.setCorrections({});
            }
        }
        break;
    case FieldWriteOutcome::Kind::notApplied:
        // Nothing in the field changed: an older undo record still fits it.
        break;
    case FieldWriteOutcome::Kind::failedAfterMutation:
        setUndoRecord(std::nullopt);
        m_undoneSnapshot.reset();
        break;
    }
    m_store.setApplicationInProgress(false);
    requestPoll(QStringLiteral("rewrite_applied"));
    co_return result;
}

// MARK: undo

void FieldSessionCoordinator::undoLastCorrection() {
    if (m_store.applicationInProgress()) {
        record(DiagnosticLogLevel::info, QStringLiteral("correction.undo_ignored"), currentSessionID(),
               DiagnosticFields{{QStringLiteral("reason"), QStringLiteral("application_in_progress")}});
        return;
    }
    record(DiagnosticLogLevel::info, QStringLiteral("correction.undo_requested"),
           m_undoRecord ? std::optional<QUuid>(m_undoRecord->session->id) : std::nullopt,
           DiagnosticFields{{QStringLiteral("hasUndoRecord"), boolText(m_undoRecord.has_value())}});
    m_store.setApplicationInProgress(true);
    // A previous handle is dropped, not cancelled: none can be running while the flag was clear.
    m_manualApplicationTask.emplace();
    m_manualApplicationTask->generation = ++m_lastTaskGeneration;
    // Not kept: the frame frees itself when it ends; cancelling the handle's source ends it.
    runUndo(m_manualApplicationTask->generation, m_manualApplicationTask->source.token());
}

QCoro::Task<> FieldSessionCoordinator::runUndo(std::uint64_t generation, CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();

    // Ends the task's hold on the flag and the handle, and asks for the closing poll.
    const auto finish = [this, generation] {
        m_store.setApplicationInProgress(false);
        if (m_manualApplicationTask && m_manualApplicationTask->generation == generation) {
            m_manualApplicationTask.reset();
        }
        requestPoll(QStringLiteral("correction_undone"));
    };
    // The record is dropped and the user told that there is nothing to undo any more.
    const auto unavailable = [this, &finish] {
        const bool hasRecord = m_undoRecord.has_value();
        const bool paused = m_store.isPaused();
        const bool expired = hasRecord && m_clock.continuous() >= m_undoRecord->expiresAtContinuous;
        record(DiagnosticLogLevel::info, QStringLiteral("correction.undo_unavailable"),
               hasRecord ? std::optional<QUuid>(m_undoRecord->session->id) : std::nullopt,
               DiagnosticFields{{QStringLiteral("hasUndoRecord"), boolText(hasRecord)},
                                {QStringLiteral("paused"), boolText(paused)},
                                {QStringLiteral("expired"), boolText(expired)}});
        setUndoRecord(std::nullopt);
        m_store.setLastEditMessage(localized("Undo unavailable: the field or text changed."));
        finish();
    };

    if (!m_undoRecord || m_store.isPaused() ||
        !m_store.preferences().isCheckingEnabled(m_undoRecord->session->bundleIdentifier)) {
        unavailable();
        co_return;
    }
    const UndoRecord taken = *m_undoRecord;
    // Still the record this undo began with: a clear or stop() meanwhile dropped it.
    const auto sameRecord = [this, &taken] {
        return m_undoRecord && m_undoRecord->session == taken.session && m_undoRecord->edit == taken.edit;
    };

    const bool focused = co_await restoreManualTarget(taken.session, cancellation);
    if (alive.isCancelled()) {
        co_return;
    }
    if (!focused || cancellation.isCancelled() || !sameRecord()) {
        unavailable();
        co_return;
    }
    const std::optional<QString> text = co_await readFieldValue(taken.session->element);
    if (alive.isCancelled()) {
        co_return;
    }
    // The last moment a cancellation stops the undo: after this the inverse edits are written.
    if (!text || cancellation.isCancelled() || !sameRecord() ||
        m_clock.continuous() >= taken.expiresAtContinuous || sha256(*text) != taken.edit.expectedHash) {
        unavailable();
        co_return;
    }

    // Consumed before the write; the outcomes it would report stay with this undo.
    QList<TrackedSuggestion> outcomes = std::exchange(m_lastAppliedOutcomes, {});
    setUndoRecord(std::nullopt);
    const std::uint64_t consumedAt = m_undoRecordGeneration;

    const CorrectionUndoEdit &edit = taken.edit;
    const std::shared_ptr<FieldSession> &session = taken.session;
    const FieldWriteOutcome outcome = co_await writeEdits(edit.inverses, *text, *session, taken.keepsLineStructure);
    if (alive.isCancelled()) {
        co_return;
    }
    const bool confirmed =
        outcome.kind == FieldWriteOutcome::Kind::applied && sha256(outcome.text) == edit.restoredHash;

    if (outcome.kind == FieldWriteOutcome::Kind::applied) {
        m_dismissedCorrections = DismissedCorrectionPolicy::rebase(m_dismissedCorrections, edit.inverses);
        for (const TrackedSuggestion &tracked : outcomes) {
            reportOutcome(tracked, QStringLiteral("undone"), QStringLiteral("writer"), tracked.original, session->id);
        }
    }
    record(
        confirmed ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning, QStringLiteral("correction.undo_finished"),
        session->id,
        [&] {
            QStringList ranges;
            for (const FieldEdit &inverse : edit.inverses) {
                ranges.append(rangeText(inverse.range));
            }
            return DiagnosticFields{{QStringLiteral("outcome"), outcome.diagnosticName()},
                                    {QStringLiteral("restored"), boolText(confirmed)},
                                    {QStringLiteral("range"), ranges.join(QLatin1Char(','))}};
        },
        std::nullopt,
        [&] {
            QStringList originals;
            QStringList replacements;
            for (const FieldEdit &inverse : edit.inverses) {
                originals.append(inverse.original);
                replacements.append(inverse.replacement);
            }
            return DiagnosticFields{{QStringLiteral("original"), originals.join(QChar(0x1F))},
                                    {QStringLiteral("replacement"), replacements.join(QChar(0x1F))}};
        });

    if (outcome.kind == FieldWriteOutcome::Kind::notApplied) {
        // The writer changed nothing: the field still holds the fixed text, so the record still
        // serves while it lasts, unless a clear or stop() dropped records meanwhile. The user
        // hears why the write was refused, not that the text may have changed.
        if (m_undoRecordGeneration == consumedAt && m_clock.continuous() < taken.expiresAtContinuous) {
            setUndoRecord(taken);
            m_lastAppliedOutcomes = std::move(outcomes);
        }
        m_store.setLastEditMessage(message(outcome.failure));
        m_undoneSnapshot.reset();
    } else {
        m_store.setLastEditMessage(confirmed
                                       ? localized("Correction undone.")
                                       : localized("Could not confirm Undo. Check the text before trying again."));
        if (confirmed) {
            m_undoneSnapshot = FieldSnapshotAnalysisSuppression{session->fieldHandle, edit.restoredHash};
        } else {
            m_undoneSnapshot.reset();
        }
    }
    // The next poll starts a new session on what the field now holds; the store keeps none of
    // the old one's corrections meanwhile.
    m_currentSession.reset();
    m_store.setCorrections({});
    finish();
}

} // namespace dz
