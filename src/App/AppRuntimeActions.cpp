// The runtime's key commands: the routing context every key event is judged in, and what each
// routed command does.
#include "App/AppRuntime.h"
#include "App/RoutingContextSignal.h"
#include "Core/Hotkeys/SendGuardFocusProbe.h"

using namespace Qt::StringLiterals;

namespace dz {

namespace {

// Gathers the state in which a key event is judged and carries out the command that comes of it.
// keyRoutingContext builds a fresh snapshot from the store, the preferences, the suggestion card
// and the current field session; perform turns a command into calls on the store or the card.
// wireHotkeys hands both to the hotkey manager as callbacks that look the runtime up through a
// weak guard on each call, so they fall back to empty answers once it is gone. The tap state
// reported there returns through the store as canSwallow in the next snapshot.
QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

} // namespace

KeyRoutingContext AppRuntime::keyRoutingContext() const {
    KeyRoutingContext context;
    context.canSwallow = m_store->keyTapActive();
    const SuggestionPanelController *card = m_suggestions.get();
    // The card may not exist yet; the pointer is tested here so that judging a key works without
    // one, with the card flags false.
    const bool cardVisible = card && card->isVisible();
    context.isCardReviewing = card && card->isReviewing();
    context.isPeekVisible =
        cardVisible && card->prompt() && card->prompt()->kind == SuggestionPanelController::Prompt::Kind::sendPeek;
    const std::shared_ptr<FieldSession> &session = m_coordinator->currentSession();
    const std::optional<std::int32_t> frontmost = m_applicationMonitor->activeProcessIdentifier();
    // sendGuard stays unset when the preference is off or no field is current, which differs from
    // a guard that is set with zero open issues.
    if (m_preferences->sendGuardEnabled() && session) {
        SendGuardPolicy::Input guard;
        guard.isEnabled = true;
        guard.sendKey = session->compatibility.sendKey(session->fieldHandle.identifier);
        guard.openIssueCount = int(m_store->corrections().size());
        guard.canApply = !m_store->correctionApplicationUnavailableReason() && !m_store->applicationInProgress();
        // With no known frontmost process this is false, not a match by default.
        guard.isFieldFrontmost = frontmost && *frontmost == session->processID;
        context.sendGuard = guard;
    }
    const bool paused = m_store->isPaused();
    // Paused or without a session, isActiveInField keeps its default. Otherwise checking must be
    // enabled for the session's application, and either this application or the session's process
    // must be in front. With a session in process 4200, front process 4200 counts, and 4300 counts
    // only if it is this application.
    if (!paused && session) {
        context.isActiveInField = m_preferences->isCheckingEnabled(session->bundleIdentifier) &&
                                  (m_applicationMonitor->isOwnApplicationActive() ||
                                   (frontmost && *frontmost == session->processID));
    }
    context.isPaused = paused;
    context.isCardVisible = cardVisible;
    return context;
}

void AppRuntime::perform(const KeyCommand &command) {
    // A held send has its own log event and returns early, so it never appears as
    // key_command.performed.
    if (command.kind == KeyCommand::Kind::guardSend) {
        const std::shared_ptr<FieldSession> &session = m_coordinator->currentSession();
        m_diagnosticLog->record(DiagnosticLogLevel::info, u"send_guard"_s, u"send.held"_s, std::nullopt, std::nullopt,
                                std::nullopt,
                                DiagnosticFields{{u"issueCount"_s, QString::number(command.issueCount)},
                                                 {u"bundleIdentifier"_s,
                                                  session ? session->bundleIdentifier : u"unknown"_s}});
        suggestions().showSendPeek(command.issueCount, std::chrono::seconds(4));
        return;
    }
    // Recorded before the switch, so the fields show the state the command found: togglePause on a
    // running store logs paused as false.
    record(u"key_command.performed"_s, [&] {
        return DiagnosticFields{{u"command"_s, command.description()},
                                {u"paused"_s, flag(m_store->isPaused())},
                                {u"correctionCount"_s, QString::number(m_store->corrections().size())},
                                {u"cardReviewing"_s, flag(m_suggestions && m_suggestions->isReviewing())}};
    });
    switch (command.kind) {
    case KeyCommand::Kind::review:
        showSuggestions();
        break;
    case KeyCommand::Kind::rewrite:
        showRewrite();
        break;
    case KeyCommand::Kind::togglePause:
        if (m_store->isPaused()) {
            m_store->resume();
        } else {
            m_store->pause();
        }
        break;
    case KeyCommand::Kind::next:
        m_store->selectNext();
        break;
    case KeyCommand::Kind::previous:
        m_store->selectPrevious();
        break;
    case KeyCommand::Kind::fix:
        // Acts on the correction under review in the card, not on the store's selection. With none
        // under review the key does nothing.
        if (const auto reviewed = suggestions().reviewedCorrection()) {
            suggestions().accept({*reviewed}, false);
        }
        break;
    case KeyCommand::Kind::skip:
        if (const auto reviewed = suggestions().reviewedCorrection()) {
            suggestions().dismiss(*reviewed);
        }
        break;
    case KeyCommand::Kind::closeCard:
        suggestions().close(true);
        break;
    case KeyCommand::Kind::peek:
        switch (command.peekAction) {
        case SendPeekAction::fixAndSend:
            suggestions().respondToPeek(SuggestionPanelController::PeekAnswer::fixAndSend);
            break;
        case SendPeekAction::sendAnyway:
            suggestions().respondToPeek(SuggestionPanelController::PeekAnswer::sendAnyway);
            break;
        case SendPeekAction::keepEditing:
            suggestions().respondToPeek(SuggestionPanelController::PeekAnswer::keepEditing);
            break;
        }
        break;
    // Not reached, as the branch at the top returns for this kind. The case keeps the switch,
    // which has no default, covering it.
    case KeyCommand::Kind::guardSend:
        break;
    }
}

void AppRuntime::wireHotkeys() {
    // The callbacks hold this weak pointer instead of the runtime itself. The lookup yields null
    // both when the guard has expired and when the pointer it holds is null.
    const std::weak_ptr<AppRuntime *> guard = m_guard;
    const auto runtime = [guard]() -> AppRuntime * {
        const auto held = guard.lock();
        return held ? *held : nullptr;
    };
    m_hotkeys->diagnosticLog = m_diagnosticLog;
    m_hotkeys->context = [runtime] {
        AppRuntime *self = runtime();
        return self ? self->keyRoutingContext() : KeyRoutingContext{};
    };
    m_hotkeys->perform = [runtime](const KeyCommand &command) {
        if (AppRuntime *self = runtime()) {
            self->perform(command);
        }
    };
    m_hotkeys->sendGuardTarget = [runtime]() -> std::optional<HotkeyManager::SendGuardTarget> {
        AppRuntime *self = runtime();
        // Copies the shared pointer, so the session lives until the callback returns even if the
        // coordinator moves to another field meanwhile.
        const std::shared_ptr<FieldSession> session = self ? self->m_coordinator->currentSession() : nullptr;
        if (!session) {
            return std::nullopt;
        }
        return HotkeyManager::SendGuardTarget{session->element, session->processID};
    };
    m_hotkeys->sendGuardFocus = [runtime]() -> std::optional<SendGuardPolicy::Focus> {
        AppRuntime *self = runtime();
        const std::shared_ptr<FieldSession> session = self ? self->m_coordinator->currentSession() : nullptr;
        // No session gives no answer at all, distinct from a Focus whose isGuardedFieldFocused is
        // false.
        if (!session) {
            return std::nullopt;
        }
        SendGuardPolicy::Focus focus;
        focus.isGuardedFieldFocused =
            SendGuardFocusProbe::isFocused(*self->m_platform.focusedElementProbe, session->element, session->processID);
        focus.isComposing = SendGuardFocusProbe::isComposingInputSource(*self->m_platform.inputMethodState);
        return focus;
    };
    m_hotkeys->tapAvailabilityChanged = [runtime](bool active) {
        if (AppRuntime *self = runtime()) {
            self->m_store->setKeyTapActive(active);
        }
    };
    // Every input of the routing context re-arms the tap, once per turn.
    m_routingContextSignal = std::make_unique<RoutingContextSignal>(*m_store, *m_preferences, *m_applicationMonitor);
    // The connection ends with the signal object, so wiring again replaces the old signal and
    // leaves a single one connected.
    QObject::connect(m_routingContextSignal.get(), &RoutingContextSignal::changed, m_hotkeys.get(),
                     &HotkeyManager::contextChanged);
}

} // namespace dz
