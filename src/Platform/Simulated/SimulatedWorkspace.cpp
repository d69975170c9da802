/*
 * Simulates the desktop workspace: it holds the frontmost application, session flags and
 * observers, and changes them on a test's request. All mutable data sits in a shared state behind
 * one mutex, which is released before the scripted desktop or a handler is called. Notifications
 * are queued to the application object's thread, so handlers run after the call that caused them
 * has updated the state. Queued notifications refer to the state weakly and lapse once the
 * workspace is gone. Activation comes in two forms: an unconditional one and a request that can be
 * refused.
 */
#include "Platform/Simulated/SimulatedWorkspace.h"

#include "Platform/Simulated/SimulatedDesktop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <limits>

namespace dz {

struct SimulatedWorkspace::State {
    struct Registration {
        Notification notification;
        // Shared so that a handler can be called without the lock and stays alive even if it
        // removes its own registration while running.
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex;
    // Incremented before use, so the first token is 1 and 0 is never handed out. As the map is
    // ordered by token, observers hear a notification in the order they registered.
    ObserverToken lastToken = 0;
    std::map<ObserverToken, Registration> registrations;
    // Applications actually activated, by whichever overload.
    QList<std::int32_t> activations;
    // Process numbers passed to the 64-bit overload, including those it refused. They stay 64-bit
    // so that out-of-range values are kept as given.
    QList<qint64> activationRequests;
    ActivationAnswer activationAnswer = ActivationAnswer::bringsToFront;
    std::optional<RunningApplication> frontmost;
    bool userSessionActive = true;
    bool screenLocked = false;
    bool ownApplicationActive = false;
};

SimulatedWorkspace::SimulatedWorkspace() : m_state(std::make_shared<State>()) {}

SimulatedWorkspace::SimulatedWorkspace(std::shared_ptr<SimulatedDesktop> desktop)
    : m_desktop(std::move(desktop)), m_state(std::make_shared<State>()) {}

SimulatedWorkspace::~SimulatedWorkspace() = default;

Workspace::ObserverToken SimulatedWorkspace::addObserver(Notification notification, Handler handler) {
    std::lock_guard guard(m_state->mutex);
    const ObserverToken token = ++m_state->lastToken;
    m_state->registrations.emplace(token,
                                   State::Registration{notification, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void SimulatedWorkspace::removeObserver(ObserverToken token) {
    std::lock_guard guard(m_state->mutex);
    m_state->registrations.erase(token);
}

std::optional<RunningApplication> SimulatedWorkspace::frontmostApplication() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->frontmost;
}

bool SimulatedWorkspace::isUserSessionActive() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->userSessionActive;
}

bool SimulatedWorkspace::isScreenLocked() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->screenLocked;
}

void SimulatedWorkspace::setScreenLocked(bool locked) {
    std::lock_guard guard(m_state->mutex);
    // Posts no notification, unlike a change of the user session.
    m_state->screenLocked = locked;
}

bool SimulatedWorkspace::isOwnApplicationActive() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->ownApplicationActive;
}

RunningApplication SimulatedWorkspace::describe(std::int32_t processID) const {
    // A process the desktop doesn't know, or a workspace without a desktop, still gives a usable
    // description: the process number and the regular policy, with no names.
    RunningApplication application{processID, std::nullopt, std::nullopt,
                                   RunningApplication::ActivationPolicy::regular};
    if (const auto scripted = m_desktop ? m_desktop->application(processID) : std::nullopt) {
        // Empty scripted strings are left absent instead of becoming empty values.
        if (!scripted->bundleIdentifier.isEmpty()) {
            application.bundleIdentifier = scripted->bundleIdentifier;
        }
        if (!scripted->title.isEmpty()) {
            application.localizedName = scripted->title;
        }
    }
    return application;
}

void SimulatedWorkspace::activateApplication(std::int32_t processID) { activateApplication(describe(processID)); }

void SimulatedWorkspace::activateApplication(const RunningApplication &application) {
    {
        // The scope ends the lock before the desktop is called and before post(). Handlers
        // therefore find `frontmost` already set when they run.
        std::lock_guard guard(m_state->mutex);
        m_state->activations.append(application.processIdentifier);
        m_state->frontmost = application;
    }
    if (m_desktop) {
        m_desktop->setFrontmost(application.processIdentifier);
    }
    post(Notification::applicationActivated, UserInfo{application});
}

void SimulatedWorkspace::changeActiveSpace() { post(Notification::activeSpaceChanged, {}); }

void SimulatedWorkspace::postNotification(Notification notification, UserInfo info) {
    post(notification, std::move(info));
}

void SimulatedWorkspace::setFrontmostApplication(std::optional<RunningApplication> application) {
    // With no application only this workspace's own record is cleared; the desktop keeps its
    // frontmost process. Nothing is posted in either case, unlike activateApplication().
    if (m_desktop && application) {
        m_desktop->setFrontmost(application->processIdentifier);
    }
    std::lock_guard guard(m_state->mutex);
    m_state->frontmost = std::move(application);
}

void SimulatedWorkspace::setUserSessionActive(bool active) {
    {
        std::lock_guard guard(m_state->mutex);
        // Only a real change is announced: the session starts active, so setting it to true first
        // posts nothing, while setting it to false posts the resignation once.
        if (m_state->userSessionActive == active) {
            return;
        }
        m_state->userSessionActive = active;
    }
    post(active ? Notification::sessionDidBecomeActive : Notification::sessionDidResignActive, {});
}

void SimulatedWorkspace::setOwnApplicationActive(bool active) {
    std::lock_guard guard(m_state->mutex);
    m_state->ownApplicationActive = active;
}

int SimulatedWorkspace::observerCount() const {
    std::lock_guard guard(m_state->mutex);
    return static_cast<int>(m_state->registrations.size());
}

QList<std::int32_t> SimulatedWorkspace::activations() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->activations;
}

