// The rewrite card's controller: what the card shows (its phase), the text it rewrites (the
// field's selection, else its whole text, read when the card opens), the request to the
// correction service, the replacement through the field session coordinator, copying, the
// floating panel and its event monitors.
//
//   RewritePanelController card({store, preferences, clock, coordinator, accessibility, write,
//                                pasteboard, input, screens, badgeFrame, log});
//   card.show();                                          // reads the field, then "choosing"
//   card.rewrite(RewriteChoice{WritingAction::improve});  // "loading", then "result" or a message
//   card.replace();                                       // "applying", then "applied" or a message
//
// Contract:
// - main thread only; the three reads of the field run as one job on the accessibility
//   executor, and nothing of the card changes before they are back on the main thread;
// - every show() and close() begins a new opening: a target read or a replacement that ends
//   after a newer opening began changes nothing of the card (the coordinator's own record and
//   undo stay as they are);
// - one request at a time: a new rewrite(), show() or close() cancels the running one, and a
//   cancelled request shows nothing; every wait runs on the injected clock;
// - every task and callback ends with the controller: the destructor cancels one lifetime source
//   that each of them checks.
#pragma once

#include "App/AppStore.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Persistence/PreferencesStore.h"
#include "Core/Session/CorrectionApplyResult.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Generated/WritingRequest.h"
#include "DazEvizaCore/Generated/WritingResponse.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Models/FieldSession.h"
#include "Platform/InputMonitor.h"
#include "Platform/Pasteboard.h"
#include "Platform/ScreenGeometry.h"

#include <QLocale>
#include <QObject>
#include <QRectF>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlEngine;

namespace dz {

// How the text is to be rewritten: an action, optionally a target language or a tone-pad
// adjustment.
struct RewriteChoice {
    WritingAction action = WritingAction::improve;
    std::optional<WritingLanguage> targetLanguage;
    std::optional<WritingAdjustment> adjustment;

    // The choice's label on the card, localised when read.
    [[nodiscard]] QString title() const;
    friend bool operator==(const RewriteChoice &, const RewriteChoice &) = default;
};

// The text being rewritten: the session it was read from, the field's whole text as read, and
// the range rewritten in it (UTF-16 units).
struct RewriteTarget {
    // The accessibility API's "no location".
    static constexpr std::int64_t notFound = std::numeric_limits<std::int64_t>::max();

    std::shared_ptr<FieldSession> session;
    QString fieldText;
    UTF16Range range;
    QString original;
    bool usesSelection = false;

