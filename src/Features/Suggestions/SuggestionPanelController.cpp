/*
 * Runs the card through review, prompts and the writing of fixes. present() places and shows the
 * panel, remembers the session and connects the monitors; store changes then reach storeChanged()
 * one event loop turn late, where the card follows, advances or closes. accept() hands corrections
 * to the coordinator, and applyFinished() replays the held send key, waits for the field's
 * re-check or shows the result. The outcome, the prompt and the field being waited for decide
 * together which phase the card is in, and close() resets all three. Timers and callbacks check a
 * lifetime token before they touch the controller.
 */
#include "Features/Suggestions/SuggestionPanelController.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "Features/Common/CorrectionViews.h"
#include "Features/Suggestions/PanelPlacement.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>

namespace dz {

using namespace Qt::Literals::StringLiterals;

namespace {

// Compares ids, so another object for the same session counts as the same. No session on both
// sides is also a match.
bool sameSession(const std::optional<QUuid> &a, const std::shared_ptr<FieldSession> &session) {
    const std::optional<QUuid> b = session ? std::optional(session->id) : std::nullopt;
    return a == b;
}

// syncReview() writes this spelling into the store and reviewedCorrection() compares against it,
// so both have to build the key here.
std::optional<QString> sessionKey(const std::shared_ptr<FieldSession> &session) {
    return session ? std::optional(session->id.toString(QUuid::WithoutBraces).toUpper()) : std::nullopt;
}

QList<QString> ids(const QList<Correction> &corrections) {
    QList<QString> result;
    result.reserve(corrections.size());
    for (const Correction &c : corrections) {
        result.append(c.id);
    }
    return result;
}

} // namespace

SuggestionPanelController::Outcome SuggestionPanelController::Outcome::from(const CorrectionApplyResult &result) {
    return result.isApplied() ? applied(result.count) : failed(result.message, result.copyText);
}

SuggestionPanelController::SuggestionPanelController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_monitors(EventMonitors::removingFrom(m_deps.input)) {
    // This connection lasts as long as the controller, unlike those in m_storeConnections, which
    // are made at each showing and dropped at each close.
    connect(&m_deps.store, &AppStore::correctionApplicationUnavailableReasonChanged, this,
            &SuggestionPanelController::unavailableReasonChanged);
}

SuggestionPanelController::~SuggestionPanelController() {
    // Cancelled first: ending the timers below can resume their coroutines, which must find the
    // controller gone and return before using it.
    m_lifetime.cancel();
    cancelClose();
    cancelPeekTimeout();
    removeMonitors();
    // The card's QML was given this controller and the store, so it is deleted while both still
    // exist.
    m_host.reset();
}

// MARK: state

QVariantMap SuggestionPanelController::outcomeValue() const {
    if (!m_outcome) {
        return {};
    }
    // Looked up by the enum's value, so the names have to stand in the order of Outcome::Kind.
    static const char *const kinds[] = {"applying", "applied", "failed"};
    QVariantMap value{{u"kind"_s, QString::fromLatin1(kinds[int(m_outcome->kind)])},
                      {u"count"_s, qint64(m_outcome->count)},
                      {u"message"_s, m_outcome->message}};
    if (m_outcome->copyText) {
        value.insert(u"copyText"_s, *m_outcome->copyText);
    }
    return value;
}

QVariantMap SuggestionPanelController::promptValue() const {
    if (!m_prompt) {
        return {};
    }
    if (m_prompt->kind == Prompt::Kind::addWord) {
        return {{u"kind"_s, u"addWord"_s}, {u"word"_s, m_prompt->word}};
    }
    return {{u"kind"_s, u"sendPeek"_s}, {u"issueCount"_s, qint64(m_prompt->issueCount)}};
}

QVariantMap SuggestionPanelController::reviewValue() const {
    const std::optional<Correction> selected = m_deps.store.selectedCorrection();
    if (!selected) {
        return {};
    }
    // The card counts from 1: store index 0 of three corrections gives index 1 and count 3.
    QVariantMap value{{u"id"_s, selected->id},
                      {u"original"_s, selected->original},
                      {u"replacement"_s, selected->replacement},
                      {u"explanation"_s, selected->explanation},
                      {u"category"_s, QString(rawValue(selected->category))},
                      {u"index"_s, qint64(m_deps.store.selectedCorrectionIndex() + 1)},
                      {u"count"_s, qint64(m_deps.store.corrections().size())}};
    // The sentence is left out when the session's text no longer holds the original at the
    // correction's range; the other values are still given.
    if (std::optional<ZuvRuns> runs = context(*selected)) {
        value.insert(u"sentence"_s, QVariant::fromValue(zuvEmphasis(std::move(*runs), 17)));
    }
    return value;
}

bool SuggestionPanelController::isVisible() const { return m_panel && m_panel->isVisible(); }

bool SuggestionPanelController::isReviewing() const {
    return isVisible() && !m_outcome && !m_prompt && m_deps.store.selectedCorrection().has_value();
}

bool SuggestionPanelController::isPeekVisible() const {
    return isVisible() && m_prompt && m_prompt->kind == Prompt::Kind::sendPeek;
}

std::optional<Correction> SuggestionPanelController::reviewedCorrection() const {
    if (!isReviewing()) {
        return std::nullopt;
    }
    // The store's selection changes at once, but the reviewed ids follow a turn later in
    // syncReview(). Until they agree nothing is returned, so a caller does not act on a correction
    // the card has yet to take up.
    const std::optional<Correction> selected = m_deps.store.selectedCorrection();
    if (!selected || m_deps.store.reviewedTargetID() != sessionKey(session())) {
        return std::nullopt;
    }
    const std::optional<QString> &reviewed = m_deps.store.reviewedCorrectionID();
    if (!reviewed || *reviewed != selected->id) {
        return std::nullopt;
    }
    return selected;
}

void SuggestionPanelController::setOutcome(std::optional<Outcome> outcome) {
    m_outcome = std::move(outcome);
    Q_EMIT outcomeChanged();
}

void SuggestionPanelController::setPrompt(std::optional<Prompt> prompt) {
    m_prompt = std::move(prompt);
    Q_EMIT promptChanged();
}

void SuggestionPanelController::setCopied(bool copied) {
    m_copied = copied;
    Q_EMIT copiedChanged();
}

// MARK: showing and placing

void SuggestionPanelController::show(std::optional<QRectF> near) {
    if (m_deps.store.corrections().isEmpty()) {
        return;
    }
    // Ending the peek also drops the held send key: the card is being opened for a review, which
    // leaves the notice unanswered.
    if (m_prompt && m_prompt->kind == Prompt::Kind::sendPeek) {
        endPeek();
    }
    present(near);
}

void SuggestionPanelController::present(std::optional<QRectF> near) {
    // A close still scheduled for an earlier result would otherwise hide the card that is shown
    // now.
    cancelClose();
    // A card waiting for the re-check that is presented again must follow the store again:
    // left set, the wait would swallow every later store change.
    m_advancingField.reset();
    setOutcome(std::nullopt);
    setCopied(false);
    const auto current = session();
    // storeChanged() compares this id with the current session and closes the card once they
    // differ.
    m_sessionID = current ? std::optional(current->id) : std::nullopt;
    if (!m_panel) {
        makePanel();
    }
    // The anchor falls back from the caller's frame to the badge, then to an empty rectangle at
    // the pointer, then to the origin. It is kept, so later size reports place the card against
    // the same spot.
    if (near) {
        m_anchor = near;
    } else if (const auto badge = m_deps.badgeFrame ? m_deps.badgeFrame() : std::nullopt) {
        m_anchor = badge;
    } else {
        const std::optional<QPointF> pointer = m_deps.input.pointerLocation();
        const QPointF at = pointer ? appKitFrame(QRectF(*pointer, QSizeF(0, 0)), m_deps.screens).topLeft() : QPointF();
        m_anchor = QRectF(at, QSizeF(0, 0));
    }
    // The card reports its size as soon as it is made, before the first anchor is known.
    place(m_cardSize ? *m_cardSize : m_panel->appKitFrame().size());
    // Shown after placing, because the side above or below the anchor is chosen only while the
    // panel is still hidden.
    m_panel->showFront();
    syncReview();
    installMonitors();
}

void SuggestionPanelController::makePanel() {
    m_panel = std::make_unique<SuggestionPanel>(m_deps.screens);
    // Without an engine the panel exists but has no content. Panel and card are made once and
    // reused, since close() merely hides them.
    if (m_deps.engine) {
        m_component = std::make_unique<QQmlComponent>(m_deps.engine,
                                                      QUrl(u"qrc:/dazeviza/suggestions/SuggestionCardView.qml"_s));
        m_host = std::make_unique<FirstMouseHostingView>(*m_panel, *m_component,
                                                         QVariantMap{{u"controller"_s, QVariant::fromValue(this)},
                                                                     {u"store"_s, QVariant::fromValue(&m_deps.store)}});
    }
}

// A size reported while the card is open keeps its side. Below the anchor the top edge stays at 6
// under it and the card grows down; above, the bottom edge stays at 2 over it and the card grows
// up, until the screen's edge clamps either.
void SuggestionPanelController::cardSizeChanged(QSizeF size) {
    m_cardSize = size;
    if (m_panel && m_anchor) {
        place(size);
    }
}

void SuggestionPanelController::place(QSizeF size) {
    if (!m_panel || !m_anchor) {
        return;
    }
    const auto run = [&] { dz::place(*m_panel, *m_anchor, size, m_opensAbove, m_deps.screens); };
    if (!m_deps.diagnosticLog) {
        run();
        return;
    }
    const bool visible = m_panel->isVisible();
    m_deps.diagnosticLog->timed(u"suggestion_panel.place"_s, subsystem, placementThreshold,
                                LazyDiagnosticFields([size, visible] {
                                    return DiagnosticFields{{u"width"_s, QString::number(qint64(size.width()))},
                                                            {u"height"_s, QString::number(qint64(size.height()))},
                                                            {u"visible"_s, visible ? u"true"_s : u"false"_s}};
                                }),
                                run);
}

// Both ids go into the store before the signal, so whoever reads reviewedCorrection() in answer to
// it finds them matching the selection.
void SuggestionPanelController::syncReview() {
    m_deps.store.setReviewedTargetID(sessionKey(session()));
    const std::optional<Correction> selected = m_deps.store.selectedCorrection();
    m_deps.store.setReviewedCorrectionID(selected ? std::optional(selected->id) : std::nullopt);
    Q_EMIT reviewChanged();
}

// MARK: monitors and subscriptions

void SuggestionPanelController::installMonitors() {
    // present() also runs on a card that is already open, when it advances to the next
    // corrections; without this the connections would pile up.
    removeMonitors();
    const CancellationToken alive = m_lifetime.token();
    installCardMonitors(m_monitors, m_deps.input, m_deps.screens,
                        {.panelFrame = [this, alive]() -> std::optional<QRectF> {
                             if (alive.isCancelled() || !isVisible()) {
                                 return std::nullopt;
                             }
                             return m_panel->appKitFrame();
                         },
                         .badgeFrame = m_deps.badgeFrame,
                         .isListening = {},
                         .panelVisible = [this, alive] { return !alive.isCancelled() && isVisible(); },
                         .close = [this, alive] {
                             if (!alive.isCancelled()) {
                                 // Counts as closed by the user, so closedByUser hears of it;
                                 // closes that follow from store changes or timers pass false.
                                 close(true);
                             }
                         }});
    AppStore *store = &m_deps.store;
    for (auto signal : {&AppStore::correctionsChanged, &AppStore::selectedCorrectionIndexChanged,
                        &AppStore::applicationInProgressChanged, &AppStore::stateChanged}) {
        m_storeConnections.append(connect(store, signal, this, &SuggestionPanelController::scheduleStoreChanged));
    }
    m_activationObserver = m_deps.workspace.addObserver(
        Workspace::Notification::applicationActivated, Workspace::Handler([this, alive](const Workspace::UserInfo &info) {
            if (!alive.isCancelled()) {
                applicationActivated(info);
            }
        }));
}

void SuggestionPanelController::removeMonitors() {
    m_monitors.removeAll();
    for (const auto &connection : std::as_const(m_storeConnections)) {
        disconnect(connection);
    }
    m_storeConnections.clear();
    // The member is emptied before the call, so removing twice, as close() after close() does,
    // finds nothing left to remove.
    if (m_activationObserver) {
        m_deps.workspace.removeObserver(*std::exchange(m_activationObserver, std::nullopt));
    }
}

// The store emits while the coordinator is still half-way through a refresh: read it one turn
// later, when all of it is new. Several changes in one turn are read once.
void SuggestionPanelController::scheduleStoreChanged() {
    if (m_storeChangePending) {
        return;
    }
    m_storeChangePending = true;
    // Queued with the controller as context, so Qt drops the call if the controller is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the store is read, so a change made during storeChanged() queues another
        // turn and is not lost.
        m_storeChangePending = false;
        if (m_storeConnections.isEmpty()) {
            return; // closed meanwhile
        }
        storeChanged();
    }, Qt::QueuedConnection);
}

