/*
 * Carries simulated key events through the taps and the monitors to a list of received keys, all
 * inside the caller's own call. Presses, modifier changes and posted events meet in deliver, which
 * offers them to the taps in order of creation. A key-down that no tap swallows goes on to either
 * the local or the global monitors and is then recorded. Each tap handle shares one entry with the
 * keyboard, so either side can end the tap and the other sees it. Loops that call back run on
 * copies of the containers, since callbacks may change them.
 */
#include "Platform/Simulated/SimulatedKeyboardInput.h"

#include "Platform/KeyboardEvents.h"

#include <map>
#include <vector>

namespace dz {

namespace {

// Armed strokes are compared on these four flags alone; any other bit in an event's flags is
// masked off first.
constexpr std::uint64_t kModifierFlags =
    KeyEventFlags::shift | KeyEventFlags::control | KeyEventFlags::option | KeyEventFlags::command;

// Shared by the handle the caller owns and the keyboard's list, so a change made on one side shows
// on the other.
struct TapEntry {
    KeyTapPort::Callbacks callbacks;
    bool enabled = true;
    // Once false it stays false, whereas enabled may go back and forth during the tap's life.
    bool valid = true;
    QSet<KeyTapStroke> armed;
};

} // namespace

// Tap handles hold this weakly, so a handle may outlive the keyboard.
struct SimulatedKeyboardInput::State {
    // In order of creation; the last one is the tap that isTapEnabled and armedStrokes report on.
    std::vector<std::shared_ptr<TapEntry>> taps;
    int tapsCreated = 0;
    int armCount = 0;
    bool creationRefused = false;
    bool seesOnlyArmed = false;
    bool monitorInstallFails = false;
    bool composing = false;
    QSet<KeyTapStroke> heldElsewhere;
    // Counts for both monitor maps, so a token is never in both.
    Token lastToken = 0;
    std::map<Token, std::function<void(const KeyTapEvent &)>> globalMonitors;
    std::map<Token, std::function<bool(const KeyTapEvent &)>> localMonitors;
    QList<ReceivedKey> received;
    std::function<void(const ReceivedKey &)> receiver;
    QList<KeyTapEvent> posted;

    // Compares pointers, so it removes this very entry, and does nothing if it has already gone.
    void remove(const std::shared_ptr<TapEntry> &entry) { std::erase(taps, entry); }
};

namespace {

class SimulatedTap final : public KeyTapPort::Tap {
public:
    SimulatedTap(std::weak_ptr<SimulatedKeyboardInput::State> state, std::shared_ptr<TapEntry> entry)
        : m_state(std::move(state)), m_entry(std::move(entry)) {}
    // Dropping the handle ends the tap. After an explicit invalidate this second call changes
    // nothing.
    ~SimulatedTap() override { invalidate(); }