    struct Choice {
        UTF16Range range;
        bool usesSelection = false;
        friend bool operator==(const Choice &, const Choice &) = default;
    };
    // The selection when it is usable (not empty, inside the text, cut out whole, not blank),
    // else the whole text when that is not blank, else nothing. Pure.
    [[nodiscard]] static std::optional<Choice> rangeIn(const QString &text, const std::optional<UTF16Range> &selection);
    // Every character is white space (line breaks included); true for the empty text.
    [[nodiscard]] static bool isBlank(QStringView text);
};

class RewritePanelController final : public QObject {
    Q_OBJECT
    // "choosing" | "choosingLanguage" | "loading" | "result" | "applying" | "applied" | "message"
    Q_PROPERTY(QString phaseKind READ phaseKind NOTIFY phaseChanged)
    // The choice's title while loading and in a result; empty otherwise.
    Q_PROPERTY(QString choiceTitle READ choiceTitle NOTIFY phaseChanged)
    Q_PROPERTY(QString replacement READ replacement NOTIFY phaseChanged)
    Q_PROPERTY(QString title READ messageTitle NOTIFY phaseChanged)
    Q_PROPERTY(QString detail READ messageDetail NOTIFY phaseChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY phaseChanged)
    Q_PROPERTY(bool usesSelection READ usesSelection NOTIFY usesSelectionChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // {"formality", "length"}, or undefined.
    Q_PROPERTY(QVariant lastAdjustment READ lastAdjustmentValue NOTIFY lastAdjustmentChanged)
    // The rewrite offered for copying after a failed replacement, or undefined.
    Q_PROPERTY(QVariant copyPending READ copyPendingValue NOTIFY copyPendingChanged)
    Q_PROPERTY(bool hasLastChoice READ hasLastChoice NOTIFY phaseChanged)

public:
    struct Phase {
        enum class Kind { loading, result, message, choosing, choosingLanguage, applying, applied };
        Kind kind = Kind::choosing;
        std::optional<RewriteChoice> choice; // loading, result
        QString replacement;                 // result
        QString title;                       // message
        QString detail;                      // message
        bool canRetry = false;               // message

        static Phase loading(RewriteChoice choice) { return {Kind::loading, std::move(choice), {}, {}, {}, false}; }
        static Phase result(RewriteChoice choice, QString replacement) {
            return {Kind::result, std::move(choice), std::move(replacement), {}, {}, false};
        }
        static Phase message(QString title, QString detail, bool canRetry) {
            return {Kind::message, std::nullopt, {}, std::move(title), std::move(detail), canRetry};
        }
        static Phase of(Kind kind) { return {kind, std::nullopt, {}, {}, {}, false}; }
        [[nodiscard]] QString diagnosticName() const;
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    // A rewrite request, as the correction service client sends it (over the socket first).
    using Write = std::function<QCoro::Task<CorrectionClientResult<WritingResponse>>(WritingRequest, double,
                                                                                     CancellationToken)>;
    // A rewrite written into the field of the session it was read from.
    using ApplyRewrite = std::function<QCoro::Task<CorrectionApplyResult>(FieldEdit, QString,
                                                                          std::shared_ptr<FieldSession>)>;

    struct Dependencies {
        AppStore &store;
        PreferencesStore &preferences;
        Clock &clock;
        std::function<std::shared_ptr<FieldSession>()> currentSession;
        ApplyRewrite applyRewrite;
        std::function<void()> undoLastCorrection;
        AccessibilityService &accessibility;
        Write write;
        Pasteboard &pasteboard;
        InputMonitor &input;
        const ScreenGeometry &screens;
        // The badge panel's frame (AppKit) while it exists and is visible.
        std::function<std::optional<QRectF>()> badgeFrame;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // The engine of the card's view; without one the panel stays empty (the controller's tests).
        QQmlEngine *engine = nullptr;
        // The locale of the request; absent: the current default locale.
        std::function<QLocale()> locale;
    };

    static constexpr double requestTimeoutSeconds = 30;
    static constexpr Duration closeAfterApplied = std::chrono::seconds(4);
    static inline const QString subsystem = QStringLiteral("rewrite");

    explicit RewritePanelController(Dependencies dependencies, QObject *parent = nullptr);
    ~RewritePanelController() override;

    // ---- the card's state
    [[nodiscard]] const Phase &phase() const { return m_phase; }
    [[nodiscard]] bool usesSelection() const { return m_usesSelection; }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] const std::optional<WritingAdjustment> &lastAdjustment() const { return m_lastAdjustment; }
    [[nodiscard]] const std::optional<QString> &copyPending() const { return m_copyPending; }
    [[nodiscard]] const std::optional<RewriteChoice> &lastChoice() const { return m_lastChoice; }
    [[nodiscard]] const std::optional<RewriteTarget> &target() const { return m_target; }
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] SuggestionPanel *panel() const { return m_panel.get(); }
    [[nodiscard]] const std::optional<QRectF> &anchor() const { return m_anchor; }
    [[nodiscard]] QQuickItem *cardItem() const;

    [[nodiscard]] QString phaseKind() const;
    [[nodiscard]] QString choiceTitle() const { return m_phase.choice ? m_phase.choice->title() : QString(); }
    [[nodiscard]] QString replacement() const { return m_phase.replacement; }
    [[nodiscard]] QString messageTitle() const { return m_phase.title; }
    [[nodiscard]] QString messageDetail() const { return m_phase.detail; }
    [[nodiscard]] bool canRetry() const { return m_phase.canRetry; }
    [[nodiscard]] QVariant lastAdjustmentValue() const;
    [[nodiscard]] QVariant copyPendingValue() const { return m_copyPending ? QVariant(*m_copyPending) : QVariant(); }
    [[nodiscard]] bool hasLastChoice() const { return m_lastChoice.has_value(); }

