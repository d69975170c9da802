// The poll loop: one poll at a time, the latest waiting trigger replayed when it ends; each poll
// gates the read, reads the focused field on the accessibility executor, keeps the bookkeeping
// of the read up to date, asks the machine for a decision and carries it out. Also the
// reactions to scrolling and the re-presentation of the current session.
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Text/StringHelpers.h"

namespace dz {

void FieldSessionCoordinator::requestPoll(const QString &trigger) {
    if (!m_isRunning) {
        return;
    }
    if (m_pollTask) {
        if (!m_queuedPollTrigger || *m_queuedPollTrigger != trigger) {
            recordPollQueued(trigger, m_queuedPollTrigger);
        }
        m_queuedPollTrigger = trigger;
        return;
    }
    m_pollTask.emplace();
    m_pollTask->generation = ++m_lastTaskGeneration;
    // Not kept: the frame frees itself when it ends; cancelling the handle's source ends it.
    runPollTask(trigger, m_pollTask->generation, m_pollTask->source.token());
}

QCoro::Task<> FieldSessionCoordinator::runPollTask(QString trigger, std::uint64_t generation,
                                                   CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    co_await poll(std::move(trigger), std::move(cancellation));
    if (alive.isCancelled()) {
        co_return;
    }
    // stop() and start() while this poll read: the handle now names a newer poll, whose handle
    // and queued trigger are not this task's to touch.
    if (!m_pollTask || m_pollTask->generation != generation) {
        co_return;
    }
    m_pollTask.reset();
    if (m_queuedPollTrigger) {
        const QString next = *std::exchange(m_queuedPollTrigger, std::nullopt);
        requestPoll(next);
    }
}

bool FieldSessionCoordinator::isDazEvizaFrontmost() const {
    if (m_applicationMonitor.isOwnApplicationActive()) {
        return true;
    }
    const auto frontmost = m_applicationMonitor.activeProcessIdentifier();
    return frontmost && *frontmost == m_applicationMonitor.ownProcessIdentifier();
}

FieldSessionMachine::Environment FieldSessionCoordinator::pollEnvironment() const {
    FieldSessionMachine::Environment environment;
    environment.userSessionActive = m_applicationMonitor.isUserSessionActive();
    environment.activeBundleIdentifier = m_applicationMonitor.bundleIdentifier();
    environment.trusted = m_accessibility.accessibility().isProcessTrusted();
    environment.paused = m_store.isPaused();
    environment.applying = m_store.applicationInProgress();
    environment.scrolling = m_observer->isScrolling();
    environment.hasSession = bool(m_currentSession);
    environment.dazEvizaFrontmost = isDazEvizaFrontmost();
    return environment;
}

QCoro::Task<> FieldSessionCoordinator::poll(QString trigger, CancellationToken cancellation) {
    using FieldSessionMachine::Gate;
    const CancellationToken alive = m_lifetime.token();
    const FieldSessionMachine::Environment environment = pollEnvironment();

    // Expiry reads the continuous clock: a wall clock set back cannot stretch the undo window.
    if (m_undoRecord && m_clock.continuous() >= m_undoRecord->expiresAtContinuous) {
        setUndoRecord(std::nullopt);
    }
    const Duration startedAt = m_clock.monotonic();

    const Gate gate = FieldSessionMachine::gate(environment);
    if (gate.kind != Gate::Kind::readField) {
        recordPollGated(gate, environment, trigger);
        switch (gate.kind) {
        case Gate::Kind::wait:
        case Gate::Kind::readField:
            break;
        case Gate::Kind::suspendForDazEviza:
            if (!m_presenter.suspension.contains(OverlaySuspension::ownApplicationFrontmost())) {
                m_presenter.suspension.insert(OverlaySuspension::ownApplicationFrontmost());
                m_presenter.hide(QStringLiteral("dazeviza_became_active"), false);
            }
            break;
        case Gate::Kind::clear:
            if (gate.stopObserving) {
                m_observer->stopObservingField();
            }
            cancelAndHide(gate.state);
            break;
        }
        co_return;
    }

    m_pollGateLogFilter.reset();
    const bool fullFidelity = m_diagnosticLog && m_diagnosticLog->isFullFidelityEnabled();
    const std::optional<std::int32_t> frontmost = m_applicationMonitor.activeProcessIdentifier();
    AccessibilityService *const service = &m_accessibility;
    auto readJob = [service, frontmost, fullFidelity] {
        return service->focusedEditableField(frontmost, false, false, true, fullFidelity);
    };
    auto reading = m_accessibility.actor().run(std::move(readJob));
    ExecutorResult<std::optional<FocusedFieldSnapshot>> read = co_await std::move(reading);
    if (alive.isCancelled()) {
        co_return;
    }
    // An executor that went away read nothing; a stop, a cancelled task, a fix that began or a
    // pause that came while the read ran makes the read stale. The next poll starts afresh.
    if (!read || !m_isRunning || cancellation.isCancelled() || m_store.applicationInProgress() ||
        m_store.isPaused()) {
        co_return;
    }
    const OverlaySuspension savedSuspension = m_presenter.suspension;
    const std::optional<FocusedFieldSnapshot> snapshot = std::move(*read);

    FieldSessionMachine::FieldReading fieldReading;
    QString hash;
    if (snapshot) {
        m_presenter.suspension.remove(OverlaySuspension::ownApplicationFrontmost());
        m_observer->observe(*snapshot);
        hash = snapshot->textDigest.isEmpty() ? sha256(snapshot->text) : snapshot->textDigest;
        const bool whole =
            snapshot->textBaseUTF16Offset == 0 && snapshot->text.size() == snapshot->documentUTF16Length;
        if (whole) {
            m_userEditedTextProtection.observe(snapshot->fieldHandle, snapshot->text);
        }
        // The record serves only its own field while it lasts; a window of the text cannot tell
        // whether the text is still the fixed one, so only a whole read tests the hash.
        if (m_undoRecord) {
            const bool fits = m_undoRecord->session->fieldHandle == snapshot->fieldHandle &&
                              m_clock.continuous() < m_undoRecord->expiresAtContinuous &&
                              (!whole || hash == m_undoRecord->edit.expectedHash);
            if (!fits) {
                setUndoRecord(std::nullopt);
            }
        }
        if (m_undoneSnapshot && m_undoneSnapshot->action(snapshot->fieldHandle, hash) ==
                                    FieldSnapshotAnalysisSuppression::Action::clear) {
            m_undoneSnapshot.reset();
        }
        recordSnapshot(*snapshot, hash, trigger);
        recordFieldChange(*snapshot, hash, trigger);
        fieldReading.field = snapshot->fieldHandle;
        fieldReading.isCheckingEnabled = m_store.preferences().isCheckingEnabled(snapshot->bundleIdentifier);
        fieldReading.snapshotSelection = snapshot->selectedRange;
    } else {
        auto failureJob = [service] { return service->focusedFieldFailureMetadata; };
        auto failure = m_accessibility.actor().run(std::move(failureJob));
        ExecutorResult<QMap<QString, QString>> failureMetadata = co_await std::move(failure);
        if (alive.isCancelled()) {
            co_return;
        }
        if (!failureMetadata || !m_isRunning || cancellation.isCancelled()) {
            co_return;
        }
        recordFieldUnavailable(*failureMetadata, trigger);
        fieldReading.isCheckingEnabled = true;
    }
    fieldReading.isDictationActive = m_dictation.status.isActive();
    if (m_dictation.activeSession) {
        fieldReading.dictationField = m_dictation.activeSession->fieldHandle;
    } else if (m_currentSession) {
        fieldReading.dictationField = m_currentSession->fieldHandle;
    }
    if (m_currentSession) {
        fieldReading.sessionField = m_currentSession->fieldHandle;
        fieldReading.sessionSnapshotHash = m_currentSession->currentSnapshotHash;
        fieldReading.sessionSelection = m_currentSession->selectedRangeUTF16;
    }
    fieldReading.snapshotHash = hash;

    const FieldSessionMachine::FieldDecision decision = FieldSessionMachine::decide(fieldReading);
    recordPollDecided(decision, fieldReading, snapshot, environment, trigger, startedAt);
    co_await carryOut(decision, snapshot, hash, savedSuspension, trigger);
}

QCoro::Task<> FieldSessionCoordinator::carryOut(FieldSessionMachine::FieldDecision decision,
                                                std::optional<FocusedFieldSnapshot> snapshot, QString hash,
                                                OverlaySuspension savedSuspension, QString trigger) {
    using FieldSessionMachine::FieldDecision;
    switch (decision.kind) {
    case FieldDecision::Kind::startSession:
        // The machine starts a session only from a read.
        if (snapshot) {
            co_await startSession(std::move(*snapshot), std::move(hash), decision.continuesField);
        }
        break;
    case FieldDecision::Kind::reuseSession:
        if (m_currentSession && (savedSuspension.contains(OverlaySuspension::ownApplicationFrontmost()) ||
                                 savedSuspension.contains(OverlaySuspension::fieldOffScreen()))) {
            recordSessionReused(hash);
            presentCurrentSession();
        }
        break;
    case FieldDecision::Kind::keepForDictation:
        recordAnalysisSuspended(trigger);
        break;
    case FieldDecision::Kind::clear:
        cancelAndHide(decision.state);
        break;
    }
}

void FieldSessionCoordinator::scrollingChanged(bool scrolling) {
    // Whenever scrolling ends its reason goes, with or without a session: a scroll that outlived
    // its session must not keep the next session's underlines hidden.
    if (!scrolling) {
        m_presenter.suspension.remove(OverlaySuspension::scrolling());
    }
    if (!m_currentSession) {
        return;
    }
    if (scrolling) {
        m_presenter.suspend(OverlaySuspension::scrolling(), QStringLiteral("scroll_started"));
    } else {
        requestPoll(QStringLiteral("scroll_ended"));
    }
    presentCurrentSession();
}

void FieldSessionCoordinator::presentCurrentSession() {
    if (const std::shared_ptr<FieldSession> session = m_currentSession) {
        m_presenter.present(session, session->mergedCorrections, badgeStatus(*session));
    }
}

} // namespace dz
