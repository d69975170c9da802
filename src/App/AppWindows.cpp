#include "App/AppWindows.h"

#include "App/AppRuntime.h"
#include "Features/Common/ZuvWindowController.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Settings/SettingsWindow.h"

#include <BuildInfo.h>

#include <QQmlComponent>

using namespace Qt::StringLiterals;

namespace dz {

namespace {

class SettingsHandle final : public WindowRegistry::Handle {
public:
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

// A titled page of the window's size: the weekly recap's place until its view is wired here.
class StandInHandle final : public WindowRegistry::Handle {
public:
    StandInHandle(const QString &title, QSize size, PreferencesStore &preferences, QQmlEngine &engine)
        : m_component(&engine) {
        m_component.setData(QByteArrayLiteral("import QtQuick\nimport DazEviza.UI\nimport DazEviza.App\n"
                                              "SeriousModeHost {\n"
                                              "  property string title\n"
                                              "  Text { objectName: \"standIn.title\"; anchors.centerIn: parent;"
                                              " text: parent.title; textFormat: Text.PlainText;"
                                              " font.pixelSize: 24; font.weight: Font.Bold; color: \"#2B2350\" }\n"
                                              "}\n"),
                            QUrl(u"qrc:/dazeviza/app/StandInWindow.qml"_s));
        m_controller = std::make_unique<ZuvWindowController>(
            title, size, false, m_component,
            QVariantMap{{u"title"_s, title}, {u"preferences"_s, QVariant::fromValue(&preferences)}});
        m_controller->onClose = [this] {
            if (onClose) {
                onClose();
            }
        };
    }
    ~StandInHandle() override { m_controller.reset(); }
    void show() override { m_controller->show(); }
    void close() override { m_controller->close(); }
    [[nodiscard]] QWindow *window() const override { return m_controller->window(); }

private:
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
            if (alive.lock() && onClose) {
                onClose();
            }
        };
    }
    void show() override { m_host.present(); }
    void close() override { m_host.close(); }
    [[nodiscard]] QWindow *window() const override {
        return m_host.window() ? m_host.window()->controller().window() : nullptr;
    }

private:
    OnboardingWindowHost &m_host;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<WindowRegistry::Handle> makeAppWindow(WindowRegistry::Window window, AppRuntime &runtime,
                                                      QQmlEngine &engine) {
    switch (window) {
    case WindowRegistry::Window::onboarding:
        return std::make_unique<OnboardingHandle>(runtime.onboardingWindow());
    case WindowRegistry::Window::settings:
        return std::make_unique<SettingsHandle>(runtime, engine);
    case WindowRegistry::Window::wrapped:
        break;
    }
    return std::make_unique<StandInHandle>(u"Zeziz Wrapped"_s, wrappedContentSize, runtime.preferences(), engine);
}

} // namespace dz
