// The review card's controller: which correction the card shows, the progress and result of a
// fix, the questions it asks (add a skipped word, the send guard's notice), where its panel goes
// and when it closes. After a fix it does not simply close: it waits for the field's next check
// and then shows the next correction of the same field in the same card, or the result.
//
//   SuggestionPanelController card({store, preferences, clock, held, coordinator, pasteboard,
//                                   workspace, input, screens, badgeFrame, log});
//   card.closedByUser = [&](const QList<Correction> &seen) { presenter.reviewClosedByUser(seen); };
//   card.show();                                    // beside the badge, else at the pointer
//   card.accept({*card.reviewedCorrection()}, false);
//   card.showSendPeek(3, std::chrono::seconds(4));  // the send guard held the send key
//
// Contract:
// - main thread only; every wait runs on the injected clock;
// - store changes are read one event-loop turn after they happen (queued), so the store holds
//   its new values by then;
// - every timer and callback it starts ends with it: the destructor cancels one lifetime source
//   that each of them checks, the coordinator's apply completion included;
// - the held send key is posted only after "send anyway" or a "fix & send" whose fix landed, and
//   then through the keyboard layer, which types it only into the field it was held for; every
//   other way out of the notice drops it.
#pragma once

#include "App/AppStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaUI/ZuvDiff.h"
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/HeldSendKey.h"
#include "Features/Suggestions/ReviewCardCoordinator.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/InputMonitor.h"
#include "Platform/Pasteboard.h"
#include "Platform/ScreenGeometry.h"
#include "Platform/Workspace.h"

#include <QObject>
#include <QRectF>
#include <QUuid>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlEngine;

namespace dz {

class SuggestionPanelController final : public QObject {
    Q_OBJECT
    // {"kind": "applying" | "applied" | "failed", "count", "message", "copyText"}; empty: reviewing.
    Q_PROPERTY(QVariantMap outcome READ outcomeValue NOTIFY outcomeChanged)
    // {"kind": "addWord", "word"} | {"kind": "sendPeek", "issueCount"}; empty: none.
    Q_PROPERTY(QVariantMap prompt READ promptValue NOTIFY promptChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // The review face's correction as the card last synchronised it: "sentence" (dz::ZuvRuns, absent
    // when the text no longer matches), "original", "replacement", "explanation", "category",
    // "index" (from 1) and "count"; empty without a selected correction.
    Q_PROPERTY(QVariantMap review READ reviewValue NOTIFY reviewChanged)
    // The store's reason why fixes cannot be written into this field; empty when they can.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY unavailableReasonChanged)

public:
    struct Outcome {
        enum class Kind { applying, applied, failed };
        Kind kind = Kind::applying;
        qsizetype count = 0;
        QString message;
        std::optional<QString> copyText;

        static Outcome applying(qsizetype n) { return {Kind::applying, n, {}, std::nullopt}; }
        static Outcome applied(qsizetype n) { return {Kind::applied, n, {}, std::nullopt}; }
        static Outcome failed(QString message, std::optional<QString> copyText) {
            return {Kind::failed, 0, std::move(message), std::move(copyText)};
        }
        static Outcome from(const CorrectionApplyResult &result);
        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    struct Prompt {
        enum class Kind { addWord, sendPeek };
        Kind kind = Kind::addWord;
        QString word;
        qsizetype issueCount = 0;

        static Prompt addWord(QString word) { return {Kind::addWord, std::move(word), 0}; }
        static Prompt sendPeek(qsizetype issueCount) { return {Kind::sendPeek, {}, issueCount}; }
        friend bool operator==(const Prompt &, const Prompt &) = default;
    };

    enum class PeekAnswer { fixAndSend, sendAnyway, keepEditing };

    struct Dependencies {
        AppStore &store;
        PreferencesStore &preferences;
        Clock &clock;
        HeldSendKey &heldSendKey;
        ReviewCardCoordinator &coordinator;
        Pasteboard &pasteboard;
        Workspace &workspace;
        InputMonitor &input;
        const ScreenGeometry &screens;
        // The badge panel's frame (AppKit) while it exists and is visible.
        std::function<std::optional<QRectF>()> badgeFrame;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // The engine of the card's view; without one the panel stays empty (the controller's tests).
        QQmlEngine *engine = nullptr;
    };

    static constexpr Duration closeAfterResult = std::chrono::milliseconds(2200);
    static constexpr Duration closeAfterSend = std::chrono::milliseconds(900);
    static constexpr Duration advanceSafetyClose = std::chrono::seconds(8);
    static constexpr Duration sendKeySettle = std::chrono::milliseconds(250);
    static constexpr Duration placementThreshold = std::chrono::milliseconds(250);
    // UTF-16 units of text kept on each side of a correction in its context.
    static constexpr qsizetype contextReach = 48;
    static inline const QString subsystem = QStringLiteral("suggestions");

    explicit SuggestionPanelController(Dependencies dependencies, QObject *parent = nullptr);
    ~SuggestionPanelController() override;

    // ---- the card's state
    [[nodiscard]] const std::optional<Outcome> &outcome() const { return m_outcome; }
    [[nodiscard]] const std::optional<Prompt> &prompt() const { return m_prompt; }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] QVariantMap outcomeValue() const;
    [[nodiscard]] QVariantMap promptValue() const;
    [[nodiscard]] QVariantMap reviewValue() const;
    [[nodiscard]] QString unavailableReason() const {
        return m_deps.store.correctionApplicationUnavailableReason().value_or(QString());
    }
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] bool isReviewing() const;
    [[nodiscard]] bool isPeekVisible() const;
    [[nodiscard]] std::optional<Correction> reviewedCorrection() const;
    [[nodiscard]] SuggestionPanel *panel() const { return m_panel.get(); }
    [[nodiscard]] bool opensAbove() const { return m_opensAbove; }
    [[nodiscard]] const std::optional<QRectF> &anchor() const { return m_anchor; }
    [[nodiscard]] bool isAdvancing() const { return m_advancingField.has_value(); }

