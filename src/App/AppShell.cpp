#include "App/AppShell.h"

#include "App/AppRuntime.h"
#include "App/AppWindows.h"
#include "App/MenuBarIcon.h"
#include "App/RuntimeMenuBarShell.h"
#include "Features/MenuBar/MenuBarModel.h"
#include "Features/Onboarding/AccessibilityGateModel.h"

namespace dz {

AppShell::AppShell(AppRuntime &runtime, OrderlyQuit &quit, QQmlEngine &engine, QObject *parent)
    : QObject(parent), m_runtime(runtime), m_menuShell(std::make_shared<RuntimeMenuBarShell>(runtime, quit)) {
    m_windows = std::make_unique<WindowRegistry>(WindowRegistry::Dependencies{
        .clock = runtime.clock(),
        .log = runtime.diagnosticLog(),
        .activation = *runtime.platform().applicationActivation,
        .makeWindow = [&runtime, &engine](WindowRegistry::Window window) { return makeAppWindow(window, runtime, engine); },
        // Linux has no Accessibility settings helper to close with onboarding.
        .closed = {},
    });
    // From now on the registry logs the onboarding window's opening and closing.
    runtime.onboardingWindow().onClosed = [] {};
    runtime.openSettingsWindow = [windows = m_windows.get()] { windows->present(WindowRegistry::Window::settings); };
    runtime.presentOnboardingWindow = [windows = m_windows.get()] {
        windows->present(WindowRegistry::Window::onboarding);
    };
    m_menuShell->presentWindow = [windows = m_windows.get()](MenuBarShell::Window window) { windows->present(window); };
    m_menu = std::make_unique<MenuBarWindow>(engine, [this] {
        MenuBarWindow::Content content;
        auto model = std::make_unique<MenuBarModel>(menuBarContext(m_runtime, m_menuShell));
        followAccount(*model, m_runtime);
        content.model = std::move(model);
        content.gateModel = std::make_unique<AccessibilityGateModel>(m_runtime, m_runtime.diagnosticLog(), u"menu_bar"_qs,
                                                                     m_runtime.makePermissionMonitor());
        content.preferences = &m_runtime.preferences();
        return content;
    });

    StatusItemController::Sources sources;
    sources.store = &runtime.store();
    sources.preferences = &runtime.preferences();
    sources.isTrusted = [&runtime] { return runtime.platform().accessibility->isProcessTrusted(); };
    sources.isSignedIn = [&runtime] { return runtime.subscription().isSignedIn(); };
    sources.diagnosticLog = runtime.diagnosticLog();
    sources.screens = runtime.platform().screenGeometry.get();
    sources.face = MenuBarIcon::face();
    m_status = std::make_unique<StatusItemController>(*runtime.platform().statusItem, std::move(sources));
    connect(&runtime.subscription(), &SubscriptionStore::accountChanged, m_status.get(),
            &StatusItemController::scheduleEvaluation);
    if (const auto &center = runtime.platform().distributedNotifications) {
        m_trustObserver = center->addObserver(DistributedNotificationCenter::accessibilityAPI,
                                              [status = QPointer<StatusItemController>(m_status.get())] {
                                                  if (status) {
                                                      status->scheduleEvaluation();
                                                  }
                                              });
    }
    connect(m_status.get(), &StatusItemController::activated, m_menu.get(), &MenuBarWindow::openAt);
}

AppShell::~AppShell() {
    m_runtime.openSettingsWindow = nullptr;
    m_runtime.presentOnboardingWindow = nullptr;
    if (m_trustObserver) {
        m_runtime.platform().distributedNotifications->removeObserver(*m_trustObserver);
    }
}

} // namespace dz
