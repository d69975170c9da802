/*
 * Keeps the installed monitors in one mutex-guarded state and turns simulated input into calls to
 * them. Input first stamps the time of the last input and queues the activity monitors, then goes
 * to the kind of monitor it concerns. Local key-downs run their handlers inside the posting call;
 * the other handlers run from calls queued on the application object. Those queued calls hold the
 * state weakly, so they do nothing once the monitor object is gone. Handlers run with the mutex
 * released, and each token is looked up again just before its turn.
 */
#include "Platform/Simulated/SimulatedInputMonitor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <vector>

namespace dz {

// Shared so that a queued call can keep it alive while it works, even if a handler destroys the
// monitor object. The mutex guards all the other fields.
struct SimulatedInputMonitor::State {
    mutable std::mutex mutex;
    // One counter serves all the maps, so a token belongs to one monitor whatever its kind, and
    // removeMonitor needs no kind. Tokens grow, so walking a map by key is also walking it in the
    // order of installation.
    MonitorToken lastToken = 0;
    // The handlers sit behind shared pointers so that a delivery can copy the pointer under the
    // lock and call it unlocked. A handler that removes itself is then not destroyed while it
    // runs.
    std::map<MonitorToken, std::shared_ptr<std::function<void()>>> monitors;
    std::map<MonitorToken, std::shared_ptr<std::function<void()>>> motionMonitors;
    std::map<MonitorToken, std::pair<std::uint64_t, std::shared_ptr<GlobalHandler>>> globalMonitors;
    std::map<MonitorToken, std::pair<std::uint64_t, std::shared_ptr<LocalHandler>>> localMonitors;
    // These are called once: the delivery moves the handler out and erases the entry, so no shared
    // pointer is needed.
    std::map<MonitorToken, std::function<void()>> activityMonitors;
    bool installFails = false;
    // True while a motion delivery is queued; further moves then only update the pointer.
    bool motionPending = false;
    // Empty until the first movePointer.
    std::optional<QPointF> pointer;
    // A point on the clock's monotonic scale, not an idle length; setIdleSeconds moves it into the
    // past.
    Duration lastInputAt{};
};

namespace {

using Monitors = std::map<InputMonitor::MonitorToken, std::shared_ptr<std::function<void()>>>;

// Calls each monitor still installed when its turn comes (a handler may remove others).
void deliver(const std::shared_ptr<SimulatedInputMonitor::State> &state, Monitors SimulatedInputMonitor::State::*which) {
    // The tokens are copied first because handlers may add or remove monitors, which would upset a
    // walk over the map itself. A monitor added by a handler is not in this list and waits for the
    // next event.
    std::vector<InputMonitor::MonitorToken> tokens;
    {
        std::lock_guard guard(state->mutex);
        for (const auto &entry : (*state).*which) {
            tokens.push_back(entry.first);
        }
    }
    for (const InputMonitor::MonitorToken token : tokens) {
        std::shared_ptr<std::function<void()>> handler;
        {
            // The lock covers the lookup alone. std::mutex is not recursive, so a handler calling
            // removeMonitor would deadlock if it were still held.
            std::lock_guard guard(state->mutex);
            const auto &monitors = (*state).*which;
            const auto found = monitors.find(token);
            if (found == monitors.end()) {
                continue;
            }
            handler = found->second;
        }
        (*handler)();
    }
}

} // namespace

SimulatedInputMonitor::SimulatedInputMonitor(const Clock &clock) : m_clock(clock), m_state(std::make_shared<State>()) {
    // Idle time starts at zero here; otherwise it would be counted from the clock's own origin.
    m_state->lastInputAt = clock.monotonic();
}

SimulatedInputMonitor::~SimulatedInputMonitor() = default;

std::optional<InputMonitor::MonitorToken> SimulatedInputMonitor::addGlobalScrollWheelMonitor(
    std::function<void()> handler) {
    std::lock_guard guard(m_state->mutex);
    if (m_state->installFails) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->monitors.emplace(token, std::make_shared<std::function<void()>>(std::move(handler)));
    return token;
}

std::optional<InputMonitor::MonitorToken> SimulatedInputMonitor::addGlobalMouseMovedMonitor(
    std::function<void()> handler) {
    std::lock_guard guard(m_state->mutex);
    // An empty std::function throws when called, so it is refused here rather than at delivery.
    if (m_state->installFails || !handler) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->motionMonitors.emplace(token, std::make_shared<std::function<void()>>(std::move(handler)));
    return token;
}

std::optional<InputMonitor::MonitorToken> SimulatedInputMonitor::addGlobalMonitor(std::uint64_t mask,
                                                                                  GlobalHandler handler) {
    std::lock_guard guard(m_state->mutex);
    // A zero mask shares no bit with any event, so such a monitor could never be called.
    if (m_state->installFails || !handler || mask == 0) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->globalMonitors.emplace(token, std::pair{mask, std::make_shared<GlobalHandler>(std::move(handler))});
    return token;
}

std::optional<InputMonitor::MonitorToken> SimulatedInputMonitor::addLocalMonitor(std::uint64_t mask,
                                                                                 LocalHandler handler) {
    std::lock_guard guard(m_state->mutex);
    // Key-downs are the only events posted locally. Demanding that bit here is what lets
    // postLocalKeyDown skip the mask test.
    if (m_state->installFails || !handler || !(mask & EventMask::keyDown)) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->localMonitors.emplace(token, std::pair{mask, std::make_shared<LocalHandler>(std::move(handler))});
    return token;
}

std::optional<InputMonitor::MonitorToken> SimulatedInputMonitor::addUserActivityMonitor(std::function<void()> handler) {
    std::lock_guard guard(m_state->mutex);
    if (m_state->installFails || !handler) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->activityMonitors.emplace(token, std::move(handler));
    return token;
}

int SimulatedInputMonitor::userActivityMonitorCount() const {
    std::lock_guard guard(m_state->mutex);
    return int(m_state->activityMonitors.size());
}

// The token is in at most one map, and erasing a missing key does nothing, so an unknown or
// already removed token is harmless. A handler that is already running finishes.
void SimulatedInputMonitor::removeMonitor(MonitorToken token) {
    std::lock_guard guard(m_state->mutex);
    m_state->activityMonitors.erase(token);
    m_state->monitors.erase(token);
    m_state->motionMonitors.erase(token);
    m_state->globalMonitors.erase(token);
    m_state->localMonitors.erase(token);
}

void SimulatedInputMonitor::postGlobalEvent(const MonitoredEvent &event) {
    // Comes before the check for an application, so the idle time restarts even when nothing can
    // be delivered. It also takes the mutex itself, so it must be called unlocked.
    userInput();
    auto *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // Queued even when called on the main thread, so no global handler runs inside this call. The
    // lambda owns a copy of the event.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state), event] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            std::vector<MonitorToken> tokens;
            {
                std::lock_guard guard(state->mutex);
                for (const auto &[token, entry] : state->globalMonitors) {
                    // Masks are tested when the delivery runs, not when the event is posted: a
                    // monitor added in between hears the event too. One shared bit is enough.
                    if (entry.first & event.mask()) {
                        tokens.push_back(token);
                    }
                }
            }
            for (const MonitorToken token : tokens) {
                std::shared_ptr<GlobalHandler> handler;
                {
                    std::lock_guard guard(state->mutex);
                    const auto found = state->globalMonitors.find(token);
                    if (found == state->globalMonitors.end()) {
                        continue; // removed by an earlier handler
                    }
                    handler = found->second.second;
                }
                (*handler)(event);
            }
        },
        Qt::QueuedConnection);
}

