/*
 * Joins the runtime to the desktop: it installs window-opening callbacks on the runtime, builds
 * the menu window and the status item, and routes clicks and a shortcut to them. Requests to open
 * a window, from the runtime, the menu or the shortcut, end in the window registry's `present`.
 * The status item's primary activation opens the menu window, while its context request opens a
 * small popup built on first use. The callbacks hold pointers into the shell, so the destructor
 * takes them off the runtime before the members go.
 */
#include "App/AppShell.h"

#include "App/AppRuntime.h"
#include "App/AppWindows.h"
#include "App/MenuBarIcon.h"
#include "App/RuntimeMenuBarShell.h"
#include "Features/MenuBar/MenuBarModel.h"
#include "Features/Onboarding/AccessibilityGateModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcut>
#include <QWindow>

namespace dz {

// The order matters: the registry comes first because the callbacks below capture its raw pointer,
// and the menu and status controller must both exist before their signals are connected.
AppShell::AppShell(AppRuntime &runtime, OrderlyQuit &quit, QQmlEngine &engine, QObject *parent)
    : QObject(parent), m_runtime(runtime), m_menuShell(std::make_shared<RuntimeMenuBarShell>(runtime, quit)),
      m_engine(engine) {
    // The window factory keeps references to the runtime and the engine, so windows can be made
    // long after this constructor returns. The `released` callback makes the QML engine collect
    // garbage at once instead of at a time of its own choosing.
    m_windows = std::make_unique<WindowRegistry>(WindowRegistry::Dependencies{
        .clock = runtime.clock(),
        .log = runtime.diagnosticLog(),
        .activation = *runtime.platform().applicationActivation,
        .makeWindow = [&runtime, &engine](WindowRegistry::Window window) { return makeAppWindow(window, runtime, engine); },
        // Linux has no Accessibility settings helper to close with onboarding.
        .closed = {},
        .released = [&engine] { engine.collectGarbage(); },
    });
    // From now on the registry logs the onboarding window's opening and closing.
    runtime.onboardingWindow().onClosed = [] {};
    runtime.openSettingsWindow = [windows = m_windows.get()] { windows->present(WindowRegistry::Window::settings); };
    runtime.presentOnboardingWindow = [windows = m_windows.get()] {
        windows->present(WindowRegistry::Window::onboarding);
    };
    runtime.openWrappedWindow = [windows = m_windows.get()] { windows->present(WindowRegistry::Window::wrapped); };
    // Lists open windows in the fixed order onboarding, settings, wrapped. The menu window is not
    // among them, and being open is enough here, whereas `hasVisibleWindows` also asks whether the
    // window is showing.
    runtime.ownWindowNames = [windows = m_windows.get()] {
        QStringList names;
        for (const auto window : {WindowRegistry::Window::onboarding, WindowRegistry::Window::settings,
                                  WindowRegistry::Window::wrapped}) {
            if (windows->isOpen(window)) {
                names.append(WindowRegistry::name(window));
            }
        }
        return names;
    };
    runtime.hasVisibleWindows = [this] {
        for (const auto window : {WindowRegistry::Window::onboarding, WindowRegistry::Window::settings,
                                  WindowRegistry::Window::wrapped}) {
            const WindowRegistry::Handle *open = m_windows->handle(window);
            if (open && open->window() && open->window()->isVisible()) {
                return true;
            }
        }
        // The menu counts as a visible window too. The null check is needed because this callback
        // is installed before `m_menu` is created.
        return m_menu && m_menu->isVisible();
    };
    m_menuShell->presentWindow = [windows = m_windows.get()](MenuBarShell::Window window) { windows->present(window); };
    // Each call builds a fresh pair of models and hands their ownership over in the content; the
    // preferences are only borrowed from the runtime.
    m_menu = std::make_unique<MenuBarWindow>(engine, [this] {
        MenuBarWindow::Content content;
        auto model = std::make_unique<MenuBarModel>(menuBarContext(m_runtime, m_menuShell));
        // The account link is set up while the local pointer still owns the model; after the move
        // below, `model` is null.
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
    // Trust and sign-in are passed as functions rather than values, so the controller gets the
    // current answer whenever it asks.
    sources.isTrusted = [&runtime] { return runtime.platform().accessibility->isProcessTrusted(); };
    sources.isSignedIn = [&runtime] { return runtime.subscription().isSignedIn(); };
    sources.diagnosticLog = runtime.diagnosticLog();
    sources.screens = runtime.platform().screenGeometry.get();
    sources.face = MenuBarIcon::face();
    sources.updater = &runtime.updater();
    m_status = std::make_unique<StatusItemController>(*runtime.platform().statusItem, std::move(sources));
    // A sign-in change alters an answer the controller has to ask for, so it is told to evaluate
    // again.
    connect(&runtime.subscription(), &SubscriptionStore::accountChanged, m_status.get(),
            &StatusItemController::scheduleEvaluation);
    // The notification center may be absent on a platform. Then `m_trustObserver` stays empty, and
    // the destructor relies on that to skip the removal.
    if (const auto &center = runtime.platform().distributedNotifications) {
        // The callback holds a guarded pointer, which turns null when the controller is destroyed,
        // so a late notification does nothing.
        m_trustObserver = center->addObserver(DistributedNotificationCenter::accessibilityAPI,
                                              [status = QPointer<StatusItemController>(m_status.get())] {
                                                  if (status) {
                                                      status->scheduleEvaluation();
                                                  }
                                              });
    }
    connect(m_status.get(), &StatusItemController::activated, m_menu.get(), &MenuBarWindow::openAt);
    connect(m_status.get(), &StatusItemController::contextMenuRequested, this, &AppShell::openStatusMenu);

    // Our windows are separate top-levels without a shared menu: one application-wide shortcut
    // serves them all, and reaches no key typed into another application.
    m_settingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    m_settingsShortcut->setContext(Qt::ApplicationShortcut);
    // Holding the keys down would otherwise record and present again with every key repeat.
    m_settingsShortcut->setAutoRepeat(false);
    connect(m_settingsShortcut, &QShortcut::activated, this, &AppShell::openSettingsFromCommand);
}

// Hides the popup first so it does not stay above the settings window. The check covers a call
// made before the popup was ever built.
void AppShell::openSettingsFromMenu() {
    if (m_statusMenu) {
        m_statusMenu->hide();
    }
    openSettings(u"app_menu"_qs);
}

void AppShell::openSettingsFromCommand() { openSettings(u"command_group"_qs); }

void AppShell::openSettings(const QString &source) {
    m_runtime.diagnosticLog()->record(DiagnosticLogLevel::info, AppRuntime::subsystem, u"settings_command.invoked"_qs,
                                      std::nullopt, std::nullopt, std::nullopt,
                                      DiagnosticFields{{u"source"_qs, source}});
    m_windows->present(WindowRegistry::Window::settings);
}

// Builds the popup on the first request and reuses it afterwards; only the position is worked out
// anew each time, since the click point and the work area can differ.
void AppShell::openStatusMenu(QPoint point, QRect workArea) {
    if (!m_statusMenu) {
        QQmlComponent component(&m_engine);
        // The markup is compiled from memory, and the URL only gives it a base address and a name
        // for error messages. `shell` is a required property, so it has to be supplied at
        // creation; setting it afterwards would be too late.
        component.setData(QByteArrayLiteral(
                              "import QtQuick\n"
                              "Rectangle {\n"
                              "  required property QtObject shell\n"
                              "  width: 180; height: 36; color: \"#FFF8EF\"; border.color: \"#D9D0F5\"; radius: 6\n"
                              "  Text { anchors.verticalCenter: parent.verticalCenter; x: 14;"
                              " text: qsTranslate(\"DazEvizaApp\", \"Settings…\"); font.pixelSize: 14; color: \"#2B2350\" }\n"
                              "  MouseArea { objectName: \"statusMenu.settings\"; anchors.fill: parent;"
                              " onClicked: shell.openSettingsFromMenu() }\n"
                              "}\n"),
                          QUrl(u"qrc:/dazeviza/app/StatusMenu.qml"_qs));
        auto *root = qobject_cast<QQuickItem *>(
            component.isError() ? nullptr : component.createWithInitialProperties({{u"shell"_qs, QVariant::fromValue<QObject *>(this)}}));
        // A failed build returns before `m_statusMenu` is set, so the next request tries again
        // from the start.
        if (!root) {
            return;
        }
        m_statusMenu = std::make_unique<QQuickWindow>();
        m_statusMenu->setFlags(Qt::Popup | Qt::FramelessWindowHint);
        m_statusMenu->resize(int(root->width()), int(root->height()));
        // Two parents are needed: the QObject parent makes the window delete the item, and the
        // visual parent on the next line makes the item appear in the window's scene.
        root->setParent(m_statusMenu.get());
        root->setParentItem(m_statusMenu->contentItem());
        // A click elsewhere takes activation away from the popup, and this is what closes it then.
        connect(m_statusMenu.get(), &QWindow::activeChanged, this, [this] {
            if (m_statusMenu && !m_statusMenu->isActive()) {
                m_statusMenu->hide();
            }
        });
    }
    // Positioned before it is shown, so it does not flash up at the place of the previous click.
    m_statusMenu->setPosition(MenuBarWindow::origin(point, m_statusMenu->size(), workArea));
    m_statusMenu->show();
    // Activation is requested explicitly because the popup hides on losing it; a popup that never
    // became active would not get that signal.
    m_statusMenu->requestActivate();
}

// The runtime outlives the shell, so callbacks that point at the registry or at the shell itself
// are cleared here, while those objects still exist. A caller must therefore expect them to be
// empty once the shell is gone.
AppShell::~AppShell() {
    m_runtime.openSettingsWindow = nullptr;
    m_runtime.presentOnboardingWindow = nullptr;
    m_runtime.openWrappedWindow = nullptr;
    m_runtime.hasVisibleWindows = nullptr;
    m_runtime.ownWindowNames = nullptr;
    // A token exists only if the notification center did, so the center can be used without a
    // further check.
    if (m_trustObserver) {
        m_runtime.platform().distributedNotifications->removeObserver(*m_trustObserver);
    }
}

} // namespace dz
