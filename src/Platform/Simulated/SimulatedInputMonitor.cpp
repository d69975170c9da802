#include "Platform/Simulated/SimulatedInputMonitor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <vector>

namespace dz {

struct SimulatedInputMonitor::State {
    mutable std::mutex mutex;
    MonitorToken lastToken = 0;
    std::map<MonitorToken, std::shared_ptr<std::function<void()>>> monitors;
    std::map<MonitorToken, std::shared_ptr<std::function<void()>>> motionMonitors;
    bool installFails = false;
    bool motionPending = false;
    std::optional<QPointF> pointer;
    Duration lastInputAt{};
};

namespace {

using Monitors = std::map<InputMonitor::MonitorToken, std::shared_ptr<std::function<void()>>>;

// Calls each monitor still installed when its turn comes (a handler may remove others).
void deliver(const std::shared_ptr<SimulatedInputMonitor::State> &state, Monitors SimulatedInputMonitor::State::*which) {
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
    if (m_state->installFails || !handler) {
        return std::nullopt;
    }
    const MonitorToken token = ++m_state->lastToken;
    m_state->motionMonitors.emplace(token, std::make_shared<std::function<void()>>(std::move(handler)));
    return token;
}

void SimulatedInputMonitor::removeMonitor(MonitorToken token) {
    std::lock_guard guard(m_state->mutex);
    m_state->monitors.erase(token);
    m_state->motionMonitors.erase(token);
}

std::optional<QPointF> SimulatedInputMonitor::pointerLocation() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->pointer;
}

void SimulatedInputMonitor::movePointer(QPointF location) {
    userInput();
    {
        std::lock_guard guard(m_state->mutex);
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
    return std::max(0.0, std::chrono::duration<double>(since).count());
}

void SimulatedInputMonitor::setMonitorInstallFails(bool fails) {
    std::lock_guard guard(m_state->mutex);
    m_state->installFails = fails;
}

void SimulatedInputMonitor::userInput() {
    std::lock_guard guard(m_state->mutex);
    m_state->lastInputAt = m_clock.monotonic();
}

void SimulatedInputMonitor::setIdleSeconds(double seconds) {
    std::lock_guard guard(m_state->mutex);
    m_state->lastInputAt =
        m_clock.monotonic() - std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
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
