// The main loop's controller: follows the focused text field of other applications, keeps at
// most one FieldSession (the session of that field), starts, schedules and runs its checks and
// presents what they find. One object on the main thread, built last by the composition root.
//
//   FieldSessionCoordinator coordinator({store, accessibility, monitor, aiConfiguration, presenter,
//                                        dictation, writer, transport, socket, segmenter, cache,
//                                        log, clock, workspace, input, ownProcessID});
//   coordinator.start();                          // observer on, first poll "monitoring_started"
//   preferences.analysisConfigurationChanged = [&] { coordinator.configurationDidChange(); };
//   coordinator.stop();                           // at termination
//
// Contract:
// - main thread only; every coroutine it starts re-reads the state it needs after each co_await
//   and first tests the coordinator's lifetime token, so a frame resumed after the coordinator
//   died touches nothing of it;
// - one poll at a time; a trigger that arrives meanwhile waits (the latest one only) and is
//   polled when the running poll ends. A poll task that finds another task in the handle when it
//   ends (stop() and start() came while it read) ends quietly;
// - sessions are shared (std::shared_ptr) with the presenter and the dictation controller;
//   "the same session" is pointer identity, and no raw pointer or reference to a session or into
//   a member container is kept across a suspension;
// - running work ends by cancellation, never by waiting: stop() cancels the poll, the manual
//   fix task, the scheduler's debounce and requests, and the observer; the destructor cancels the
//   same, so late callbacks and resumed frames fall silent;
// - every wait goes through the injected clock; spans use its monotonic reading, wall dates only
//   where a record shows them or a stored date is compared;
// - every record is written only with a diagnostic log.
#pragma once

