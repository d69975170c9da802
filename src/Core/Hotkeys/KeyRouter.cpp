/*
 * Maps a key stroke and a context to at most one command, by rules tried in a fixed order: global
 * shortcuts, the send-guard notice, the card's keys, then the send guard. The first rule that
 * matches wins, so moving one changes what a shared stroke means. armedStrokes() runs a finite
 * candidate list through the same command(), which keeps the armed keys in step with the routing
 * as long as candidateStrokes() names each stroke a rule can accept.
 */
#include "Core/Hotkeys/KeyRouter.h"

#include "Core/Hotkeys/KeyCode.h"

namespace dz {

namespace {

constexpr KeyModifiers kControlOption = KeyModifiers::control() | KeyModifiers::option();

// The plain lookup comes first, so Shift joins the shortcut only where the character cannot be
// typed without it.
KeyStroke layoutShortcut(const KeyboardLayout &layout, QChar character, std::uint16_t ansiKey) {
    if (const auto key = KeyCode::commandKey(character, std::nullopt, false, layout)) {
        return {*key, ShortcutKeys::optionCommand};
    }
    if (const auto key = KeyCode::commandKey(character, std::nullopt, true, layout)) {
        return {*key, ShortcutKeys::optionCommand | KeyModifiers::shift()};
    }
    return {ansiKey, ShortcutKeys::optionCommand};
}

} // namespace

ShortcutKeys ShortcutKeys::currentLayout(const KeyboardLayout &layout) {
    return {layoutShortcut(layout, u'.', VirtualKey::period), layoutShortcut(layout, u'r', VirtualKey::r),
            layoutShortcut(layout, u'p', VirtualKey::p)};
}

// Modifiers must be equal, not just contained. With a send key of Command and Return (36), Command
// and keypad Enter (76) match, while Return alone does not.
bool KeyRouter::matchesSendKey(KeyStroke stroke, KeyStroke sendKey) {
    if (stroke.modifiers != sendKey.modifiers) {
        return false;
    }
    return isReturn(sendKey.keyCode) ? isReturn(stroke.keyCode) : stroke.keyCode == sendKey.keyCode;
}

std::optional<KeyCommand> KeyRouter::command(KeyStroke stroke, const KeyRoutingContext &context) {
    // The global shortcuts are judged before canSwallow, so they also work on a route that can
    // only watch keys. A shortcut whose flags do not hold falls through to the later rules.
    if (stroke == context.shortcuts.review && context.isActiveInField) {
        return KeyCommand::review();
    }
    if (stroke == context.shortcuts.rewrite && context.isActiveInField) {
        return KeyCommand::rewrite();
    }
    if (stroke == context.shortcuts.togglePause && (context.isActiveInField || context.isPaused)) {
        return KeyCommand::togglePause();
    }
    if (!context.canSwallow) {
        return std::nullopt;
    }
    const bool isReturnKey = isReturn(stroke.keyCode);
    // While the notice is up it decides alone: the final return keeps other strokes from reaching
    // the card's keys or raising the guard again.
    if (context.isPeekVisible) {
        if (isReturnKey && stroke.modifiers.isEmpty()) {
            return KeyCommand::peek(SendPeekAction::sendAnyway);
        }
        if (isReturnKey && stroke.modifiers == KeyModifiers::command()) {
            return KeyCommand::peek(SendPeekAction::fixAndSend);
        }
        if (stroke.keyCode == VirtualKey::escape && stroke.modifiers.isEmpty()) {
            return KeyCommand::peek(SendPeekAction::keepEditing);
        }
        return std::nullopt;
    }
    // With the notice visible, Escape has already been taken above as keepEditing.
    if (stroke.keyCode == VirtualKey::escape && stroke.modifiers.isEmpty() && context.isCardVisible) {
        return KeyCommand::closeCard();
    }
    // Comes before the guard, so Control+Option+Return means fix during a review even if it is
    // also the send key. Other keys with these modifiers go on to the guard.
    if (stroke.modifiers == kControlOption && context.isCardReviewing) {
        if (isReturnKey) {
            return KeyCommand::fix();
        }
        switch (stroke.keyCode) {
        case VirtualKey::deleteKey:
            return KeyCommand::skip();
        case VirtualKey::leftArrow:
            return KeyCommand::previous();
        case VirtualKey::rightArrow:
            return KeyCommand::next();
        default:
            break;
        }
    }
    // One failed condition lets the key through to the application; sendKey is tested before it is
    // dereferenced.
    if (const auto &guard = context.sendGuard) {
        if (guard->isEnabled && guard->isFieldFrontmost && guard->openIssueCount > 0 && guard->canApply &&
            guard->sendKey && matchesSendKey(stroke, *guard->sendKey)) {
            return KeyCommand::guardSend(guard->openIssueCount);
        }
    }
    return std::nullopt;
}

// A stroke newly accepted by command() must be added here too, or armedStrokes() will not report
// it.
QList<KeyStroke> KeyRouter::candidateStrokes(const KeyRoutingContext &context) {
    QList<KeyStroke> candidates{context.shortcuts.review, context.shortcuts.rewrite, context.shortcuts.togglePause};
    for (const std::uint16_t key : {VirtualKey::returnKey, VirtualKey::keypadEnter}) {
        candidates.append(KeyStroke{key, {}});
        candidates.append(KeyStroke{key, KeyModifiers::command()});
    }
    candidates.append(KeyStroke{VirtualKey::escape, {}});
    for (const std::uint16_t key : {VirtualKey::returnKey, VirtualKey::keypadEnter, VirtualKey::deleteKey,
                                    VirtualKey::leftArrow, VirtualKey::rightArrow}) {
        candidates.append(KeyStroke{key, kControlOption});
    }
    if (context.sendGuard && context.sendGuard->sendKey) {
        const KeyStroke sendKey = *context.sendGuard->sendKey;
        // Both Return keys are listed because matchesSendKey() takes either. A plain Return send
        // key repeats two strokes from above, giving 15 entries; armedStrokes() drops the repeats.
        if (isReturn(sendKey.keyCode)) {
            candidates.append(KeyStroke{VirtualKey::returnKey, sendKey.modifiers});
            candidates.append(KeyStroke{VirtualKey::keypadEnter, sendKey.modifiers});
        } else {
            candidates.append(sendKey);
        }
    }
    return candidates;
}

QList<KeyStroke> KeyRouter::armedStrokes(KeyRoutingContext context) {
    // Changes only the by-value copy. Without it, command() would stop after the global shortcuts
    // and no card or guard key would be armed.
    context.canSwallow = true;
    QList<KeyStroke> armed;
    for (const KeyStroke &stroke : candidateStrokes(context)) {
        // With only isCardVisible set, for example, Escape alone remains.
        if (!armed.contains(stroke) && command(stroke, context)) {
            armed.append(stroke);
        }
    }
    return armed;
}

} // namespace dz
