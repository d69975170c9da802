// How the application presents itself: an accessory (no task bar entry, the status item only)
// while none of its own windows is open, a regular application while one is; and bringing one of
// its windows to the front with the keyboard focus.
//
//   activation.setActivationPolicy(ApplicationActivation::Policy::regular);
//   activation.activate(window->winId());
//
// On X11 there is no accessory mode: the policy is kept for whoever reads it and our windows
// are in the task bar while they are open. Activation asks the window manager for the focus
// (_NET_ACTIVE_WINDOW from an application); one that prevents focus stealing may only mark the
// window urgent. Main thread only.
#pragma once

#include <QtGlobal>

#include <cstdint>

namespace dz {

class ApplicationActivation {
public:
    enum class Policy { regular, accessory };

    virtual ~ApplicationActivation() = default;
    virtual void setActivationPolicy(Policy policy) = 0;
    [[nodiscard]] virtual Policy activationPolicy() const = 0;
    // `window` is the native window id; `userTime` the X server time of the user's action that
    // asked for it, 0 when unknown.
    virtual void activate(quintptr window, std::uint32_t userTime = 0) = 0;
};

} // namespace dz