#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Analysis/UserEditedTextProtection.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Overlays/OverlayPresenting.h"
#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Session/AnalysisScheduler.h"
#include "Core/Session/CorrectionApplyResult.h"
#include "Core/Session/FieldObserver.h"
#include "Core/Session/FieldSessionMachine.h"
#include "Core/Session/SessionPolicies.h"
#include "Core/Transcription/DictationController.h"
#include "DazEvizaCore/Analysis/CorrectionResultCache.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Editing/CorrectionUndoEdit.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Models/SuggestionLedger.h"
#include "DazEvizaCore/Text/TextSegmenter.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Health/DiagnosticRepeatFilter.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "Models/AssistantState.h"
#include "Models/FieldModel.h"
#include "Models/FieldSession.h"
#include "Platform/InputMonitor.h"
#include "Platform/Workspace.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class FieldSessionCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        AppStore &store;
        AccessibilityService &accessibility;
        ApplicationMonitor &applicationMonitor;
        AIConfigurationStore &aiConfiguration;
        OverlayPresenting &presenter;
        DictationController &dictation;
        FieldWriter &writer;
        // How the scheduler reaches the service: the HTTP client with the socket client first.
        AnalysisTransport &aiTransport;
        // The socket the prewarm opens ahead of a session's first check; null: nothing to warm.
        std::shared_ptr<CorrectionSocketClient> correctionSocket;
        TextSegmenter segmenter;
        CorrectionResultCache &correctionCache;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog; // null: nothing is recorded
        Clock &clock;                                      // the main thread's clock
        // What the field observer listens to besides the field itself.
        Workspace &workspace;
        InputMonitor &input;
    };

    // The last fix or rewrite, for an undo.
    struct UndoRecord {
        std::shared_ptr<FieldSession> session;
        CorrectionUndoEdit edit; // `expiresAt`: the wall date the records show
        bool keepsLineStructure = false;
        // When the record expires, on the clock's continuous reading: expiry is decided here, so
        // a wall clock set back cannot stretch the undo window.
        Duration expiresAtContinuous{};
    };
    // The check that waits for its delay or runs.
    struct PendingCheck {
        QUuid checkID;
        QUuid ticket;
        friend bool operator==(const PendingCheck &, const PendingCheck &) = default;
    };
    // The previous field read, for the field change record.
    struct ObservedField {
        FieldHandle field;
        QString hash;
        UTF16Range selection;
        qsizetype baseOffset = 0;
        QString text;
    };
    // A running task: cancelled through its source, told apart from a later one by its
    // generation. The frame itself is never destroyed to cancel it.
    struct TaskHandle {
        CancellationSource source;
        std::uint64_t generation = 0;
    };

    static inline const QString subsystem = QStringLiteral("correction_pipeline");
    static inline const QString pollSubsystem = QStringLiteral("accessibility");
    static constexpr double repeatFilterHeartbeat = 300.0;
    // The field observer's watchdog period, as "monitoring.started" reports it.
    static constexpr double pollIntervalSeconds = 0.25;
    static constexpr Duration configurationRecheckDelay = std::chrono::milliseconds(600);
    static constexpr Duration undoWindow = std::chrono::seconds(300);
    // Focus checks after activating the target application, and the pause between two.
    static constexpr int focusRestoreAttempts = 10;
    static constexpr Duration focusRestoreInterval = std::chrono::milliseconds(30);
    // A suggestion absent from the presented corrections for longer than this has ended.
    static constexpr Duration outcomeAbsenceLimit = std::chrono::seconds(5);

    explicit FieldSessionCoordinator(Dependencies dependencies, QObject *parent = nullptr);
    ~FieldSessionCoordinator() override;
    FieldSessionCoordinator(const FieldSessionCoordinator &) = delete;
    FieldSessionCoordinator &operator=(const FieldSessionCoordinator &) = delete;

    // ---- lifecycle (FieldSessionCoordinator.cpp)
    void start();
    void stop();
    void configurationDidChange();
    void dictationDidFinish(const LiveTranscriptionCompletion &completion);

    // ---- what others read
    [[nodiscard]] const std::shared_ptr<FieldSession> &currentSession() const { return m_currentSession; }
    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    // The badge of a session (CoordinatorPresentation.cpp).
    [[nodiscard]] OverlayBadgeStatus badgeStatus(const FieldSession &session) const;
    // The key the result cache holds the session's check under: the key of the very request a
    // check of the session sends.
    [[nodiscard]] CorrectionCacheKey correctionCacheKey(const FieldSession &session) const;

    // The log names of the machine's answers.
    [[nodiscard]] static QString gateName(const FieldSessionMachine::Gate &gate);
    [[nodiscard]] static QString decisionName(const FieldSessionMachine::FieldDecision &decision);
    [[nodiscard]] static QString analysisName(const AnalysisPhase &phase);

    // ---- fixes (CoordinatorApply.cpp)
    // Applies corrections the user accepted; returns at once. `completion` is called exactly
    // once, on the main thread, unless the coordinator is destroyed before the work starts.
    void apply(QList<Correction> corrections, std::function<void(const CorrectionApplyResult &)> completion = {});
    // The text offered for copying: `text` with every correction applied, when all fit.
    [[nodiscard]] static std::optional<QString> copyText(const QList<Correction> &corrections, const QString &text);
    // The user text of a writer failure.
    [[nodiscard]] static QString message(FieldWriteFailure failure);

    // ---- rewrite and undo (CoordinatorRewriteUndo.cpp)
    // Writes one rewrite into the field of `session` (not necessarily the current one).
    // `cancellation` is the caller's.
    QCoro::Task<CorrectionApplyResult> applyRewrite(FieldEdit edit, QString expectedText,
                                                    std::shared_ptr<FieldSession> session,
                                                    CancellationToken cancellation = {});
    // Takes back the last fix or rewrite; returns at once and reports through the store.
    void undoLastCorrection();

    // ---- dismissals (CoordinatorDismissal.cpp); never refused, also while a fix is written
    void dismiss(const Correction &correction);
    void addToDictionary(const Correction &correction);
    void ignoreRule(const Correction &correction);

    // ---- diagnostics (CoordinatorOutcomes.cpp)
    // The snapshot the app shell's periodic health record merges in.
    [[nodiscard]] DiagnosticFields diagnosticState() const;
    [[nodiscard]] static DiagnosticFields outcomeDetails(const Correction &correction, const FieldSession &session);
    [[nodiscard]] static DiagnosticFields correctionMetadata(const QList<Correction> &corrections);
    [[nodiscard]] static DiagnosticFields correctionContent(const QList<Correction> &corrections);
    // The ledger key of a correction: original, U+0000, replacement.
    [[nodiscard]] static QString suggestionKey(const Correction &correction);

    // Set by the composition root: called after every landed fix with the corrections and the
    // field text they were applied to.
    std::function<void(const QList<Correction> &corrections, const QString &text)> fixesApplied;
    // Speaks a screen-reader announcement, on the main thread. Speaks nothing until the
    // composition root gives it a voice.
    std::function<void(const QString &text)> announce = [](const QString &) {};

