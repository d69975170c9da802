// The two decisions of one pass of the main loop, as pure functions of a value. Before anything
// of another application is read, gate() says whether the focused field may be read at all;
// after the read, decide() says what becomes of the current field session. The poll builds
// their inputs, logs their results under gateName()/decisionName() and carries them out.
//
//   const auto gate = dz::FieldSessionMachine::gate(environment);
//   if (gate.kind != dz::FieldSessionMachine::Gate::Kind::readField) { log(gateName(gate)); ... }
//   const auto decision = dz::FieldSessionMachine::decide(reading);
//
// Contract: stateless and thread-free; they read only their argument (and the constant table
// of excluded applications), change nothing and log nothing. The reasons that keep overlays
// hidden, OverlaySuspension, live beside FieldHandle in Models/FieldModel.h; the machine itself
// does not use them.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"
#include "Models/AssistantState.h"
#include "Models/FieldModel.h"

#include <QString>

#include <optional>

namespace dz::FieldSessionMachine {

// What the poll knows about the system before it reads anything, in the order it gathers it.
struct Environment {
    bool userSessionActive = true;
    QString activeBundleIdentifier; // empty when no application is in front or it has none
    bool trusted = true;
    bool paused = false;
    bool applying = false;          // a fix, rewrite or undo is being written
    bool scrolling = false;
    bool hasSession = false;
    bool dazEvizaFrontmost = false; // this application is active or is the frontmost process

    friend bool operator==(const Environment &, const Environment &) = default;
};

// Whether to read the field in this pass. Equal by case and payload.
struct Gate {
    enum class Kind { clear, readField, wait, suspendForDazEviza };
    Kind kind = Kind::wait;
    AssistantState state = AssistantState::Kind::idle; // clear only
    bool stopObserving = false;                         // clear only

    // Do not read; end the session with `state`; with `stopObserving` also stop watching the field.
    static Gate clear(AssistantState state, bool stopObserving) { return {Kind::clear, std::move(state), stopObserving}; }
    static Gate readField() { return {Kind::readField, AssistantState::Kind::idle, false}; }
    static Gate wait() { return {Kind::wait, AssistantState::Kind::idle, false}; }
    // Do not read; hide the overlays because this application came to the front, keep the session.
    static Gate suspendForDazEviza() { return {Kind::suspendForDazEviza, AssistantState::Kind::idle, false}; }

    friend bool operator==(const Gate &a, const Gate &b);
};

// What one read of the focused field saw, beside the current session and a running dictation.
struct FieldReading {
    std::optional<FieldHandle> field;           // absent when the read returned nothing
    bool isCheckingEnabled = true;              // for the application that owns the field
    bool isDictationActive = false;             // requesting, listening or transcribing
    std::optional<FieldHandle> dictationField;
    std::optional<FieldHandle> sessionField;
    std::optional<QString> sessionSnapshotHash; // the text hash the session was last brought up to date with
    std::optional<UTF16Range> sessionSelection;
    QString snapshotHash;                       // lower-case hex SHA-256; empty when nothing was read
    UTF16Range snapshotSelection{};             // {0, 0} when nothing was read

    friend bool operator==(const FieldReading &, const FieldReading &) = default;
};

// What becomes of the current session. Equal by case and payload.
struct FieldDecision {
    enum class Kind { clear, startSession, keepForDictation, reuseSession };
    Kind kind = Kind::reuseSession;
    AssistantState state = AssistantState::Kind::idle; // clear only
    bool continuesField = false;                        // startSession only

    // End the session and hide its overlays, setting `state`.
    static FieldDecision clear(AssistantState state) { return {Kind::clear, std::move(state), false}; }
    // Start a session from the read; `continuesField` when it is the session's own field.
    static FieldDecision startSession(bool continuesField) {
        return {Kind::startSession, AssistantState::Kind::idle, continuesField};
    }
    static FieldDecision keepForDictation() { return {Kind::keepForDictation, AssistantState::Kind::idle, false}; }
    static FieldDecision reuseSession() { return {Kind::reuseSession, AssistantState::Kind::idle, false}; }

    friend bool operator==(const FieldDecision &a, const FieldDecision &b);
};

// May the focused field be read in this pass? The first rule that applies wins: an inactive
// user session or an excluded application in front (clear only when there is a session to end),
// no trust, pause, a fix being written, scrolling, this application in front of a session.
[[nodiscard]] Gate gate(const Environment &environment);

// What to do with the session after a read. "The same field" is FieldHandle::matches.
[[nodiscard]] FieldDecision decide(const FieldReading &reading);

// The names the poll logs under "gate" and "decision": "readField", "wait", "suspendForDazEviza",
// "clear.<state>[.stopObserving]"; "clear.<state>", "startSession.newField",
// "startSession.continuesField", "keepForDictation", "reuseSession".
[[nodiscard]] QString gateName(const Gate &gate);
[[nodiscard]] QString decisionName(const FieldDecision &decision);

} // namespace dz::FieldSessionMachine