void SuggestionPanelController::storeChanged() {
    // Checked first because the outcome is set during this wait too, and the test below would then
    // ignore the very change being waited for.
    if (m_advancingField) {
        advanceIfReady();
        return;
    }
    // A result or a question holds the card, even when the store's corrections have gone
    // meanwhile.
    if (!isVisible() || m_outcome || m_prompt) {
        return;
    }
    if (!m_deps.store.corrections().isEmpty() && sameSession(m_sessionID, session())) {
        syncReview();
    } else {
        close(false);
    }
}

void SuggestionPanelController::applicationActivated(const Workspace::UserInfo &info) {
    const auto current = session();
    const std::optional<std::int32_t> activated =
        info.application ? std::optional(info.application->processIdentifier) : std::nullopt;
    const std::optional<std::int32_t> field = current ? std::optional(current->processID) : std::nullopt;
    // Process ids are compared as optionals, so no session and no application named count as equal
    // and the card stays. A showing outcome also keeps it open, so a result survives a switch to
    // another application.
    if (activated != field && !m_outcome) {
        close(false);
    }
}

// MARK: fixing

void SuggestionPanelController::accept(QList<Correction> corrections, bool thenSend) {
    // No outcome is set on this way out, and respondToPeek() relies on that to see that no fix was
    // started. The held key is dropped because the text it was to send was not fixed.
    if (corrections.isEmpty() || m_deps.store.applicationInProgress()) {
        if (thenSend) {
            m_deps.heldSendKey.discard();
        }
        return;
    }
    // Taken before the write: the re-check can bring a new session, and the field handle is what
    // ties that one to this fix.
    const auto current = session();
    const std::optional<FieldHandle> field = current ? std::optional(current->fieldHandle) : std::nullopt;
    if (m_prompt) {
        setPrompt(std::nullopt);
    }
    m_advancingField.reset();
    // Counted before the list is moved away. The outcome is set before apply() because
    // applyFinished() takes a result only while exactly this outcome is showing.
    const qsizetype count = corrections.size();
    setOutcome(Outcome::applying(count));
    // The coordinator keeps the completion for as long as the write takes: it must not reach a
    // controller that went meanwhile.
    const CancellationToken alive = m_lifetime.token();
    m_deps.coordinator.apply(std::move(corrections),
                             [this, alive, count, thenSend, field](const CorrectionApplyResult &result) {
                                 if (!alive.isCancelled()) {
                                     applyFinished(result, count, thenSend, field);
                                 }
                             });
}