private:
    // Tests reach the internals through a specialisation of their own.
    template <typename Tag>
    friend struct CoordinatorTestAccess;

    // ---- lifecycle and shared helpers (FieldSessionCoordinator.cpp)
    void installCallbacks();
    void cancelManualApplicationTask();
    // The check request of the session, as a check sends it; `requestID` new for each check.
    [[nodiscard]] CorrectionRequest correctionRequest(const FieldSession &session, const QUuid &requestID) const;
    // The form correction requests carry of the user's current locale.
    [[nodiscard]] QString currentLocaleIdentifier() const;
    void record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &sessionID,
                const LazyDiagnosticFields &metadata = {}, const std::optional<QUuid> &requestID = std::nullopt,
                const LazyDiagnosticFields &content = {}) const;
    // A record with a message, or in another subsystem than the coordinator's own.
    void recordIn(const QString &subsystemName, DiagnosticLogLevel level, const QString &name,
                  const std::optional<QString> &message, const std::optional<QUuid> &sessionID,
                  const LazyDiagnosticFields &metadata = {}, const LazyDiagnosticFields &content = {}) const;
    // Replaces (or, with none, drops) the undo record. Whatever happens to the record empties
    // `lastAppliedOutcomes` (only a fix refills it, after recording its own record) and sets
    // the store's `canUndoCorrection`.
    void setUndoRecord(std::optional<UndoRecord> record);
    [[nodiscard]] std::optional<QUuid> currentSessionID() const;

    // ---- poll loop (CoordinatorPoll.cpp)
    void requestPoll(const QString &trigger);
    QCoro::Task<> runPollTask(QString trigger, std::uint64_t generation, CancellationToken cancellation);
    QCoro::Task<> poll(QString trigger, CancellationToken cancellation);
    QCoro::Task<> carryOut(FieldSessionMachine::FieldDecision decision, std::optional<FocusedFieldSnapshot> snapshot,
                           QString hash, OverlaySuspension savedSuspension, QString trigger);
    void scrollingChanged(bool scrolling);
    // Presents the current session again, when there is one.
    void presentCurrentSession();
    [[nodiscard]] FieldSessionMachine::Environment pollEnvironment() const;
    [[nodiscard]] bool isDazEvizaFrontmost() const;

    // ---- poll records (CoordinatorPollDiagnostics.cpp)
    void recordPollQueued(const QString &trigger, const std::optional<QString> &replacedTrigger);
    void recordPollGated(const FieldSessionMachine::Gate &gate, const FieldSessionMachine::Environment &environment,
                         const QString &trigger);
    void recordFieldUnavailable(const QMap<QString, QString> &failureMetadata, const QString &trigger);
    void recordSnapshot(const FocusedFieldSnapshot &snapshot, const QString &hash, const QString &trigger);
    void recordFieldChange(const FocusedFieldSnapshot &snapshot, const QString &hash, const QString &trigger);
    void recordPollDecided(const FieldSessionMachine::FieldDecision &decision,
                           const FieldSessionMachine::FieldReading &reading,
                           const std::optional<FocusedFieldSnapshot> &snapshot,
                           const FieldSessionMachine::Environment &environment, const QString &trigger,
                           Duration pollStartedAt);
    void recordSessionReused(const QString &hash);
    void recordAnalysisSuspended(const QString &trigger);

    // ---- suggestion outcomes and announcements (CoordinatorOutcomes.cpp)
    void trackOutcomes(FieldSession &session);
    void settleOutcomes(const QString &reason, const FieldSession &session);
    void recordBlockedState(const FieldSession &session);
    // Speaks a changed count of visible corrections (the refresh then stores the count itself).
    void announceFoundCount(const FieldSession &session, qsizetype visibleCount);
    std::optional<TrackedSuggestion> endOutcome(const Correction &correction, const QString &outcome,
                                                const QString &finalText, const FieldSession &session);
    void reportOutcome(const TrackedSuggestion &tracked, const QString &outcome, const QString &reason,
                       const std::optional<QString> &finalText, const QUuid &sessionID);
    [[nodiscard]] bool isBeingWritten(const Correction &correction) const;
    // The fix that was being written has ended: the suggestions dismissed meanwhile end as
    // dismissed unless it landed (then the fix's own "accepted" is their one outcome).
    void endWrite(bool landed);
    // (end of outcomes)

    // Fixes (CoordinatorApply.cpp)
    QCoro::Task<CorrectionApplyResult> applyConfirmed(QList<Correction> corrections, CancellationToken cancellation);
    // True when the session's field is focused (again). Shared with the rewrite and the undo.
    QCoro::Task<bool> restoreManualTarget(std::shared_ptr<FieldSession> session, CancellationToken cancellation);
    // The field's whole value on the AXActor; a failed "AXValue" with "AXNumberOfCharacters" 0
    // reads as the empty text. Shared with the undo.
    QCoro::Task<std::optional<QString>> readFieldValue(AXElement element);
    void recordUndo(const std::shared_ptr<FieldSession> &session, const QString &before, const QString &after,
                    const std::vector<FieldEdit> &applied, bool keepsLineStructure);
    // The write of a fix, rewrite or undo into the session's field. Configuration changes,
    // clears and stop() stop such work only before its write: from this call on it runs to the
    // writer's own outcome, and only the coordinator's end cuts it short.
    QCoro::Task<FieldWriteOutcome> writeEdits(std::vector<FieldEdit> edits, QString expectedText,
                                              const FieldSession &session, bool keepsLineStructure);
    // The bookkeeping of a landed fix: undo record, counters, journal, announcement, record,
    // dismissals, outcomes; then the session goes.
    void recordLandedFix(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                         const std::vector<FieldEdit> &edits, const QString &before, const QString &after);
    // The task apply() starts: the work, then the flag, the handle, the completion and the poll.
    QCoro::Task<> runApplication(QList<Correction> corrections,
                                 std::function<void(const CorrectionApplyResult &)> completion,
                                 std::uint64_t generation, CancellationToken cancellation);
    // (end of fixes)

    // Rewrite and undo (CoordinatorRewriteUndo.cpp)
    QCoro::Task<> runUndo(std::uint64_t generation, CancellationToken cancellation);
    // (end of rewrite and undo)

    // Session start (CoordinatorSessionStart.cpp)
    QCoro::Task<> startSession(FocusedFieldSnapshot snapshot, QString hash, bool continuesField);
    void recordSessionCreated(const FieldSession &session, bool continuesField);
    // (end of session start)

    // Checks (CoordinatorAnalysis.cpp)
    // `failureShown`: the failure the session keeps showing while the check waits (a retry after
    // the service could not be reached), instead of a waiting check.
    void scheduleAnalysis(const std::shared_ptr<FieldSession> &session, Duration delay, AnalysisTrigger trigger,
                          std::optional<double> editInterval, WallTime now,
                          std::optional<QString> failureShown = std::nullopt);
    // `cancellation` is the debounce task's: a newer scheduling or cancelAll() cancels it.
    QCoro::Task<> runAnalysis(QUuid checkID, std::int64_t version, QUuid ticket, CancellationToken cancellation);
    // The debounce's action: the check, then the pending check cleared when it is still this one.
    // Holds the coordinator only through `alive`, so a released coordinator is never touched.
    static QCoro::Task<> runScheduledCheck(FieldSessionCoordinator *coordinator, CancellationToken alive,
                                           QUuid checkID, std::int64_t version, QUuid ticket,
                                           CancellationToken cancellation);
    // (end of checks)

    // Presentation (CoordinatorPresentation.cpp)
    void refreshPresentation(bool preserveState);
    void cancelAndHide(const AssistantState &state);
    void recordFilteredCorrections(const FieldSession &session, const QList<Correction> &candidates,
                                   const QList<Correction> &merged);
    // (end of presentation)

    // ---- stored fields, in the order of the field table
    AppStore &m_store;
    AccessibilityService &m_accessibility;
    ApplicationMonitor &m_applicationMonitor;
    // Brings the target application back to the front for a fix, rewrite or undo.
    Workspace &m_workspace;
    AIConfigurationStore &m_aiConfiguration;
    OverlayPresenting &m_presenter;
    DictationController &m_dictation;
    std::unique_ptr<AnalysisScheduler> m_scheduler;
    std::unique_ptr<FieldObserver> m_observer;
    FieldWriter &m_writer;
    TextSegmenter m_segmenter;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    std::function<void()> m_prewarmConnection;
    qsizetype m_announcedIssueCount = 0;
    bool m_isRunning = false;
    std::optional<TaskHandle> m_pollTask;
    std::optional<QString> m_queuedPollTrigger;
    std::optional<TaskHandle> m_manualApplicationTask;
    std::optional<UndoRecord> m_undoRecord;
    std::optional<FieldSnapshotAnalysisSuppression> m_undoneSnapshot;
    std::optional<PendingCheck> m_pendingCheck;
    std::optional<FieldSnapshotAnalysisSuppression> m_dictationAnalysisSuppression;
    QList<Correction> m_dismissedCorrections;
    SuggestionLedger m_outcomes;
    QList<TrackedSuggestion> m_lastAppliedOutcomes;
    std::optional<FieldHandle> m_dismissalField;
    UserEditedTextProtection m_userEditedTextProtection;
    std::optional<QString> m_lastPresentationSignature;
    std::optional<QString> m_lastBlockedDiagnosticSignature;
    std::optional<WallTime> m_loggedDeferralUntil;
    std::optional<ObservedField> m_lastObservedField;
    QUuid m_fieldSessionID;
    DiagnosticRepeatFilter m_pollGateLogFilter{repeatFilterHeartbeat};
    DiagnosticRepeatFilter m_fieldUnavailableLogFilter{repeatFilterHeartbeat};
    DiagnosticRepeatFilter m_pollDecisionLogFilter{repeatFilterHeartbeat};
    std::optional<QString> m_lastSnapshotLogKey;
    std::shared_ptr<FieldSession> m_currentSession;
    // Suggestion keys of the fix being written: a clear meanwhile leaves them to the fix.
    QSet<QString> m_outcomeKeysBeingWritten;
    // Suggestions dismissed while their fix was being written: the write decides their outcome.
    QList<std::pair<Correction, std::shared_ptr<FieldSession>>> m_dismissedWhileBeingWritten;

    // ---- what the C++ form adds
    Clock &m_clock;
    std::uint64_t m_lastTaskGeneration = 0;
    // Moves whenever the undo record is replaced or dropped: an undo whose write was refused
    // puts its record back only when nothing touched the records meanwhile.
    std::uint64_t m_undoRecordGeneration = 0;
    // Cancelled by the destructor; every coroutine and callback tests it before touching `this`.
    CancellationSource m_lifetime;
};

} // namespace dz
