// What a routed key stroke means: the answers to the send-guard notice, holding the send key,
// the three global shortcuts and the review card's keys.
//
//   KeyCommand command = KeyCommand::guardSend(3);
//   command.description();                 // "guardSend(issueCount: 3)", as the log writes it
//   if (command == KeyCommand::peek(SendPeekAction::sendAnyway)) ...
//
// Plain values, any thread.
#pragma once

#include <QString>

namespace dz {

// The three answers to the send-guard notice, in case order.
enum class SendPeekAction { fixAndSend, sendAnyway, keepEditing };

[[nodiscard]] QString diagnosticName(SendPeekAction action);

struct KeyCommand {
    // In case order.
    enum class Kind { peek, guardSend, review, rewrite, togglePause, next, previous, fix, skip, closeCard };

    Kind kind = Kind::review;
    SendPeekAction peekAction = SendPeekAction::fixAndSend; // peek only
    int issueCount = 0;                                     // guardSend only

    static constexpr KeyCommand peek(SendPeekAction action) { return {Kind::peek, action, 0}; }
    static constexpr KeyCommand guardSend(int issueCount) { return {Kind::guardSend, SendPeekAction::fixAndSend, issueCount}; }
    static constexpr KeyCommand review() { return {Kind::review}; }
    static constexpr KeyCommand rewrite() { return {Kind::rewrite}; }
    static constexpr KeyCommand togglePause() { return {Kind::togglePause}; }
    static constexpr KeyCommand next() { return {Kind::next}; }
    static constexpr KeyCommand previous() { return {Kind::previous}; }
    static constexpr KeyCommand fix() { return {Kind::fix}; }
    static constexpr KeyCommand skip() { return {Kind::skip}; }
    static constexpr KeyCommand closeCard() { return {Kind::closeCard}; }

    // The case name with its payload: "review", "peek(sendAnyway)", "guardSend(issueCount: 2)".
    [[nodiscard]] QString description() const;

    friend bool operator==(const KeyCommand &, const KeyCommand &) = default;
};

} // namespace dz
