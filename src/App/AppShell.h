// The application's presence on the desktop: the status item with its image, the menu bar window
// it opens and the windows the menu asks for. `main` makes one after the composition root and
// keeps it until the loop ends.
//
//   dz::AppShell shell(runtime, orderlyQuit, engine);   // the item appears with its first image
//
// Main thread only; the runtime, the quit and the engine must outlive the shell.
#pragma once

#include "App/MenuBarWindow.h"
#include "App/StatusItemController.h"
#include "App/WindowRegistry.h"
#include "Platform/DistributedNotificationCenter.h"

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;
class QShortcut;

namespace dz {

class AppRuntime;
class OrderlyQuit;
class RuntimeMenuBarShell;

class AppShell final : public QObject {
    Q_OBJECT
public:
    AppShell(AppRuntime &runtime, OrderlyQuit &quit, QQmlEngine &engine, QObject *parent = nullptr);
    ~AppShell() override;

    [[nodiscard]] StatusItemController &statusItem() const { return *m_status; }
    [[nodiscard]] MenuBarWindow &menuBarWindow() const { return *m_menu; }
    [[nodiscard]] WindowRegistry &windows() const { return *m_windows; }
    // The status item's own small menu (its secondary click); null until first opened.
    [[nodiscard]] QQuickWindow *statusMenu() const { return m_statusMenu.get(); }

    // The menu's "Settings…": "settings_command.invoked" {"source": "app_menu"}, then Settings.
    Q_INVOKABLE void openSettingsFromMenu();
    // Ctrl+, in any of our own windows: "settings_command.invoked" {"source": "command_group"},
    // then Settings.
    void openSettingsFromCommand();

public Q_SLOTS:
    void openStatusMenu(QPoint point, QRect workArea);

private:
    void openSettings(const QString &source);

    AppRuntime &m_runtime;
    std::unique_ptr<WindowRegistry> m_windows;
    std::shared_ptr<RuntimeMenuBarShell> m_menuShell;
    std::unique_ptr<MenuBarWindow> m_menu;
    std::unique_ptr<StatusItemController> m_status;
    std::optional<DistributedNotificationCenter::ObserverToken> m_trustObserver;
    QQmlEngine &m_engine;
    std::unique_ptr<QQuickWindow> m_statusMenu;
    QShortcut *m_settingsShortcut = nullptr;
};

} // namespace dz