    // ---- operations
    void show();
    void close();
    void rewrite(const RewriteChoice &choice);
    void replace();
    void copy();
    Q_INVOKABLE void showLanguages();
    Q_INVOKABLE void backToChoices();

    // The detail of a failed request.
    [[nodiscard]] static QString message(const CorrectionClientError &error);

    // ---- what the card's buttons call
    // An action by its raw value ("improve", ...), with no language and no adjustment.
    Q_INVOKABLE void rewriteAction(const QString &action);
    // A translation into WritingLanguage's case at `index`.
    Q_INVOKABLE void rewriteLanguage(int index);
    // The tone pad's release: an adjust rewrite at once.
    Q_INVOKABLE void rewriteAdjustment(double formality, double length);
    // "Try again": the last choice again, else the choices.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void replaceFromCard() { replace(); }
    Q_INVOKABLE void copyFromCard() { copy(); }
    Q_INVOKABLE void closeFromCard() { close(); }
    // The applied view's Undo: the coordinator undoes, the card closes without waiting.
    Q_INVOKABLE void undoFromCard();
    // The card view's new size: the panel is placed again beside the same anchor.
    Q_INVOKABLE void cardSizeChanged(QSizeF size);
    // The translated language names and choice titles the card shows (the interface language).
    Q_INVOKABLE QStringList languageTitles() const;
    Q_INVOKABLE QString actionTitle(const QString &action) const;
    Q_INVOKABLE QString actionSymbol(const QString &action) const;

    // Called on every change of the card's phase (the demo's transcript reads it).
    std::function<void(const Phase &)> phaseObserver;

Q_SIGNALS:
    void phaseChanged();
    void usesSelectionChanged();
    void copiedChanged();
    void lastAdjustmentChanged();
    void copyPendingChanged();

private:
    struct TargetRead {
        std::optional<QString> text;
        std::optional<UTF16Range> selection;
    };

    void present(const Phase &phase);
    void setPhase(Phase phase);
    void makePanel();
    void place(QSizeF size);
    void installMonitors();
    void setCopied(bool copied);
    void setCopyPending(std::optional<QString> text);
    void cancelRequest();
    void cancelClose();
    void showFailure(const QString &message, const QString &replacement);
    void record(const QString &name, const std::optional<QUuid> &sessionID, DiagnosticFields metadata) const;

    QCoro::Task<> readTarget(std::shared_ptr<FieldSession> session, std::uint64_t opening);
    QCoro::Task<> request(WritingRequest request, RewriteChoice choice, QString original, CancellationToken token);
    QCoro::Task<> applyReplacement(FieldEdit edit, QString expectedText, std::shared_ptr<FieldSession> session,
                                   std::uint64_t opening);
    QCoro::Task<> closeLater(CancellationToken token);

    Dependencies m_deps;
    Phase m_phase;
    bool m_usesSelection = false;
    bool m_copied = false;
    std::optional<WritingAdjustment> m_lastAdjustment;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<SuggestionPanel> m_panel;
    std::unique_ptr<FirstMouseHostingView> m_host;
    std::optional<QRectF> m_anchor;
    std::optional<QSizeF> m_cardSize;
    bool m_opensAbove = false;
    std::optional<RewriteTarget> m_target;
    std::optional<RewriteChoice> m_lastChoice;
    std::optional<CancellationSource> m_requestTask;
    std::optional<CancellationSource> m_closeTask;
    EventMonitors m_monitors;
    std::optional<QString> m_copyPending;
    // Advanced by every show() and close(): what a read or a write started under an older one
    // finds is no longer the card's.
    std::uint64_t m_opening = 0;
    CancellationSource m_lifetime;
};

} // namespace dz
