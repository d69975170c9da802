// The desktop's workspace notifications the field observer follows: another application came to
// the front, or the user switched to another virtual desktop (the original platform's "active
// Space"). Each registration gets a token that removes it again:
//
//   const auto token = workspace.addObserver(Workspace::Notification::applicationActivated,
//                                            [guard = QPointer(this)] { if (guard) guard->poll(); });
//   workspace.removeObserver(token);
//
// Contract: add and remove on the main thread; handlers run on the main thread, one call per
// notification, and never after their registration was removed. A handler may remove
// registrations (its own included) while it runs.
#pragma once

#include <cstdint>
#include <functional>

namespace dz {

class Workspace {
public:
    enum class Notification { applicationActivated, activeSpaceChanged };
    using ObserverToken = std::uint64_t;

    virtual ~Workspace() = default;
    virtual ObserverToken addObserver(Notification notification, std::function<void()> handler) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
};

// For a desktop whose workspace notifications are not wired yet: registrations are accepted and
// nothing is ever delivered, so the observer's watchdog alone asks for polls.
class UnsupportedWorkspace final : public Workspace {
public:
    ObserverToken addObserver(Notification, std::function<void()>) override { return ++m_lastToken; }
    void removeObserver(ObserverToken) override {}

private:
    ObserverToken m_lastToken = 0;
};

} // namespace dz
