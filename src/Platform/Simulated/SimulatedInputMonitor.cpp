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
    bool installFails = false;
    Duration lastInputAt{};
};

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

void SimulatedInputMonitor::removeMonitor(MonitorToken token) {
    std::lock_guard guard(m_state->mutex);
    m_state->monitors.erase(token);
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
    return static_cast<int>(m_state->monitors.size());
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
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            std::vector<MonitorToken> tokens;
            {
                std::lock_guard guard(state->mutex);
                for (const auto &entry : state->monitors) {
                    tokens.push_back(entry.first);
                }
            }
            for (const MonitorToken token : tokens) {
                std::shared_ptr<std::function<void()>> handler;
                {
                    std::lock_guard guard(state->mutex);
                    const auto found = state->monitors.find(token);
                    if (found == state->monitors.end()) {
                        continue;
                    }
                    handler = found->second;
                }
                (*handler)();
            }
        },
        Qt::QueuedConnection);
}

} // namespace dz
