/*
 * Runs the rewrite card from opening to close. show() picks an anchor and has readTarget() fetch
 * the field's text and selection, then the card offers its choices; rewrite() sends the target
 * text, and replace() writes the answer back or leaves it to be copied. The card follows m_phase,
 * while m_target holds what was read and gates both rewriting and replacing. Work that outlives a
 * suspension is checked on return: m_lifetime for the controller itself, m_opening for the card's
 * current opening, and a per-task token for requests and the delayed close.
 */
#include "Features/Rewrite/RewritePanelController.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/DisplayTitles.h"
#include "DazEvizaCore/Models/WritingTonePad.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"
#include "Features/Suggestions/PanelPlacement.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

namespace dz {

using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed translation context for code outside the controller class, such as
// RewriteChoice::title(). `comment` tells equal source texts apart for translators, so changing it
// detaches the existing translation.
QString tr(const char *text, const char *comment = nullptr) {
    return QCoreApplication::translate("RewritePanelController", text, comment);
}

} // namespace

// MARK: choice and target

QString RewriteChoice::title() const {
    switch (action) {
    case WritingAction::improve:
        return tr("Improve it");
    case WritingAction::rephrase:
        return tr("Rephrase", "Rewrite action button");
    case WritingAction::translate:
        // Without a language the title names English; actionTitle() avoids this branch for the
        // plain button.
        if (!targetLanguage) {
            return tr("Translate to English");
        }
        return tr("Translate to %1").arg(dz::title(*targetLanguage));
    case WritingAction::confident:
        return tr("Sound confident");
    case WritingAction::adjust:
        if (!adjustment) {
            return tr("Adjust", "Rewrite action button: open the tone pad");
        }
        return dz::title(*adjustment);
    default:
        return dz::title(action);
    }
}

// Works on whole code points, so a surrogate pair is judged as one character. Empty text counts as
// blank.
bool RewriteTarget::isBlank(QStringView text) {
    for (const char32_t scalar : text.toUcs4()) {
        if (!QChar::isSpace(scalar)) {
            return false;
        }
    }
    return true;
}

// Picks the selection if it lies inside the text and has something other than spaces in it,
// otherwise the whole text, and nothing when that is blank too. In a text of 10 units, {4, 3} can
// be used, while {8, 5} runs past the end (8 > 10 - 5) and gives {0, 10}.
std::optional<RewriteTarget::Choice> RewriteTarget::rangeIn(const QString &text,
                                                          const std::optional<UTF16Range> &selection) {
    const std::int64_t count = text.size();
    // The end is tested by subtraction, after length <= count has been established, because
    // location + length could overflow on a bad range reported by the field.
    if (selection && selection->length > 0 && selection->location != notFound && selection->location >= 0 &&
        selection->length <= count && selection->location <= count - selection->length) {
        if (const std::optional<QString> selected = substring(text, *selection); selected && !isBlank(*selected)) {
            return Choice{*selection, true};
        }
    }
    if (!isBlank(text)) {
        return Choice{{0, count}, false};
    }
    return std::nullopt;
}

// MARK: phase

QString RewritePanelController::Phase::diagnosticName() const {
    // Indexed by the enumerator's value, so the order here must match Kind. phaseKind() hands out
    // the same strings, so renaming one changes more than the log.
    static const char *const names[] = {"loading", "result", "message", "choosing", "choosingLanguage", "applying",
                                        "applied"};
    return QString::fromLatin1(names[int(kind)]);
}

RewritePanelController::RewritePanelController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_monitors(EventMonitors::removingFrom(m_deps.input)) {}

// The lifetime token is cancelled first: a coroutine woken by the two cancels below then sees it
// and returns before touching a member. The host is dropped here while the panel and component it
// was built on still exist.
RewritePanelController::~RewritePanelController() {
    m_lifetime.cancel();
    cancelRequest();
    cancelClose();
    m_monitors.removeAll();
    m_host.reset();
}

QString RewritePanelController::phaseKind() const { return m_phase.diagnosticName(); }

QVariant RewritePanelController::lastAdjustmentValue() const {
    if (!m_lastAdjustment) {
        // An invalid QVariant, which QML sees as undefined, means no adjustment has been chosen
        // yet.
        return {};
    }
    return QVariantMap{{u"formality"_s, m_lastAdjustment->formality}, {u"length"_s, m_lastAdjustment->length}};
}

bool RewritePanelController::isVisible() const { return m_panel && m_panel->isVisible(); }

QQuickItem *RewritePanelController::cardItem() const { return m_host ? m_host->rootItem() : nullptr; }