void SuggestionPanelController::applyFinished(const CorrectionApplyResult &result, qsizetype count, bool thenSend,
                                              const std::optional<FieldHandle> &field) {
    // The card was closed or presented anew during the write, so the result no longer belongs to
    // what it shows. The key goes too, or it would be typed long after the user asked for it.
    if (m_outcome != Outcome::applying(count)) {
        if (thenSend) {
            m_deps.heldSendKey.discard();
        }
        return;
    }
    if (!result.isApplied()) {
        // No close is scheduled here, so the message and the text to copy stay until something
        // else closes the card.
        setOutcome(Outcome::from(result));
        if (thenSend) {
            m_deps.heldSendKey.discard();
        }
        return;
    }
    if (thenSend) {
        setOutcome(Outcome::applied(result.count));
        // A QCoro task starts at once and runs on when its handle is dropped, so the wait before
        // the key runs beside the close timer.
        [[maybe_unused]] auto replay = sendAfterEditSettles();
        scheduleClose(closeAfterSend);
        return;
    }
    if (field) {
        // The card keeps showing the applying state, now with the count really written, until the
        // re-check of the field answers.
        setOutcome(Outcome::applying(result.count));
        m_advancingField = field;
        // Closes the card if the re-check never comes. It has to be scheduled before
        // advanceIfReady(), which may find the new session ready and cancel or replace this timer.
        scheduleClose(advanceSafetyClose);
        advanceIfReady();
        return;
    }
    // With no field known there is no re-check to recognise, so the result is shown and the card
    // closes by itself.
    setOutcome(Outcome::applied(result.count));
    scheduleClose(closeAfterResult);
}

