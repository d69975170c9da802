#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dz {

struct SimulatedWorkspace::State {
    struct Registration {
        Notification notification;
        std::shared_ptr<std::function<void()>> handler;
    };
    mutable std::mutex mutex;
    ObserverToken lastToken = 0;
    std::map<ObserverToken, Registration> registrations;
    QList<std::int32_t> activations;
};

SimulatedWorkspace::SimulatedWorkspace() : m_state(std::make_shared<State>()) {}

SimulatedWorkspace::~SimulatedWorkspace() = default;

Workspace::ObserverToken SimulatedWorkspace::addObserver(Notification notification, std::function<void()> handler) {
    std::lock_guard guard(m_state->mutex);
    const ObserverToken token = ++m_state->lastToken;
    m_state->registrations.emplace(
        token, State::Registration{notification, std::make_shared<std::function<void()>>(std::move(handler))});
    return token;
}

void SimulatedWorkspace::removeObserver(ObserverToken token) {
    std::lock_guard guard(m_state->mutex);
    m_state->registrations.erase(token);
}

void SimulatedWorkspace::activateApplication(std::int32_t processID) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->activations.append(processID);
    }
    post(Notification::applicationActivated);
}

void SimulatedWorkspace::changeActiveSpace() { post(Notification::activeSpaceChanged); }

int SimulatedWorkspace::observerCount() const {
    std::lock_guard guard(m_state->mutex);
    return static_cast<int>(m_state->registrations.size());
}

QList<std::int32_t> SimulatedWorkspace::activations() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->activations;
}

void SimulatedWorkspace::post(Notification notification) {
    auto *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // Whoever is registered when the main thread takes the notification hears it: a handler
    // removed in between is not called.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state), notification] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            std::vector<ObserverToken> tokens;
            {
                std::lock_guard guard(state->mutex);
                for (const auto &[token, registration] : state->registrations) {
                    if (registration.notification == notification) {
                        tokens.push_back(token);
                    }
                }
            }
            for (const ObserverToken token : tokens) {
                std::shared_ptr<std::function<void()>> handler;
                {
                    std::lock_guard guard(state->mutex);
                    const auto found = state->registrations.find(token);
                    if (found == state->registrations.end()) {
                        continue;
                    }
                    handler = found->second.handler;
                }
                (*handler)();
            }
        },
        Qt::QueuedConnection);
}

} // namespace dz
