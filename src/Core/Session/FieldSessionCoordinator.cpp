// Construction, the lifecycle operations, the shared helpers and the records of the coordinator.
// The poll loop, the session start, the checks and the presentation live in their own files.
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QLocale>

#include <algorithm>

namespace dz {

namespace {

// Opens the socket in the background. The frame holds the client, not the coordinator, so it
// may outlive the coordinator safely; the client handles its own failures.
QCoro::Task<> warmUp(std::shared_ptr<CorrectionSocketClient> socket) { co_await socket->connect(); }

} // namespace

// Dependencies are kept as members first, because the scheduler and the observer built in the body
// take several of them. The callbacks go in last, since they are set on an observer that must
// already exist. Nothing is watched yet: the observer stays idle until start() runs.
FieldSessionCoordinator::FieldSessionCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_store(dependencies.store),
      m_accessibility(dependencies.accessibility),
      m_applicationMonitor(dependencies.applicationMonitor),
      m_workspace(dependencies.workspace),
      m_aiConfiguration(dependencies.aiConfiguration),
      m_presenter(dependencies.presenter),
      m_dictation(dependencies.dictation),
      m_writer(dependencies.writer),
      m_segmenter(dependencies.segmenter),
      m_diagnosticLog(dependencies.diagnosticLog),
      m_fieldSessionID(QUuid::createUuid()),
      m_clock(dependencies.clock) {
    // The socket is optional. The callable holds its own shared pointer, so the client lives at
    // least as long as the callable; without a socket an empty action takes its place, and calling
    // it does nothing instead of throwing as an empty std::function would.
    if (auto socket = dependencies.correctionSocket) {
        m_prewarmConnection = [socket] { warmUp(socket); };
    } else {
        m_prewarmConnection = [] {};
    }
    m_scheduler = std::make_unique<AnalysisScheduler>(AnalysisScheduler::Dependencies{
        dependencies.aiTransport, m_aiConfiguration, dependencies.correctionCache, m_diagnosticLog, m_clock});
    m_observer = std::make_unique<FieldObserver>(FieldObserver::Dependencies{
        m_accessibility, m_diagnosticLog, m_clock, dependencies.workspace, dependencies.input});
    installCallbacks();
}

// The lifetime token is cancelled before anything is taken apart, because cancelling a wait can
// resume its frame at once. The observer and the scheduler are then released explicitly, while the
// remaining members still exist.
FieldSessionCoordinator::~FieldSessionCoordinator() {
    // Every frame and callback resumed from here on finds the token cancelled and leaves.
    m_lifetime.cancel();
    if (m_pollTask) {
        m_pollTask->source.cancel();
    }
    cancelManualApplicationTask();
    m_observer.reset();
    m_scheduler.reset();
}

// Each callback captures a raw `this` together with a copy of the lifetime token. The copy stays
// readable after the coordinator is gone, so it must be tested before any member is touched. This
// matters most for the presenter, which is only referenced here and can keep its callback longer
// than the coordinator lives.
void FieldSessionCoordinator::installCallbacks() {
    const CancellationToken alive = m_lifetime.token();
    m_presenter.isCurrent = [this, alive](const std::shared_ptr<FieldSession> &session) {
        // The middle test keeps a null session from counting as current when there is no session,
        // since two null pointers compare equal.
        return !alive.isCancelled() && m_currentSession && session == m_currentSession;
    };
    m_observer->pollRequested = [this, alive](const QString &trigger) {
        if (!alive.isCancelled()) {
            requestPoll(trigger);
        }
    };
    // A moved or resized field, like a scroll tick below, only leads to presenting the current
    // session again; no poll is requested for it.
    m_observer->geometryChanged = [this, alive] {
        if (!alive.isCancelled()) {
            presentCurrentSession();
        }
    };
    m_observer->scrollingChanged = [this, alive](bool scrolling) {
        if (!alive.isCancelled()) {
            scrollingChanged(scrolling);
        }
    };
    m_observer->scrolled = [this, alive] {
        if (!alive.isCancelled()) {
            presentCurrentSession();
        }
    };
}

// ---- lifecycle

void FieldSessionCoordinator::start() {
    record(DiagnosticLogLevel::info, QStringLiteral("monitoring.started"), std::nullopt, [locale = currentLocaleIdentifier()] {
        return DiagnosticFields{{QStringLiteral("pollIntervalSeconds"), QString::number(pollIntervalSeconds)},
                                {QStringLiteral("locale"), locale}};
    });
    m_isRunning = true;
    m_observer->start();
    // A running observer restarts and forgets a scroll in progress without reporting its end:
    // that scroll ends here, as it would have ended for the observer.
    if (m_presenter.suspension.contains(OverlaySuspension::scrolling())) {
        m_presenter.suspension.remove(OverlaySuspension::scrolling());
        presentCurrentSession();
    }
    // Asks for the first look at once. The watchdog's own first tick comes 0.25 s later, and this
    // direct request does not pass through the observer, so it does not count as the observer's
    // last poll request.
    requestPoll(QStringLiteral("monitoring_started"));
}

// Undoes start() and drops what belongs to the monitored field: the running and queued polls, the
// undo record, the dismissals, the dictation suppression and the session.
void FieldSessionCoordinator::stop() {
    // Recorded first, because the session identifier and the number of requests in flight are lost
    // in the steps below.
    record(DiagnosticLogLevel::info, QStringLiteral("monitoring.stopped"), currentSessionID(),
           DiagnosticFields{{QStringLiteral("inFlightRequestCount"),
                             QString::number(m_scheduler->inFlightRequestCount())}});
    m_isRunning = false;
    if (m_pollTask) {
        m_pollTask->source.cancel();
        m_pollTask.reset();
    }
    m_queuedPollTrigger.reset();
    cancelManualApplicationTask();
    setUndoRecord(std::nullopt);
    m_dismissedCorrections.clear();
    m_dismissalField.reset();
    m_observer->stop();
    // The observer forgets a scroll in progress without reporting its end; the scrolling reason
    // would otherwise keep every later session's underlines hidden.
    m_presenter.suspension.remove(OverlaySuspension::scrolling());
    m_scheduler->cancelAll();
    m_dictationAnalysisSuppression.reset();
    // The session is released only after the hide, so isCurrent still recognises it during that
    // call.
    m_presenter.hide(QStringLiteral("monitoring_stopped"), true);
    m_currentSession.reset();
}

// A pause, or checking turned off for the session's application, ends in the paused state and
// schedules nothing. Otherwise running work is cancelled, and either a poll looks for a field or
// the existing session is checked again.
void FieldSessionCoordinator::configurationDidChange() {
    cancelManualApplicationTask();
    if (m_store.isPaused()) {
        cancelAndHide(AssistantState::Kind::paused);
        return;
    }
    if (m_currentSession && !m_store.preferences().isCheckingEnabled(m_currentSession->bundleIdentifier)) {
        cancelAndHide(AssistantState::Kind::paused);
        return;
    }
    record(DiagnosticLogLevel::info, QStringLiteral("configuration.changed"), currentSessionID(),
           [generation = m_aiConfiguration.requestGeneration(), locale = currentLocaleIdentifier()] {
               return DiagnosticFields{{QStringLiteral("generation"), QString::number(generation)},
                                       {QStringLiteral("locale"), locale}};
           });
    m_scheduler->cancelAll();
    m_pendingCheck.reset();
    if (!m_currentSession) {
        requestPoll(QStringLiteral("configuration_changed"));
        return;
    }
    const std::shared_ptr<FieldSession> session = m_currentSession;
    // Both lists come from checks made under the earlier settings, so they are emptied and the
    // waiting phase is shown before the new check is scheduled.
    session->aiCorrections.clear();
    session->retainedCorrections.clear();
    session->analysis = AnalysisPhase::waiting();
    refreshPresentation(false);
    // The refresh never replaces the session; the copy keeps it alive whatever it does.
    scheduleAnalysis(session, configurationRecheckDelay, AnalysisTrigger::configuration, std::nullopt,
                     m_clock.wallTime());
}

// Only a completed dictation sets the suppression, tied to one field and one snapshot hash; any
// other ending leaves an earlier one in place. It is set before the poll is requested, so that
// poll already finds it. The poll is requested however the dictation ended.
void FieldSessionCoordinator::dictationDidFinish(const LiveTranscriptionCompletion &completion) {
    if (completion.kind == LiveTranscriptionCompletion::Kind::completed) {
        m_dictationAnalysisSuppression = FieldSnapshotAnalysisSuppression{completion.field, completion.snapshotHash};
        record(DiagnosticLogLevel::debug, QStringLiteral("analysis.dictation_suppression_set"), currentSessionID(),
               DiagnosticFields{{QStringLiteral("snapshotHash"), completion.snapshotHash}});
    }
    requestPoll(QStringLiteral("dictation_finished"));
}

// ---- shared helpers

void FieldSessionCoordinator::cancelManualApplicationTask() {
    // The handle stays: the task clears it itself when it ends.
    if (m_manualApplicationTask) {
        // This only signals the task, so the handle can still be set after the call returns; a set
        // handle does not mean the task is still wanted.
        m_manualApplicationTask->source.cancel();
    }
}

QString FieldSessionCoordinator::currentLocaleIdentifier() const {
    return localeIdentifier(QLocale::system());
}

// Builds the request from the session's segment and its surrounding context plus the preferences
// as they are now, so the same session can give a different request after a settings change.
CorrectionRequest FieldSessionCoordinator::correctionRequest(const FieldSession &session,
                                                             const QUuid &requestID) const {
    const PreferencesStore &preferences = m_store.preferences();
    // Base 0: the answer's ranges count from the segment's start and are moved afterwards.
    return makeCorrectionRequest(requestID, session.analysisSegment, session.analysisContextBefore,
                                 session.analysisContextAfter, currentLocaleIdentifier(),
                                 preferences.dictionaryWords(), preferences.ignoredRuleIDs(), 0, std::nullopt,
                                 readerLanguage(), std::nullopt, preferences.writerGender());
}

// The key is built from the same request that would be sent, but with a null identifier. Two
// checks of the same text under the same settings therefore build equal requests here, although
// each real request has its own identifier.
CorrectionCacheKey FieldSessionCoordinator::correctionCacheKey(const FieldSession &session) const {
    return CorrectionCacheKey(correctionRequest(session, QUuid()));
}

QString FieldSessionCoordinator::gateName(const FieldSessionMachine::Gate &gate) {
    return FieldSessionMachine::gateName(gate);
}

QString FieldSessionCoordinator::decisionName(const FieldSessionMachine::FieldDecision &decision) {
    return FieldSessionMachine::decisionName(decision);
}

std::optional<QUuid> FieldSessionCoordinator::currentSessionID() const {
    return m_currentSession ? std::optional<QUuid>(m_currentSession->id) : std::nullopt;
}

// Without a log this does nothing, so callers need not test for one. No message text is passed on;
// recordIn() is the variant that takes one, along with a subsystem of the caller's choice.
void FieldSessionCoordinator::record(DiagnosticLogLevel level, const QString &name,
                                     const std::optional<QUuid> &sessionID, const LazyDiagnosticFields &metadata,
                                     const std::optional<QUuid> &requestID, const LazyDiagnosticFields &content) const {
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystem, name, std::nullopt, sessionID, requestID, metadata, content);
    }
}

void FieldSessionCoordinator::recordIn(const QString &subsystemName, DiagnosticLogLevel level, const QString &name,
                                       const std::optional<QString> &message, const std::optional<QUuid> &sessionID,
                                       const LazyDiagnosticFields &metadata, const LazyDiagnosticFields &content) const {
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, subsystemName, name, message, sessionID, std::nullopt, metadata, content);
    }
}

// The one place that keeps the record, its generation and the store's undo flag in step. The
// generation also rises when the record is cleared: noted as 4, it reads 6 after a clear and a new
// record, so the change shows even if both records look alike. The applied outcomes are emptied on
// each call, so new ones must be stored afterwards.
void FieldSessionCoordinator::setUndoRecord(std::optional<UndoRecord> record) {
    ++m_undoRecordGeneration;
    m_lastAppliedOutcomes.clear();
    m_undoRecord = std::move(record);
    m_store.setCanUndoCorrection(m_undoRecord.has_value());
}

} // namespace dz