bool SimulatedInputMonitor::postLocalKeyDown(std::uint16_t keyCode) {
    userInput();
    const MonitoredEvent event{MonitoredEvent::Type::keyDown, keyCode};
    std::vector<MonitorToken> tokens;
    {
        std::lock_guard guard(m_state->mutex);
        for (const auto &entry : m_state->localMonitors) {
            tokens.push_back(entry.first);
        }
    }
    // Ascending tokens give the order of installation. If monitors 2, 5 and 7 are installed and 5
    // answers true, 7 is not called. The loop reads m_state again after a handler answers false,
    // so a handler must leave this object alive.
    for (const MonitorToken token : tokens) {
        std::shared_ptr<LocalHandler> handler;
        {
            std::lock_guard guard(m_state->mutex);
            const auto found = m_state->localMonitors.find(token);
            if (found == m_state->localMonitors.end()) {
                continue;
            }
            handler = found->second.second;
        }
        if ((*handler)(event)) {
            return true;
        }
    }
    return false;
}

int SimulatedInputMonitor::globalEventMonitorCount() const {
    std::lock_guard guard(m_state->mutex);
    return int(m_state->globalMonitors.size());
}

int SimulatedInputMonitor::localEventMonitorCount() const {
    std::lock_guard guard(m_state->mutex);
    return int(m_state->localMonitors.size());
}