void SimulatedWorkspace::post(Notification notification, UserInfo info) {
    auto *application = QCoreApplication::instance();
    // Without an application object there is no event loop target to queue to, so the notification
    // is dropped.
    if (!application) {
        return;
    }
    // Whoever is registered when the main thread takes the notification hears it: a handler
    // removed in between is not called.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<State>(m_state), notification, info = std::move(info)] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            // Only tokens are collected under the lock. Handlers may add or remove observers,
            // which takes the same non-recursive mutex, so none may be called while it is held. An
            // observer added by a handler during this round isn't called in it.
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
                std::shared_ptr<Handler> handler;
                {
                    std::lock_guard guard(state->mutex);
                    // Looked up again for each token, because an earlier handler in this round may
                    // have removed it.
                    const auto found = state->registrations.find(token);
                    if (found == state->registrations.end()) {
                        continue;
                    }
                    handler = found->second.handler;
                }
                (*handler)(info);
            }
        },
        Qt::QueuedConnection);
}

// The argument's type picks the overload: a 64-bit number comes here and is checked, while a
// 32-bit one activates unconditionally.
bool SimulatedWorkspace::activateApplication(qint64 processID) {
    ActivationAnswer answer;
    {
        std::lock_guard guard(m_state->mutex);
        // Recorded before the checks, so refused and unknown processes appear as well.
        m_state->activationRequests.append(processID);
        answer = m_state->activationAnswer;
    }
    // The range is tested before the cast, which would otherwise cut 4294967297 down to 1 and
    // match another process. Without a desktop no process is known, so the answer is false.
    const bool known = processID > 0 && processID <= std::numeric_limits<std::int32_t>::max() && m_desktop &&
                       m_desktop->isRunning(std::int32_t(processID));
    if (!known || answer == ActivationAnswer::refuses) {
        return false;
    }
    if (answer == ActivationAnswer::bringsToFront) {
        // The cast selects the 32-bit overload; passing the 64-bit value would call this method
        // again without end.
        activateApplication(std::int32_t(processID));
    }
    // Reached for any answer but a refusal, so true means the request was accepted, not that the
    // application came to the front.
    return true;
}

void SimulatedWorkspace::setActivationAnswer(ActivationAnswer answer) {
    std::lock_guard guard(m_state->mutex);
    m_state->activationAnswer = answer;
}

QList<qint64> SimulatedWorkspace::activationRequests() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->activationRequests;
}

} // namespace dz