QCoro::Task<> SuggestionPanelController::sendAfterEditSettles() {
    // Tied to the controller's lifetime and not to the card's: closing the card during the wait
    // does not stop the key from being posted.
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    co_await clock.sleep(sendKeySettle, alive);
    if (alive.isCancelled()) {
        co_return;
    }
    // The keyboard layer types it only while the field it was held for still has the focus.
    m_deps.heldSendKey.post();
}

void SuggestionPanelController::advanceIfReady() {
    if (!m_advancingField || !m_outcome || m_outcome->kind != Outcome::Kind::applying ||
        m_deps.store.applicationInProgress()) {
        return;
    }
    const auto current = session();
    // Matched by field and not by session id, since the session that answers may be a new one.
    if (!current || !current->fieldHandle.matches(*m_advancingField)) {
        return;
    }
    if (!current->mergedCorrections.isEmpty()) {
        // The session can be ahead of the store. If it holds corrections a and b while the store
        // still has a, the wait goes on until both list the same ids in the same order.
        if (ids(m_deps.store.corrections()) == ids(current->mergedCorrections)) {
            m_advancingField.reset();
            present(std::nullopt);
        }
        return;
    }
    switch (current->analysis.kind) {
    case AnalysisPhase::Kind::waiting:
    case AnalysisPhase::Kind::analyzing:
        // Not finished yet: a later store change calls this again, or the safety close ends the
        // wait.
        return;
    case AnalysisPhase::Kind::completed: {
        m_advancingField.reset();
        // The re-check found nothing more, so the fix is reported as done and the short close
        // replaces the safety one.
        setOutcome(Outcome::applied(m_outcome->count));
        scheduleClose(closeAfterResult);
        return;
    }
    case AnalysisPhase::Kind::failed:
        close(false);
        return;
    }
}

