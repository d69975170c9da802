/*
 * Builds a window for each value the registry can ask for and hides the differences behind one
 * handle with show, close, window and a close callback. Settings and the recap own their window,
 * so it lives exactly as long as its handle; onboarding borrows a host that outlives the handle.
 * In all three a close travels upward: the controller or host calls the lambda set in the
 * constructor, which forwards to the handle's own onClose if one is set.
 */
#include "App/AppWindows.h"

#include "App/AppRuntime.h"
#include "Features/Common/ZuvWindowController.h"
#include "Features/MenuBar/MenuBarViews.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Settings/SettingsWindow.h"
#include "Features/Share/ShareCard.h"
#include "Features/Share/WrappedViewModel.h"

#include <BuildInfo.h>

#include <QCoreApplication>
#include <QQmlComponent>

using namespace Qt::StringLiterals;

namespace dz {

namespace {

class SettingsHandle final : public WindowRegistry::Handle {
public:
    // The view types are registered before the window is made, because QML can resolve a type only
    // once it is registered. Most dependencies are handed over from the runtime, but `trusted` is
    // the answer at this moment; later changes have to come through the permission monitor.
    SettingsHandle(AppRuntime &runtime, QQmlEngine &engine) {
        registerOnboardingViews();
        registerSettingsViews();
        m_window = std::make_unique<SettingsWindow>(
            engine, SettingsModel::Dependencies{
                        .shell = runtime,
                        .preferences = runtime.preferences(),
                        .store = runtime.store(),
                        .subscription = runtime.subscription(),
                        .diagnosticLog = runtime.diagnosticLog(),
                        .updater = &runtime.updater(),
                        .trusted = runtime.platform().accessibility->isProcessTrusted(),
                        .makePermissionMonitor = [&runtime] { return runtime.makePermissionMonitor(); },
                        .shortVersion = QString::fromLatin1(build::version),
                    });
        // onClose is looked up when the window closes, not here, so whoever receives the handle
        // can still assign it after construction. Capturing this is sound because the handle owns
        // the window that holds the lambda.
        m_window->controller().onClose = [this] {
            if (onClose) {
                onClose();
            }
        };
    }
    void show() override { m_window->controller().show(); }
    void close() override { m_window->controller().close(); }
    [[nodiscard]] QWindow *window() const override { return m_window->controller().window(); }

private:
    std::unique_ptr<SettingsWindow> m_window;
};

// The weekly recap: its model reads the runtime's journal, log and clock, and its Share buttons
// render into the private share folder with this window's engine.
class WrappedHandle final : public WindowRegistry::Handle {
public:
    // Members are initialised in declaration order, and the model takes a reference to the
    // renderer, so m_renderer has to stay declared before m_model. The component gets just the
    // engine here; its QML is loaded in the body, after the view types are registered.
    WrappedHandle(AppRuntime &runtime, QQmlEngine &engine)
        : m_renderer(engine),
          m_model(runtime.journal(), runtime.diagnosticLog(), runtime.clock(), m_renderer,
                  ShareButtonModel::Services{.pasteboard = runtime.platform().pasteboard.get(),
                                             .opener = runtime.urlOpener()}),
          m_component(&engine) {
        registerMenuBarViews();
        m_component.loadUrl(QUrl(u"qrc:/dazeviza/share/WrappedWindowContent.qml"_s));
        // The model is passed as a plain QObject pointer, and both properties point at objects
        // this map does not own: the handle keeps the model, the runtime the preferences.
        m_controller = std::make_unique<ZuvWindowController>(
            wrappedTitle(), wrappedContentSize, false, m_component,
            QVariantMap{{u"preferences"_s, QVariant::fromValue(&runtime.preferences())},
                        {u"model"_s, QVariant::fromValue<QObject *>(&m_model)}});
        m_controller->onClose = [this] {
            if (onClose) {
                onClose();
            }
        };
    }
    // The window and its items go before the model they read.
    ~WrappedHandle() override { m_controller.reset(); }
    void show() override { m_controller->show(); }
    void close() override { m_controller->close(); }
    [[nodiscard]] QWindow *window() const override { return m_controller->window(); }

private:
    ShareCardRenderer m_renderer;
    WrappedViewModel m_model;
    QQmlComponent m_component;
    std::unique_ptr<ZuvWindowController> m_controller;
};

// The onboarding host keeps its flow across openings; the handle only opens and closes it.
class OnboardingHandle final : public WindowRegistry::Handle {
public:
    explicit OnboardingHandle(OnboardingWindowHost &host) : m_host(host) {
        // The host outlives this handle, and a closed handle is released a turn later: by then a
        // new handle may hold the host's callback, which must stay its own.
        m_host.onClosed = [this, alive = std::weak_ptr<bool>(m_alive)] {
            // The token is tested first: once the handle is gone, lock() gives null and the member
            // onClose is never touched through a dangling this.
            if (alive.lock() && onClose) {
                onClose();
            }
        };
    }
    void show() override { m_host.present(); }
    void close() override { m_host.close(); }
    [[nodiscard]] QWindow *window() const override {
        // Null while the host has no window, so callers must check before using it.
        return m_host.window() ? m_host.window()->controller().window() : nullptr;
    }

private:
    OnboardingWindowHost &m_host;
    // Held by this handle alone; the host's callback has a weak pointer to it, so destroying the
    // handle is what disarms the callback.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<WindowRegistry::Handle> makeAppWindow(WindowRegistry::Window window, AppRuntime &runtime,
                                                      QQmlEngine &engine) {
    // There is no default, so a compiler that checks switches can point out a new enumerator. Left
    // unhandled, it would reach the final return and open the recap.
    switch (window) {
    case WindowRegistry::Window::onboarding:
        return std::make_unique<OnboardingHandle>(runtime.onboardingWindow());
    case WindowRegistry::Window::settings:
        return std::make_unique<SettingsHandle>(runtime, engine);
    case WindowRegistry::Window::wrapped:
        break;
    }
    return std::make_unique<WrappedHandle>(runtime, engine);
}

// The context "WrappedView" is part of the lookup key: changed here alone, the title would fall
// back to the English text.
QString wrappedTitle() { return QCoreApplication::translate("WrappedView", "Zeziz Wrapped"); }

} // namespace dz