    // ---- operations
    void show(std::optional<QRectF> near = std::nullopt);
    void accept(QList<Correction> corrections, bool thenSend);
    void dismiss(const Correction &correction);
    void answerAddWord(bool add);
    // The text around the correction with the change highlighted, "…" where text was cut off;
    // none when there is no session or the correction is no longer where it was found.
    [[nodiscard]] std::optional<ZuvRuns> context(const Correction &correction) const;
    void copyFix(const QString &text);
    // The applied face's Undo: the coordinator undoes, the card closes without waiting.
    void undo();
    void close(bool byUser);
    // The card view's new size: the panel is placed again beside the same anchor.
    Q_INVOKABLE void cardSizeChanged(QSizeF size);

    // ---- what the card's buttons call
    Q_INVOKABLE void fixShown();
    Q_INVOKABLE void fixAll();
    Q_INVOKABLE void skipShown();
    Q_INVOKABLE void answerAddWordFromCard(bool add) { answerAddWord(add); }
    // 0 fix and send, 1 send anyway, 2 keep editing.
    Q_INVOKABLE void respondToPeekFromCard(int answer);
    Q_INVOKABLE void copyFailedFix();
    Q_INVOKABLE void undoFromCard() { undo(); }
    Q_INVOKABLE void closeFromCard() { close(true); }
    Q_INVOKABLE void selectPrevious() { m_deps.store.selectPrevious(); }
    Q_INVOKABLE void selectNext() { m_deps.store.selectNext(); }
    Q_INVOKABLE void ignoreShown();
    Q_INVOKABLE void addShownToDictionary();
    // The rewrite button: the composition root opens the rewrite card.
    Q_INVOKABLE void requestRewrite() { Q_EMIT rewriteRequested(); }

    // ---- the send guard's notice
    void showSendPeek(qsizetype issueCount, std::optional<Duration> timeout);
    void respondToPeek(PeekAnswer answer);

    // Set by the composition root: the corrections the user saw when they closed the card.
    std::function<void(const QList<Correction> &)> closedByUser;

Q_SIGNALS:
    void outcomeChanged();
    void promptChanged();
    void copiedChanged();
    void reviewChanged();
    void unavailableReasonChanged();
    void rewriteRequested();

private:
    void present(std::optional<QRectF> near);
    void makePanel();
    void place(QSizeF size);
    void syncReview();
    void installMonitors();
    void removeMonitors();
    void scheduleStoreChanged();
    void storeChanged();
    void advanceIfReady();
    void applicationActivated(const Workspace::UserInfo &info);
    void applyFinished(const CorrectionApplyResult &result, qsizetype count, bool thenSend,
                       const std::optional<FieldHandle> &field);
    void endPeek();
    // After a notice that leaves the card open: review the store's corrections, or close.
    void reviewAgainOrClose();
    void setOutcome(std::optional<Outcome> outcome);
    void setPrompt(std::optional<Prompt> prompt);
    void setCopied(bool copied);
    void scheduleClose(Duration delay);
    void cancelClose();
    void cancelPeekTimeout();
    [[nodiscard]] std::shared_ptr<FieldSession> session() const { return m_deps.coordinator.currentSession(); }

    QCoro::Task<> closeLater(Duration delay, CancellationToken token);
    QCoro::Task<> peekTimeout(Duration delay, CancellationToken token);
    QCoro::Task<> sendAfterEditSettles();

    Dependencies m_deps;
    std::optional<Outcome> m_outcome;
    std::optional<Prompt> m_prompt;
    bool m_copied = false;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<SuggestionPanel> m_panel;
    std::unique_ptr<FirstMouseHostingView> m_host;
    std::optional<QUuid> m_sessionID;
    std::optional<QRectF> m_anchor;
    std::optional<QSizeF> m_cardSize;
    bool m_opensAbove = false;
    EventMonitors m_monitors;
    QList<QMetaObject::Connection> m_storeConnections;
    std::optional<Workspace::ObserverToken> m_activationObserver;
    bool m_storeChangePending = false;
    std::optional<CancellationSource> m_closeTask;
    std::optional<CancellationSource> m_peekTask;
    bool m_openedForPeek = false;
    std::optional<FieldHandle> m_advancingField;
    // Ends every wait and callback of this controller when it goes.
    CancellationSource m_lifetime;
};

} // namespace dz