// MARK: timed closing

void SuggestionPanelController::scheduleClose(Duration delay) {
    // At most one close is pending. Each gets its own token source, so cancelling an old one
    // leaves the new one running.
    cancelClose();
    m_closeTask.emplace();
    [[maybe_unused]] auto task = closeLater(delay, m_closeTask->token());
}

void SuggestionPanelController::cancelClose() {
    if (m_closeTask) {
        std::exchange(m_closeTask, std::nullopt)->cancel();
    }
}

QCoro::Task<> SuggestionPanelController::closeLater(Duration delay, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(delay, token);
    // The lifetime comes first, as the controller may be gone. The token is asked besides the
    // sleep's result because a cancel can arrive after the sleep has ended but before this
    // resumes.
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled()) {
        co_return;
    }
    close(false);
}

void SuggestionPanelController::close(bool byUser) {
    // Told before anything is reset, so the handler still sees the card open. It is called through
    // a copy, so it may replace or clear closedByUser while it runs.
    if (byUser && isVisible() && !m_outcome && closedByUser) {
        const auto handler = closedByUser;
        handler(m_deps.store.corrections());
    }
    cancelClose();
    m_advancingField.reset();
    endPeek();
    if (m_prompt) {
        setPrompt(std::nullopt);
    }
    m_deps.store.setExplanationRevealed(false);
    removeMonitors();
    if (m_panel) {
        m_panel->orderOut();
    }
    if (m_outcome) {
        setOutcome(std::nullopt);
    }
    m_deps.store.setReviewedTargetID(std::nullopt);
    m_deps.store.setReviewedCorrectionID(std::nullopt);
}

void SuggestionPanelController::fixShown() {
    if (const std::optional<Correction> shown = m_deps.store.selectedCorrection()) {
        accept({*shown}, false);
    }
}

void SuggestionPanelController::fixAll() { accept(m_deps.store.corrections(), false); }

void SuggestionPanelController::skipShown() {
    if (const std::optional<Correction> shown = m_deps.store.selectedCorrection()) {
        dismiss(*shown);
    }
}

void SuggestionPanelController::respondToPeekFromCard(int answer) {
    // The answer comes as a plain number, so its range is checked before the cast. This needs
    // keepEditing to stay the last enumerator.
    if (answer >= 0 && answer <= int(PeekAnswer::keepEditing)) {
        respondToPeek(PeekAnswer(answer));
    }
}

void SuggestionPanelController::ignoreShown() {
    if (const std::optional<Correction> shown = m_deps.store.selectedCorrection()) {
        m_deps.coordinator.ignoreRule(*shown);
    }
}

