// The live state of the assistant as the windows, the cards and the key routing see it: the
// assistant state, the corrections shown for the focused field and the selected one, whether a
// fix is being written or can be undone, the two forms of pause, whether the key tap runs and
// whether the review card shows why a fix is proposed. One instance for the whole run, made by
// the composition root; the coordinator writes most of it.
//
//   AppStore store(preferences, log, clock);
//   store.pause(std::chrono::hours(1));      // "Nap 1 hour": state paused, the end kept over a relaunch
//   connect(&store, &AppStore::isPausedChanged, ...);   // also when that hour is over
//   if (store.isPaused()) return;            // read at every poll; a timed pause ends by itself
//   store.showCorrections(found);            // the selection follows its correction's id
//
// Contract:
// - main thread only, nothing locks;
// - every assignment to a property emits its change signal, equal value or not; a change of
//   `state` to a different value (errors compare by text) is logged as "assistant.state_changed";
// - at most one form of pause is in force after any operation here: the indefinite one lives in
//   the preferences ("checking.paused"), the timed end in `pauseUntil`, mirrored into the
//   preferences ("checking.pauseUntil"); every assignment to `pauseUntil` fires the preferences'
//   analysis-configuration callback, changed or not;
// - `isPaused` reads the clock at each call: an expired timed pause is over without anyone
//   clearing `pauseUntil`, and `state` keeps what it was last set to. `isPausedChanged` follows
//   every assignment to either form of pause and fires once more when a timed end comes (a wait
//   on the clock), so what shows the pause does not stay dimmed after a nap.
#pragma once

