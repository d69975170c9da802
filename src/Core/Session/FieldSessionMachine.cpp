#include "Core/Session/FieldSessionMachine.h"

using namespace Qt::Literals::StringLiterals;

namespace dz::FieldSessionMachine {

bool operator==(const Gate &a, const Gate &b) {
    if (a.kind != b.kind) {
        return false;
    }
    return a.kind != Gate::Kind::clear || (a.state == b.state && a.stopObserving == b.stopObserving);
}

bool operator==(const FieldDecision &a, const FieldDecision &b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case FieldDecision::Kind::clear:
        return a.state == b.state;
    case FieldDecision::Kind::startSession:
        return a.continuesField == b.continuesField;
    case FieldDecision::Kind::keepForDictation:
    case FieldDecision::Kind::reuseSession:
        break;
    }
    return true;
}

Gate gate(const Environment &environment) {
    // The excluded set is looked at only inside an active user session: a locked screen ends the
    // session whatever happens to be in front.
    if (!environment.userSessionActive ||
        AppCompatibility::excludedBundleIdentifiers().contains(environment.activeBundleIdentifier)) {
        // Without a session there is nothing to end, and nothing is hidden.
        return environment.hasSession ? Gate::clear(AssistantState::Kind::idle, true) : Gate::wait();
    }
    if (!environment.trusted) {
        return Gate::clear(AssistantState::Kind::accessibilityRequired, false);
    }
    if (environment.paused) {
        return Gate::clear(AssistantState::Kind::paused, false);
    }
    // A write or a scroll in progress outranks this application coming to the front: the
    // overlays are being moved by them anyway.
    if (environment.applying || environment.scrolling) {
        return Gate::wait();
    }
    if (environment.hasSession && environment.dazEvizaFrontmost) {
        return Gate::suspendForDazEviza();
    }
    return Gate::readField();
}

FieldDecision decide(const FieldReading &reading) {
    if (!reading.field) {
        // A dictation may move focus to its own panel for a moment; its field is not gone.
        return reading.isDictationActive ? FieldDecision::keepForDictation()
                                         : FieldDecision::clear(AssistantState::Kind::idle);
    }
    const FieldHandle &field = *reading.field;
    // The application's switch outranks a dictation running in its field.
    if (!reading.isCheckingEnabled) {
        return FieldDecision::clear(AssistantState::Kind::paused);
    }
    if (reading.isDictationActive) {
        return reading.dictationField && reading.dictationField->matches(field)
                   ? FieldDecision::keepForDictation()
                   : FieldDecision::clear(AssistantState::Kind::idle);
    }
    if (!reading.sessionField || !reading.sessionField->matches(field)) {
        return FieldDecision::startSession(false);
    }
    if (!reading.sessionSnapshotHash || !reading.sessionSelection) {
        return FieldDecision::startSession(true);
    }
    // A moved caret alone is enough to start again: the checked segment follows the caret.
    if (*reading.sessionSnapshotHash == reading.snapshotHash && *reading.sessionSelection == reading.snapshotSelection) {
        return FieldDecision::reuseSession();
    }
    return FieldDecision::startSession(true);
}

QString gateName(const Gate &gate) {
    switch (gate.kind) {
    case Gate::Kind::readField:
        return u"readField"_s;
    case Gate::Kind::wait:
        return u"wait"_s;
    case Gate::Kind::suspendForDazEviza:
        return u"suspendForDazEviza"_s;
    case Gate::Kind::clear:
        break;
    }
    QString name = u"clear."_s + gate.state.diagnosticName();
    if (gate.stopObserving) {
        name += u".stopObserving"_s;
    }
    return name;
}

QString decisionName(const FieldDecision &decision) {
    switch (decision.kind) {
    case FieldDecision::Kind::clear:
        return u"clear."_s + decision.state.diagnosticName();
    case FieldDecision::Kind::startSession:
        return decision.continuesField ? u"startSession.continuesField"_s : u"startSession.newField"_s;
    case FieldDecision::Kind::keepForDictation:
        return u"keepForDictation"_s;
    case FieldDecision::Kind::reuseSession:
        break;
    }
    return u"reuseSession"_s;
}

} // namespace dz::FieldSessionMachine