void SuggestionPanelController::addShownToDictionary() {
    if (const std::optional<Correction> shown = m_deps.store.selectedCorrection()) {
        m_deps.coordinator.addToDictionary(*shown);
    }
}

void SuggestionPanelController::copyFailedFix() {
    if (m_outcome && m_outcome->copyText) {
        copyFix(*m_outcome->copyText);
    }
}

void SuggestionPanelController::undo() {
    m_deps.coordinator.undoLastCorrection();
    close(false);
}

// MARK: skips and words

void SuggestionPanelController::dismiss(const Correction &correction) {
    m_deps.coordinator.dismiss(correction);
    // Store changes are read a turn later, so the question is already set when storeChanged()
    // looks, and the card stays up even if the last correction was just skipped.
    if (const std::optional<QString> word = m_deps.preferences.recordSkip(correction)) {
        setPrompt(Prompt::addWord(*word));
    }
}

void SuggestionPanelController::answerAddWord(bool add) {
    if (!m_prompt || m_prompt->kind != Prompt::Kind::addWord) {
        return;
    }
    const QString word = m_prompt->word;
    if (add) {
        m_deps.preferences.addDictionaryWord(word);
    } else {
        QSet<QString> declined = m_deps.preferences.declinedWords();
        // Stored under the key the preferences derive from the word, not under the word as it was
        // typed.
        declined.insert(m_deps.preferences.dictionaryKey(word));
        m_deps.preferences.setDeclinedWords(declined);
    }
    setPrompt(std::nullopt);
    // The question kept the card from following the store, so it catches up here, or closes if
    // nothing is left.
    if (!m_deps.store.corrections().isEmpty()) {
        syncReview();
    } else {
        close(false);
    }
}

// MARK: context and copying

std::optional<ZuvRuns> SuggestionPanelController::context(const Correction &correction) const {
    const auto current = session();
    if (!current) {
        return std::nullopt;
    }
    const QString &text = current->sourceText;
    const qsizetype size = text.size();
    // Corrections count from the start of the field, the text from its own base: with a base of
    // 100, location 112 becomes 12.
    const qint64 local = correction.rangeUTF16.location - current->sourceTextBaseUTF16Offset;
    const qint64 end = local + correction.rangeUTF16.length;
    // The bounds are tested first because sliced() must not be given a range outside the text. A
    // text that differs at that place means the correction is out of date, and no context is
    // given.
    if (local < 0 || correction.rangeUTF16.length < 0 || end > size ||
        QStringView(text).sliced(local, end - local) != correction.original) {
        return std::nullopt;
    }
    // Only the units around the correction are walked; the text itself is never copied whole.
    qsizetype start = std::max<qint64>(0, local - contextReach);
    qsizetype stop = std::min<qint64>(end + contextReach, size);
    GraphemeClusters clusters{QStringView(text)};
    // Both cuts are widened to whole grapheme clusters, so that an emoji or a combined letter is
    // not split.
    if (!clusters.isBoundary(start)) {
        start = clusters.preceding(start);
    }
    if (!clusters.isBoundary(stop)) {
        stop = clusters.following(stop);
    }
    // A cut inside the text moves on to just after its first space, so "lo big cat" starts at
    // "big". Without a space before the correction it stays where it is.
    if (start > 0 && start < local) {
        const qsizetype space = QStringView(text).sliced(start, local - start).indexOf(u' ');
        if (space >= 0) {
            start += space + 1;
        }
    }
    if (stop < size && stop > end) {
        // The same at the other end: the snippet stops before its last space, so "cat and do" ends
        // at "and".
        const qsizetype space = QStringView(text).sliced(end, stop - end).lastIndexOf(u' ');
        if (space >= 0) {
            stop = end + space;
        }
    }
    QString snippet = text.sliced(start, stop - start);
    // One unit replaces one unit, so the correction's offset below still holds. With local at 50
    // and start at 14 it is 36.
    snippet.replace(u'\n', u' ');
    ZuvRuns runs;
    if (start > 0) {
        runs.append({u"…"_s, ZuvRunKind::unchanged, std::nullopt, std::nullopt});
    }
    runs.append(ZuvDiff::attributed(
        snippet, {{local - start, correction.rangeUTF16.length, correction.replacement}}, true, {}));
    if (stop < size) {
        runs.append({u"…"_s, ZuvRunKind::unchanged, std::nullopt, std::nullopt});
    }
    return runs;
}

