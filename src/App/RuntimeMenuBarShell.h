// The menu bar window's side of the composition root: onboarding and the rewrite panel through
// the runtime, Quit through the orderly quit. The windows it presents belong to the app shell's
// window registry, which hands in `presentWindow`; until then a request to present is dropped.
#pragma once

#include "App/AppRuntime.h"
#include "App/OrderlyQuit.h"
#include "Features/MenuBar/MenuBarShell.h"

#include <functional>

namespace dz {

class RuntimeMenuBarShell final : public MenuBarShell {
public:
    // Both must outlive the shell.
    RuntimeMenuBarShell(AppRuntime &runtime, OrderlyQuit &quit) : m_runtime(runtime), m_quit(quit) {}

    std::function<void(Window)> presentWindow;

    void present(Window window) override {
        if (presentWindow) {
            presentWindow(window);
        }
    }
    void showOnboarding(std::optional<OnboardingStep> step) override { m_runtime.showOnboarding(step); }
    // The badge's rewrite press is the same request: signed out, it is refused and logged.
    void showRewrite() override { m_runtime.badgePressed(OverlayBadgePress::rewrite); }
    void quit() override { m_quit.request(); }

private:
    AppRuntime &m_runtime;
    OrderlyQuit &m_quit;
};

} // namespace dz