// Notifies on each call, even when the kind is unchanged, since two messages or results can differ
// in content. The observer runs after the signal, when listeners connected directly have already
// reacted.
void RewritePanelController::setPhase(Phase phase) {
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
    if (phaseObserver) {
        phaseObserver(m_phase);
    }
}

void RewritePanelController::setCopied(bool copied) {
    if (m_copied != copied) {
        m_copied = copied;
        Q_EMIT copiedChanged();
    }
}

void RewritePanelController::setCopyPending(std::optional<QString> text) {
    if (m_copyPending != text) {
        m_copyPending = std::move(text);
        Q_EMIT copyPendingChanged();
    }
}

void RewritePanelController::record(const QString &name, const std::optional<QUuid> &sessionID,
                                    DiagnosticFields metadata) const {
    if (m_deps.diagnosticLog) {
        m_deps.diagnosticLog->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, sessionID, std::nullopt,
                                     LazyDiagnosticFields([metadata = std::move(metadata)] { return metadata; }));
    }
}

// MARK: opening

void RewritePanelController::show() {
    // A new number makes any read or write still under way from an earlier opening stale;
    // readTarget() and applyReplacement() compare against it when they resume.
    ++m_opening;
    cancelClose();
    cancelRequest();
    setCopied(false);
    // With no last choice, retry() goes back to the choices instead of repeating a request from an
    // earlier opening.
    m_lastChoice.reset();
    // The old target goes now, not when the read is back: until then the card may still show
    // the last opening's chips or rewrite, and a press there must not send or write text read
    // before the user changed the field or its selection.
    m_target.reset();
    const std::shared_ptr<FieldSession> session = m_deps.currentSession ? m_deps.currentSession() : nullptr;
    // Anchor in order of preference: the badge, the field's frame, then an empty rectangle at the
    // pointer, or at the origin when the pointer's position is unknown.
    if (const auto badge = m_deps.badgeFrame ? m_deps.badgeFrame() : std::nullopt) {
        m_anchor = badge;
    } else if (session && session->fieldFrame) {
        m_anchor = appKitFrame(*session->fieldFrame, m_deps.screens);
    } else {
        const std::optional<QPointF> pointer = m_deps.input.pointerLocation();
        const QPointF at = pointer ? appKitFrame(QRectF(*pointer, QSizeF(0, 0)), m_deps.screens).topLeft() : QPointF();
        m_anchor = QRectF(at, QSizeF(0, 0));
    }
    record(u"rewrite.opened"_s, session ? std::optional(session->id) : std::nullopt,
           {{u"hasSession"_s, session ? u"true"_s : u"false"_s},
            {u"bundleIdentifier"_s, session ? session->bundleIdentifier : u"none"_s}});
    if (!session) {
        present(Phase::message(
            tr("Click into your text first"),
            tr("Zeziz rewrites the field you’re typing in. Select some text, or leave it all, then press ⌥⌘R."), false));
        return;
    }
    // The opening number is passed by value, so the coroutine keeps the one it was started with
    // while m_opening moves on.
    [[maybe_unused]] auto task = readTarget(session, m_opening);
}

QCoro::Task<> RewritePanelController::readTarget(std::shared_ptr<FieldSession> session, std::uint64_t opening) {
    const CancellationToken alive = m_lifetime.token();
    AccessibilityService *service = &m_deps.accessibility;
    const AXElement element = session->element;
    // One job: the three reads follow each other on the executor with nothing in between. Named,
    // not inline in the co_await: g++ 12 would destroy the captured element twice.
    auto job = [service, element] {
        TargetRead result;
        result.text = service->copyString(element, u"AXValue"_s);
        // Some text that cannot be read is simply empty: a character count of 0 turns the failed
        // read into an empty string. Either way there is no range to rewrite and the card shows
        // the same message.
        if (!result.text && service->copyInt(element, u"AXNumberOfCharacters"_s) == 0) {
            result.text = QString();
        }
        result.selection = service->copyRange(element, u"AXSelectedTextRange"_s);
        return result;
    };
    const ExecutorResult<TargetRead> read = co_await service->actor().run(std::move(job));
    // Must come before any use of `this`, since the controller may have been destroyed during the
    // read.
    if (alive.isCancelled()) {
        co_return;
    }
    if (opening != m_opening) {
        // The card was closed or opened afresh while the field was read.
        record(u"rewrite.target_dropped"_s, session->id, {{u"reason"_s, u"newerOpening"_s}});
        co_return;
    }
    std::optional<RewriteTarget::Choice> choice;
    std::optional<QString> original;
    if (read && read->text) {
        choice = RewriteTarget::rangeIn(*read->text, read->selection);
        if (choice) {
            original = substring(*read->text, choice->range);
        }
    }
    if (!choice || !original) {
        m_target.reset();
        present(Phase::message(tr("Nothing to rewrite yet"), tr("Type something first, then ask Zeziz."), false));
        co_return;
    }
    // Keeps the whole field text beside the chosen part: the part is what gets rewritten, and the
    // whole is handed to the write as the text expected in the field.
    m_target = RewriteTarget{session, *read->text, choice->range, *original, choice->usesSelection};
    if (m_usesSelection != choice->usesSelection) {
        m_usesSelection = choice->usesSelection;
        Q_EMIT usesSelectionChanged();
    }
    present(Phase::of(Phase::Kind::choosing));
}