#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Models/AssistantState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class AppStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(dz::AssistantState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QList<dz::Correction> corrections READ corrections WRITE setCorrections NOTIFY correctionsChanged)
    Q_PROPERTY(std::optional<QString> correctionApplicationUnavailableReason READ correctionApplicationUnavailableReason
                   WRITE setCorrectionApplicationUnavailableReason NOTIFY correctionApplicationUnavailableReasonChanged)
    Q_PROPERTY(QString lastEditMessage READ lastEditMessage WRITE setLastEditMessage NOTIFY lastEditMessageChanged)
    Q_PROPERTY(bool canUndoCorrection READ canUndoCorrection WRITE setCanUndoCorrection NOTIFY canUndoCorrectionChanged)
    Q_PROPERTY(bool applicationInProgress READ applicationInProgress WRITE setApplicationInProgress
                   NOTIFY applicationInProgressChanged)
    Q_PROPERTY(qsizetype selectedCorrectionIndex READ selectedCorrectionIndex WRITE setSelectedCorrectionIndex
                   NOTIFY selectedCorrectionIndexChanged)
    Q_PROPERTY(bool explanationRevealed READ explanationRevealed WRITE setExplanationRevealed
                   NOTIFY explanationRevealedChanged)
    Q_PROPERTY(bool keyTapActive READ keyTapActive WRITE setKeyTapActive NOTIFY keyTapActiveChanged)
    Q_PROPERTY(std::optional<dz::WallTime> pauseUntil READ pauseUntil WRITE setPauseUntil NOTIFY pauseUntilChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    // For views: the selected correction as a plain object with its wire names ("id", "original",
    // "replacement", "title", "explanation", "category", "severity", "source", "ruleID",
    // "confidence", "location", "length"), or null when nothing is selected.
    Q_PROPERTY(QVariant selectedCorrection READ selectedCorrectionValue NOTIFY selectedCorrectionChanged)

public:
    // `preferences` and `clock` must outlive the store; without a log nothing is logged.
    // `calendar` gives the current calendar for "until tomorrow" (absent: Calendar::current()).
    AppStore(PreferencesStore &preferences, std::shared_ptr<DiagnosticLogStore> diagnosticLog, const Clock &clock,
             std::function<Calendar()> calendar = {}, QObject *parent = nullptr);
    ~AppStore() override;

    [[nodiscard]] const AssistantState &state() const { return m_state; }
    void setState(AssistantState state);
    [[nodiscard]] const QList<Correction> &corrections() const { return m_corrections; }
    void setCorrections(QList<Correction> corrections);
    [[nodiscard]] const std::optional<QString> &correctionApplicationUnavailableReason() const {
        return m_correctionApplicationUnavailableReason;
    }
    void setCorrectionApplicationUnavailableReason(std::optional<QString> reason);
    [[nodiscard]] const QString &lastEditMessage() const { return m_lastEditMessage; }
    void setLastEditMessage(QString message);
    [[nodiscard]] bool canUndoCorrection() const { return m_canUndoCorrection; }
    void setCanUndoCorrection(bool value);
    [[nodiscard]] bool applicationInProgress() const { return m_applicationInProgress; }
    void setApplicationInProgress(bool value);
    // May point past the end of `corrections`: then nothing is selected.
    [[nodiscard]] qsizetype selectedCorrectionIndex() const { return m_selectedCorrectionIndex; }
    void setSelectedCorrectionIndex(qsizetype index);
    [[nodiscard]] bool explanationRevealed() const { return m_explanationRevealed; }
    void setExplanationRevealed(bool value);
    [[nodiscard]] bool keyTapActive() const { return m_keyTapActive; }
    void setKeyTapActive(bool value);
    [[nodiscard]] const std::optional<WallTime> &pauseUntil() const { return m_pauseUntil; }
    // Logs a change, mirrors it into the preferences and fires their analysis callback.
    void setPauseUntil(std::optional<WallTime> end);
    // The review card's own memory of what it last showed; not observed.
    [[nodiscard]] const std::optional<QString> &reviewedTargetID() const { return m_reviewedTargetID; }
    void setReviewedTargetID(std::optional<QString> id) { m_reviewedTargetID = std::move(id); }
    [[nodiscard]] const std::optional<QString> &reviewedCorrectionID() const { return m_reviewedCorrectionID; }
    void setReviewedCorrectionID(std::optional<QString> id) { m_reviewedCorrectionID = std::move(id); }
    [[nodiscard]] PreferencesStore &preferences() const { return m_preferences; }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }

    // Paused without end in the preferences, or a timed end strictly after now.
    [[nodiscard]] bool isPaused() const;
    // Without an interval: indefinitely. Whole seconds are logged; the end is now + interval.
    void pause(std::optional<Duration> interval = std::nullopt);
    // Until the start of the next calendar day (calendar arithmetic, not 24 hours).
    void pauseUntilTomorrow();
    void resume();

    // The first correction with this id becomes selected; an unknown id changes nothing.
    void select(const QString &correctionID);
    // Both wrap around; both do nothing on an empty list.
    void selectNext();
    void selectPrevious();
    [[nodiscard]] std::optional<Correction> selectedCorrection() const;
    [[nodiscard]] QVariant selectedCorrectionValue() const;
    // The coordinator's new result: the selected correction stays selected by id, else the index
    // is clamped into the list; `state` becomes presentingCorrections or observingField.
    void showCorrections(QList<Correction> corrections);

Q_SIGNALS:
    void stateChanged();
    void correctionsChanged();
    void correctionApplicationUnavailableReasonChanged();
    void lastEditMessageChanged();
    void canUndoCorrectionChanged();
    void applicationInProgressChanged();
    void selectedCorrectionIndexChanged();
    void explanationRevealedChanged();
    void keyTapActiveChanged();
    void pauseUntilChanged();
    void isPausedChanged();
    // Whenever the list or the index changes: what either selects may have changed.
    void selectedCorrectionChanged();

private:
    // Fires isPausedChanged when the timed end now set comes; replaces any earlier wait.
    void waitForPauseEnd();
    [[nodiscard]] WallTime now() const;
    void log(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata,
             const LazyDiagnosticFields &content = {}) const;

    AssistantState m_state;
    QList<Correction> m_corrections;
    std::optional<QString> m_correctionApplicationUnavailableReason;
    QString m_lastEditMessage;
    bool m_canUndoCorrection = false;
    bool m_applicationInProgress = false;
    qsizetype m_selectedCorrectionIndex = 0;
    bool m_explanationRevealed = false;
    bool m_keyTapActive = false;
    std::optional<WallTime> m_pauseUntil;
    std::optional<QString> m_reviewedTargetID;
    std::optional<QString> m_reviewedCorrectionID;
    PreferencesStore &m_preferences;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    const Clock &m_clock;
    std::function<Calendar()> m_calendar;
    std::unique_ptr<CancellationSource> m_pauseEndWait;
};

} // namespace dz