std::optional<QPointF> SimulatedInputMonitor::pointerLocation() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->pointer;
}

void SimulatedInputMonitor::movePointer(QPointF location) {
    userInput();
    {
        std::lock_guard guard(m_state->mutex);
        // Set at once, while the handlers come later. Moves to (1, 1) and then (5, 5) within one
        // turn give a single motion call, in which pointerLocation answers (5, 5).
        m_state->pointer = location;
        if (m_state->motionPending) {
            return;
        }
        m_state->motionPending = true;
    }
    auto *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state)] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            {
                std::lock_guard guard(state->mutex);
                // Cleared before the handlers run, so that a move made by a handler queues another
                // delivery instead of being taken for part of this one.
                state->motionPending = false;
            }
            deliver(state, &State::motionMonitors);
        },
        Qt::QueuedConnection);
}

int SimulatedInputMonitor::mouseMovedMonitorCount() const {
    std::lock_guard guard(m_state->mutex);
    return static_cast<int>(m_state->motionMonitors.size());
}

double SimulatedInputMonitor::secondsSinceLastInputEvent() const {
    Duration since;
    {
        std::lock_guard guard(m_state->mutex);
        since = m_clock.monotonic() - m_state->lastInputAt;
    }
    // The last input lies ahead of the clock after setIdleSeconds with a negative value; the
    // answer is then 0, not a negative time.
    return std::max(0.0, std::chrono::duration<double>(since).count());
}

void SimulatedInputMonitor::setMonitorInstallFails(bool fails) {
    std::lock_guard guard(m_state->mutex);
    m_state->installFails = fails;
}

void SimulatedInputMonitor::userInput() {
    {
        // The block ends before notifyActivity, which locks the same mutex.
        std::lock_guard guard(m_state->mutex);
        m_state->lastInputAt = m_clock.monotonic();
    }
    notifyActivity();
}

void SimulatedInputMonitor::setIdleSeconds(double seconds) {
    bool input = false;
    {
        std::lock_guard guard(m_state->mutex);
        const Duration lastInputAt =
            m_clock.monotonic() - std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
        // With the clock at 100 s and the last input at 90 s, setIdleSeconds(4) gives 96, which is
        // later and so counts as input. A following setIdleSeconds(20) gives 80 and only moves the
        // stamp back. An equal time is not input.
        input = lastInputAt > m_state->lastInputAt;
        m_state->lastInputAt = lastInputAt;
    }
    if (input) {
        notifyActivity();
    }
}

void SimulatedInputMonitor::notifyActivity() {
    // The monitors installed when the input came hear it at the main thread's next turn, each
    // once, unless removed before.
    std::vector<MonitorToken> tokens;
    {
        std::lock_guard guard(m_state->mutex);
        for (const auto &entry : m_state->activityMonitors) {
            tokens.push_back(entry.first);
        }
    }
    auto *application = QCoreApplication::instance();
    if (tokens.empty() || !application) {
        return;
    }
    // The tokens travel with the call, so a monitor added after the input does not hear it. Two
    // inputs within one turn queue two calls with the same tokens; the second finds them erased
    // and skips them.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state), tokens = std::move(tokens)] {
            for (const MonitorToken token : tokens) {
                // Locked anew for each token: if a handler destroys the monitor object, the
                // remaining handlers are not called.
                const auto state = weak.lock();
                if (!state) {
                    return;
                }
                std::function<void()> handler;
                {
                    std::lock_guard guard(state->mutex);
                    auto found = state->activityMonitors.find(token);
                    if (found == state->activityMonitors.end()) {
                        continue;
                    }
                    // Taken out and erased before it runs, so the handler can install a fresh
                    // monitor for the next input without this delivery touching it.
                    handler = std::move(found->second);
                    state->activityMonitors.erase(found);
                }
                handler();
            }
        },
        Qt::QueuedConnection);
}

int SimulatedInputMonitor::monitorCount() const {
    std::lock_guard guard(m_state->mutex);
    return static_cast<int>(m_state->monitors.size() + m_state->motionMonitors.size());
}

void SimulatedInputMonitor::scrollWheel() {
    userInput();
    auto *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // Wheel events are not merged as pointer moves are: three within one turn give three
    // deliveries.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state)] {
            if (const auto state = weak.lock()) {
                deliver(state, &State::monitors);
            }
        },
        Qt::QueuedConnection);
}

} // namespace dz