    void setEnabled(bool enabled) override {
        // A tap that has ended cannot be enabled again.
        if (m_entry->valid) {
            m_entry->enabled = enabled;
        }
    }
    [[nodiscard]] bool isEnabled() const override { return m_entry->valid && m_entry->enabled; }
    void invalidate() override {
        // The flags matter as well as the removal: deliver may be walking a copy of the list,
        // where this entry is still present and only the flags make it be skipped.
        m_entry->valid = false;
        m_entry->enabled = false;
        if (auto state = m_state.lock()) {
            state->remove(m_entry);
        }
    }
    QList<KeyTapStroke> arm(const QList<KeyTapStroke> &strokes) override {
        QList<KeyTapStroke> refused;
        auto state = m_state.lock();
        if (!state || !m_entry->valid) {
            // A tap that has ended, or whose keyboard is gone, can hold nothing, so every stroke
            // comes back as refused and the call is not counted.
            return strokes;
        }
        ++state->armCount;
        // Arming replaces the earlier set. If A was armed and the call asks for B and C while C is
        // held elsewhere, the tap ends with B alone and the answer lists C.
        m_entry->armed.clear();
        for (const KeyTapStroke &stroke : strokes) {
            if (state->heldElsewhere.contains(stroke)) {
                refused.append(stroke);
            } else {
                m_entry->armed.insert(stroke);
            }
        }
        return refused;
    }

private:
    std::weak_ptr<SimulatedKeyboardInput::State> m_state;
    std::shared_ptr<TapEntry> m_entry;
};

} // namespace

SimulatedKeyboardInput::SimulatedKeyboardInput(std::shared_ptr<AccessibilityAPI> accessibility,
                                               std::shared_ptr<Workspace> workspace)
    : m_accessibility(std::move(accessibility)), m_workspace(std::move(workspace)), m_state(std::make_shared<State>()) {}

SimulatedKeyboardInput::~SimulatedKeyboardInput() {
    for (const auto &entry : m_state->taps) {
        // Handles that outlive the keyboard then answer isEnabled with false.
        entry->valid = false;
    }
}

std::unique_ptr<KeyTapPort::Tap> SimulatedKeyboardInput::createTap(Callbacks callbacks) {
    // Trust is asked for at creation only; a tap made earlier keeps working if trust is withdrawn
    // later.
    if (m_state->creationRefused || !m_accessibility || !m_accessibility->isProcessTrusted()) {
        return nullptr;
    }
    auto entry = std::make_shared<TapEntry>();
    entry->callbacks = std::move(callbacks);
    m_state->taps.push_back(entry);
    ++m_state->tapsCreated;
    return std::make_unique<SimulatedTap>(m_state, std::move(entry));
}

bool SimulatedKeyboardInput::postEvent(const KeyTapEvent &event) {
    // Recorded before delivery, so a callback that asks for postedEvents already finds this event.
    // Types other than key-down and flagsChanged are recorded and go no further.
    m_state->posted.append(event);
    if (event.type == KeyTapEventType::keyDown || event.type == KeyTapEventType::flagsChanged) {
        deliver(event);
    }
    // True even when a tap swallowed the event; receivedKeys tells whether a key arrived.
    return true;
}

bool SimulatedKeyboardInput::deliver(const KeyTapEvent &event) {
    const KeyTapStroke stroke{event.keyCode, event.flags & kModifierFlags};
    // A handler may stop or replace taps while it runs: each is looked at again before its turn.
    const auto taps = m_state->taps;
    for (const auto &entry : taps) {
        if (!entry->valid || !entry->enabled) {
            continue;
        }
        // The filter is for key-downs alone; modifier changes reach every enabled tap whatever is
        // armed.
        if (event.type == KeyTapEventType::keyDown && m_state->seesOnlyArmed && !entry->armed.contains(stroke)) {
            continue;
        }
        const bool swallow = entry->callbacks.event ? entry->callbacks.event(event) : false;
        // Only a key-down can be held back. The answer to a modifier change is ignored, and the
        // next tap hears it too.
        if (swallow && event.type == KeyTapEventType::keyDown) {
            return false;
        }
    }
    // Modifier changes end here: no monitor hears them, nothing is recorded and the answer is
    // false.
    if (event.type != KeyTapEventType::keyDown) {
        return false;
    }
    // Without a workspace the key counts as sent elsewhere: the global monitors hear it, and it is
    // recorded with no process.
    const bool own = m_workspace && m_workspace->isOwnApplicationActive();
    if (own) {
        const auto local = m_state->localMonitors;
        for (const auto &[token, handler] : local) {
            // The live map is asked again because an earlier handler may have removed this one. A
            // local monitor that answers true keeps the key from being recorded.
            if (m_state->localMonitors.contains(token) && handler(event)) {
                return false;
            }
        }
    } else {
        const auto global = m_state->globalMonitors;
        for (const auto &[token, handler] : global) {
            if (m_state->globalMonitors.contains(token)) {
                // Global monitors only listen; they have no answer with which to stop the key.
                handler(event);
            }
        }
    }
    std::optional<std::int32_t> processID;
    if (!own && m_workspace) {
        if (const auto front = m_workspace->frontmostApplication()) {
            processID = front->processIdentifier;
        }
    }
    const ReceivedKey key{processID, own, event};
    // Appended before the receiver is called, so receivedKeys already includes this key inside the
    // receiver.
    m_state->received.append(key);
    if (m_state->receiver) {
        // Copies of both: the receiver may replace itself, press keys or clear the list, and a
        // reference into the list would then read another key.
        const auto receiver = m_state->receiver;
        receiver(key);
    }
    return true;
}

std::optional<KeyMonitors::Token>
SimulatedKeyboardInput::addGlobalKeyDownMonitor(std::function<void(const KeyTapEvent &)> handler) {
    if (m_state->monitorInstallFails) {
        return std::nullopt;
    }
    const Token token = ++m_state->lastToken;
    m_state->globalMonitors.emplace(token, std::move(handler));
    return token;
}

std::optional<KeyMonitors::Token>
SimulatedKeyboardInput::addLocalKeyDownMonitor(std::function<bool(const KeyTapEvent &)> handler) {
    if (m_state->monitorInstallFails) {
        return std::nullopt;
    }
    const Token token = ++m_state->lastToken;
    m_state->localMonitors.emplace(token, std::move(handler));
    return token;
}

void SimulatedKeyboardInput::removeMonitor(Token token) {
    m_state->globalMonitors.erase(token);
    m_state->localMonitors.erase(token);
}

bool SimulatedKeyboardInput::isComposingInputSource() { return m_state->composing; }

bool SimulatedKeyboardInput::pressKey(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat) {
    return deliver({KeyTapEventType::keyDown, keyCode, flags, autorepeat ? 1 : 0, 0, 0, 0});
}

void SimulatedKeyboardInput::changeModifiers(std::uint64_t flags) {
    deliver({KeyTapEventType::flagsChanged, 0, flags, 0, 0, 0, 0});
}

void SimulatedKeyboardInput::setComposing(bool composing) { m_state->composing = composing; }

void SimulatedKeyboardInput::changeKeyboard() {
    const auto taps = m_state->taps;
    for (const auto &entry : taps) {
        // Disabled taps are told as well; only those that have ended are left out.
        if (entry->valid && entry->callbacks.keyboardChanged) {
            entry->callbacks.keyboardChanged();
        }
    }
}

void SimulatedKeyboardInput::disableTap(KeyTapEventType reason, const KeyTapEvent &passed) {
    // The notice keeps the key code and flags of the passed event and changes its type alone.
    KeyTapEvent notice = passed;
    notice.type = reason;
    const auto taps = m_state->taps;
    for (const auto &entry : taps) {
        if (!entry->valid || !entry->enabled) {
            continue;
        }
        // Switched off before the callback, so that a handler which answers the notice with
        // setEnabled(true) leaves its tap on. The other order would undo that.
        entry->enabled = false;
        if (entry->callbacks.event) {
            entry->callbacks.event(notice);
        }
    }
}

void SimulatedKeyboardInput::setTapCreationRefused(bool refused) { m_state->creationRefused = refused; }
void SimulatedKeyboardInput::setSeesOnlyArmedStrokes(bool only) { m_state->seesOnlyArmed = only; }
void SimulatedKeyboardInput::setHeldElsewhere(const QSet<KeyTapStroke> &strokes) { m_state->heldElsewhere = strokes; }
void SimulatedKeyboardInput::setMonitorInstallFails(bool fails) { m_state->monitorInstallFails = fails; }

QList<SimulatedKeyboardInput::ReceivedKey> SimulatedKeyboardInput::receivedKeys() const { return m_state->received; }
void SimulatedKeyboardInput::clearReceivedKeys() { m_state->received.clear(); }
void SimulatedKeyboardInput::setReceiver(std::function<void(const ReceivedKey &)> receiver) {
    m_state->receiver = std::move(receiver);
}
QList<KeyTapEvent> SimulatedKeyboardInput::postedEvents() const { return m_state->posted; }
// Disabled taps still count; a tap leaves the list when it is invalidated or its handle is
// destroyed.
int SimulatedKeyboardInput::liveTapCount() const { return int(m_state->taps.size()); }
int SimulatedKeyboardInput::tapsCreated() const { return m_state->tapsCreated; }

bool SimulatedKeyboardInput::isTapEnabled() const {
    return !m_state->taps.empty() && m_state->taps.back()->enabled;
}

QSet<KeyTapStroke> SimulatedKeyboardInput::armedStrokes() const {
    return m_state->taps.empty() ? QSet<KeyTapStroke>() : m_state->taps.back()->armed;
}

int SimulatedKeyboardInput::armCount() const { return m_state->armCount; }
int SimulatedKeyboardInput::globalMonitorCount() const { return int(m_state->globalMonitors.size()); }
int SimulatedKeyboardInput::localMonitorCount() const { return int(m_state->localMonitors.size()); }

} // namespace dz