// Shows the card in the given phase, building the panel on first use. The phase is set before the
// card is made, so a new card starts from it. Placement uses the size the card last reported, or
// the panel's current size before any report.
void RewritePanelController::present(const Phase &phase) {
    if (phase.kind != Phase::Kind::applied) {
        // A rewrite kept for copying after a failed write belongs to that failure, so presenting
        // another phase drops it.
        setCopyPending(std::nullopt);
    }
    setPhase(phase);
    if (!m_panel) {
        makePanel();
    }
    if (m_anchor) {
        place(m_cardSize ? *m_cardSize : m_panel->appKitFrame().size());
    }
    m_panel->showFront();
    installMonitors();
}

// Runs once: close() only orders the panel out, and later openings reuse it. Without an engine
// there is a panel but no card, and cardItem() returns null.
void RewritePanelController::makePanel() {
    m_panel = std::make_unique<SuggestionPanel>(m_deps.screens);
    if (m_deps.engine) {
        m_component =
            std::make_unique<QQmlComponent>(m_deps.engine, QUrl(u"qrc:/dazeviza/rewrite/RewriteCardView.qml"_s));
        m_host = std::make_unique<FirstMouseHostingView>(*m_panel, *m_component,
                                                         QVariantMap{{u"controller"_s, QVariant::fromValue(this)},
                                                                     {u"store"_s, QVariant::fromValue(&m_deps.store)}});
    }
}

void RewritePanelController::cardSizeChanged(QSizeF size) {
    // Stored even when there is nothing to place yet, so that the next present() starts from the
    // right size.
    m_cardSize = size;
    if (m_panel && m_anchor) {
        place(size);
    }
}

void RewritePanelController::place(QSizeF size) {
    if (m_panel && m_anchor) {
        dz::place(*m_panel, *m_anchor, size, m_opensAbove, m_deps.screens);
    }
}

void RewritePanelController::installMonitors() {
    // Each callback below copies this token and tests it before reading a member, because the
    // monitors may call back after the controller is gone. isVisible() is true only when there is
    // a panel, which is what allows m_panel to be dereferenced.
    const CancellationToken alive = m_lifetime.token();
    installCardMonitors(m_monitors, m_deps.input, m_deps.screens,
                        {.panelFrame = [this, alive]() -> std::optional<QRectF> {
                             if (alive.isCancelled() || !isVisible()) {
                                 return std::nullopt;
                             }
                             return m_panel->appKitFrame();
                         },
                         .badgeFrame = {},
                         // The user's text is being written: a click or Escape elsewhere must not
                         // hide how that ends.
                         .isListening = [this, alive] {
                             return !alive.isCancelled() && m_phase.kind != Phase::Kind::applying;
                         },
                         .panelVisible = [this, alive] { return !alive.isCancelled() && isVisible(); },
                         .close = [this, alive] {
                             if (!alive.isCancelled()) {
                                 close();
                             }
                         }});
}

// Raises the opening number as show() does, so a pending read is dropped and a write still under
// way ends without changing the card. Clearing the target makes later calls to rewrite() and
// replace() do nothing. The phase is left as it was until the next opening.
void RewritePanelController::close() {
    ++m_opening;
    cancelRequest();
    cancelClose();
    m_monitors.removeAll();
    if (m_panel) {
        m_panel->orderOut();
    }
    m_target.reset();
}

void RewritePanelController::cancelRequest() {
    if (m_requestTask) {
        // The member is emptied before cancel() runs, so code woken by the cancel finds no request
        // there. A finished request leaves its source in place, and cancelling it later has
        // nothing to stop.
        std::exchange(m_requestTask, std::nullopt)->cancel();
    }
}

void RewritePanelController::cancelClose() {
    if (m_closeTask) {
        std::exchange(m_closeTask, std::nullopt)->cancel();
    }
}