void SuggestionPanelController::copyFix(const QString &text) {
    // A write the desktop refused is not "Copied ✓".
    if (m_deps.pasteboard.clearAndWrite({PasteboardItem{{QString(Pasteboard::plainTextType), text.toUtf8()}}})) {
        setCopied(true);
    }
}

// MARK: the send guard's notice

void SuggestionPanelController::showSendPeek(qsizetype issueCount, std::optional<Duration> timeout) {
    // With nothing to show there is no notice, and so no answer that could release the key: it is
    // dropped at once.
    if (m_deps.store.corrections().isEmpty()) {
        m_deps.heldSendKey.discard();
        return;
    }
    const bool wasVisible = isVisible();
    // A second guarded key before the first notice was answered (two quick Returns) finds the
    // card up, but the card is still there only for the notice: keeping editing must close it.
    const bool noticeShowing = wasVisible && m_prompt && m_prompt->kind == Prompt::Kind::sendPeek;
    // A hidden card gives true and an open review false; a second notice over the first keeps the
    // first one's value.
    m_openedForPeek = noticeShowing ? m_openedForPeek : !wasVisible;
    // Set before present(), which leaves the prompt alone, so the card appears with the notice
    // already in it.
    setPrompt(Prompt::sendPeek(issueCount));
    if (wasVisible) {
        cancelClose();
        // The notice replaces what the card showed, a wait for the re-check included.
        m_advancingField.reset();
        if (m_outcome) {
            setOutcome(std::nullopt);
        }
    } else {
        present(std::nullopt);
    }
    // Each notice starts its own time limit; the one before must not answer for it. Without a
    // timeout the notice waits for an answer.
    cancelPeekTimeout();
    if (timeout) {
        m_peekTask.emplace();
        [[maybe_unused]] auto task = peekTimeout(*timeout, m_peekTask->token());
    }
}

QCoro::Task<> SuggestionPanelController::peekTimeout(Duration delay, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(delay, token);
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled()) {
        co_return;
    }
    // Running out of time counts as keeping on editing, so the held key is dropped and not sent.
    respondToPeek(PeekAnswer::keepEditing);
}

void SuggestionPanelController::cancelPeekTimeout() {
    if (m_peekTask) {
        std::exchange(m_peekTask, std::nullopt)->cancel();
    }
}

void SuggestionPanelController::respondToPeek(PeekAnswer answer) {
    if (!m_prompt || m_prompt->kind != Prompt::Kind::sendPeek) {
        return;
    }
    cancelPeekTimeout();
    // Cleared before the answer is carried out. close() ends a peek that is still set by
    // discarding the held key, which an answer has to decide about itself.
    setPrompt(std::nullopt);
    switch (answer) {
    case PeekAnswer::fixAndSend:
        accept(m_deps.store.corrections(), true);
        // showSendPeek() cleared any earlier outcome, so one that is set here comes from the fix
        // just started.
        if (!m_outcome) {
            // Nothing to fix, or another fix still running: the key is dropped and the card
            // goes back to what the store holds.
            reviewAgainOrClose();
        }
        break;
    case PeekAnswer::sendAnyway:
        m_deps.heldSendKey.post();
        close(false);
        break;
    case PeekAnswer::keepEditing:
        m_deps.heldSendKey.discard();
        // The card was opened for the notice alone, so it goes with it; a review that was open
        // before comes back instead.
        if (m_openedForPeek) {
            close(true);
        } else {
            reviewAgainOrClose();
        }
        break;
    }
    m_openedForPeek = false;
}

void SuggestionPanelController::reviewAgainOrClose() {
    if (m_deps.store.corrections().isEmpty()) {
        // The corrections went while the notice held the card: nothing is left to review.
        close(false);
        return;
    }
    // The card shows the review again, of what the store holds now. The notice may have cut
    // short a wait for the re-check, whose new session the card then reviews: left on the old
    // one, the next store change would close the card.
    const auto current = session();
    m_sessionID = current ? std::optional(current->id) : std::nullopt;
    syncReview();
}

void SuggestionPanelController::endPeek() {
    cancelPeekTimeout();
    // Reached from show() and close(). An answered notice has no prompt any more, so the key is
    // discarded here only if nobody decided about it.
    if (m_prompt && m_prompt->kind == Prompt::Kind::sendPeek) {
        setPrompt(std::nullopt);
        m_deps.heldSendKey.discard();
    }
    m_openedForPeek = false;
}

} // namespace dz
