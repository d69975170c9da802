// The menu bar window's side of the composition root: onboarding and the rewrite panel through
// the runtime, Quit through the orderly quit. The windows it presents belong to the app shell's
// window registry, which hands in `presentWindow`; until then a request to present is dropped.
#pragma once

#include "App/AppRuntime.h"
#include "App/OrderlyQuit.h"
#include "Features/MenuBar/MenuBarModel.h"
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

// The menu bar window's context from the composition root; the model follows the account store
// as it follows the others. Without an update feed the updater knows no version.
inline MenuBarContext menuBarContext(AppRuntime &runtime, std::shared_ptr<MenuBarShell> shell,
                                     ShareButtonModel *statsShare = nullptr) {
    MenuBarContext context;
    context.store = &runtime.store();
    context.preferences = &runtime.preferences();
    context.applications = &runtime.applicationMonitor();
    context.journal = &runtime.journal();
    context.isSignedIn = [&runtime] { return runtime.subscription().isSignedIn(); };
    context.isTrusted = [&runtime] { return runtime.platform().accessibility->isProcessTrusted(); };
    context.diagnosticLog = runtime.diagnosticLog();
    context.clock = &runtime.clock();
    context.updater = &runtime.updater();
    context.shell = std::move(shell);
    context.statsShare = statsShare;
    return context;
}

// Redraws the menu when the account changes (the other stores are followed by the model).
inline void followAccount(MenuBarModel &menu, AppRuntime &runtime) {
    QObject::connect(&runtime.subscription(), &SubscriptionStore::accountChanged, &menu, &MenuBarModel::refresh);
}

} // namespace dz