// Switching between the two lists changes the phase alone; the target stays, so a choice from
// either list works on the same text.
void RewritePanelController::showLanguages() { setPhase(Phase::of(Phase::Kind::choosingLanguage)); }

void RewritePanelController::backToChoices() { setPhase(Phase::of(Phase::Kind::choosing)); }

// MARK: requesting

void RewritePanelController::rewrite(const RewriteChoice &choice) {
    if (!m_target) {
        return;
    }
    // Choices without an adjustment leave the last one in place, so the tone pad's value outlasts
    // a plain rewrite.
    if (choice.adjustment) {
        m_lastAdjustment = choice.adjustment;
        Q_EMIT lastAdjustmentChanged();
    }
    // retry() passes *m_lastChoice itself, so `choice` may refer to this very member. Resetting
    // m_lastChoice before this point would pull the value out from under the rest of the method.
    m_lastChoice = choice;
    setCopied(false);
    // Set before the coroutine starts: it runs at once up to its first suspension, and an
    // immediate answer would otherwise be overwritten by the loading phase.
    setPhase(Phase::loading(choice));
    WritingRequest request;
    request.requestId = QUuid::createUuid();
    request.text = m_target->original;
    request.locale = localeIdentifier(m_deps.locale ? m_deps.locale() : QLocale());
    request.action = choice.action;
    request.targetLanguage = choice.targetLanguage;
    request.adjustment = choice.adjustment;
    // Hashes the same string that is sent as the text, so the two must be changed together.
    request.snapshotHash = sha256(m_target->original);
    request.writerGender = m_deps.preferences.writerGender();
    // One request at a time: the earlier one's token is cancelled, and request() throws its answer
    // away if it still arrives.
    cancelRequest();
    m_requestTask.emplace();
    [[maybe_unused]] auto task = this->request(std::move(request), choice, m_target->original, m_requestTask->token());
}

QCoro::Task<> RewritePanelController::request(WritingRequest request, RewriteChoice choice, QString original,
                                              CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // A copy in the coroutine's own frame, so the callable stays alive across the wait even if the
    // controller does not.
    const Write write = m_deps.write;
    CorrectionClientResult<WritingResponse> answer = co_await write(std::move(request), requestTimeoutSeconds, token);
    if (alive.isCancelled() || token.isCancelled()) {
        co_return;
    }
    if (!answer) {
        // A cancelled request is not a failure to report; whatever cancelled it decides what the
        // card shows next.
        if (std::holds_alternative<Cancelled>(answer.error())) {
            co_return;
        }
        setPhase(Phase::message(tr("Zeziz couldn’t rewrite that"), message(answer.error()), true));
        co_return;
    }
    const QString &text = answer->text;
    // Canonically equivalent texts are the same text: the service only changed how it is encoded.
    if (text.isEmpty() || transcript::nfc(text) == transcript::nfc(original)) {
        setPhase(Phase::message(tr("Zeziz would keep it as is"), tr("Try another tone."), true));
        co_return;
    }
    setPhase(Phase::result(std::move(choice), text));
}

// Only the sign-in case has its own text; other subscription errors get the general one too.
QString RewritePanelController::message(const CorrectionClientError &error) {
    if (const auto *subscription = std::get_if<SubscriptionAPIError>(&error);
        subscription && subscription->kind == SubscriptionAPIError::Kind::signInRequired) {
        return tr("Sign in to DazEviza to rewrite.");
    }
    return tr("Check your connection and try again.");
}

// MARK: replacing and copying

void RewritePanelController::replace() {
    if (!m_target || m_phase.kind != Phase::Kind::result) {
        return;
    }
    // Copied first because the next line replaces m_phase, which holds this string. Once the phase
    // is applying, a second press fails the check above and the same edit is not started twice.
    const QString replacement = m_phase.replacement;
    setPhase(Phase::of(Phase::Kind::applying));
    FieldEdit edit{m_target->range, m_target->original, replacement};
    [[maybe_unused]] auto task = applyReplacement(std::move(edit), m_target->fieldText, m_target->session, m_opening);
}

// No token goes with the write, so closing the card does not call it off. Its outcome is matched
// to the card by the opening number instead.
QCoro::Task<> RewritePanelController::applyReplacement(FieldEdit edit, QString expectedText,
                                                       std::shared_ptr<FieldSession> session, std::uint64_t opening) {
    const CancellationToken alive = m_lifetime.token();
    const ApplyRewrite apply = m_deps.applyRewrite;
    // The replacement and the session's id are taken out before `edit` and `session` are moved
    // into the call; both are needed after the wait.
    const QString replacement = edit.replacement;
    const QUuid sessionID = session->id;
    const CorrectionApplyResult result = co_await apply(std::move(edit), std::move(expectedText), std::move(session));
    if (alive.isCancelled()) {
        co_return;
    }
    if (opening != m_opening) {
        // The write belongs to a card the user has since closed or opened afresh; the field and
        // the coordinator's undo record already say what happened.
        record(u"rewrite.outcome_dropped"_s, sessionID,
               {{u"outcome"_s, result.isApplied() ? u"applied"_s : u"failed"_s}});
        co_return;
    }
    if (!result.isApplied()) {
        showFailure(result.message, replacement);
        co_return;
    }
    setPhase(Phase::of(Phase::Kind::applied));
    // A fresh source for each delayed close, so show() or close() can call off the one that is
    // waiting.
    cancelClose();
    m_closeTask.emplace();
    [[maybe_unused]] auto task = closeLater(m_closeTask->token());
}

QCoro::Task<> RewritePanelController::closeLater(CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(closeAfterApplied, token);
    // The lifetime token covers destruction, the task's own token a reopened or closed card.
    // Without the second check an old timer could close a card that was just opened again.
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled()) {
        co_return;
    }
    // This also cancels the source of this very task, which no longer matters because the wait is
    // over.
    close();
}

// Keeps the rewrite in m_copyPending, because the message phase that replaces the result no longer
// offers it and copy() needs another place to find it.
void RewritePanelController::showFailure(const QString &message, const QString &replacement) {
    setPhase(Phase::message(tr("Zeziz couldn’t edit this field"),
                            message + tr(" Copy the rewrite and paste it in yourself."), false));
    setCopyPending(replacement);
}

// In the result phase this copies the rewrite on show, otherwise the one kept from a failed write.
// With neither, it leaves the pasteboard alone.
void RewritePanelController::copy() {
    std::optional<QString> text;
    if (m_phase.kind == Phase::Kind::result) {
        text = m_phase.replacement;
    } else {
        text = m_copyPending;
    }
    if (!text) {
        return;
    }
    // A write the desktop refused is not "Copied ✓".
    if (m_deps.pasteboard.clearAndWrite({PasteboardItem{{QString(Pasteboard::plainTextType), text->toUtf8()}}})) {
        setCopied(true);
    }
}

// MARK: the card's buttons

void RewritePanelController::rewriteAction(const QString &action) {
    // A name that matches no action is ignored, leaving the phase and target as they were.
    if (const std::optional<WritingAction> parsed = fromRawValue<WritingAction>(action)) {
        rewrite(RewriteChoice{*parsed, std::nullopt, std::nullopt});
    }
}

void RewritePanelController::rewriteLanguage(int index) {
    const auto &cases = StringEnum<WritingLanguage>::cases;
    // The index is a row of languageTitles(), which walks the same list in the same order. The
    // sign is tested before the cast, since -1 would turn into a huge unsigned number.
    if (index >= 0 && std::size_t(index) < cases.size()) {
        rewrite(RewriteChoice{WritingAction::translate, cases[std::size_t(index)].value, std::nullopt});
    }
}

void RewritePanelController::rewriteAdjustment(double formality, double length) {
    // The middle of the tone pad, (0, 0), asks for no change, so no request is sent.
    if (formality == 0 && length == 0) {
        return;
    }
    rewrite(RewriteChoice{WritingAction::adjust, std::nullopt, WritingAdjustment{formality, length}});
}

void RewritePanelController::retry() {
    if (m_lastChoice) {
        rewrite(*m_lastChoice);
    } else {
        backToChoices();
    }
}

// Closes the card even when no undo callback was supplied.
void RewritePanelController::undoFromCard() {
    if (m_deps.undoLastCorrection) {
        m_deps.undoLastCorrection();
    }
    close();
}

QStringList RewritePanelController::languageTitles() const {
    QStringList titles;
    for (const auto &entry : StringEnum<WritingLanguage>::cases) {
        titles.append(dz::title(entry.value));
    }
    return titles;
}

QString RewritePanelController::actionTitle(const QString &action) const {
    const std::optional<WritingAction> parsed = fromRawValue<WritingAction>(action);
    if (!parsed) {
        return {};
    }
    // Uses the action's general name: RewriteChoice::title() without a language would read
    // "Translate to English", although the language is still to be chosen.
    if (*parsed == WritingAction::translate) {
        return dz::title(*parsed);
    }
    return RewriteChoice{*parsed, std::nullopt, std::nullopt}.title();
}

QString RewritePanelController::actionSymbol(const QString &action) const {
    const std::optional<WritingAction> parsed = fromRawValue<WritingAction>(action);
    return parsed ? symbol(*parsed) : QString();
}

} // namespace dz
