// The app shell's onboarding window: built on first presentation (with its own QML engine when
// the runtime was given none), reused while open, forgotten when closed. The flow the window's
// pending moves hold lives here, as long as the app shell.
//
//   OnboardingWindowHost host({...});
//   host.present();        // "window.opened" (subsystem "app"); the window shows the stored step
//   host.close();          // "window.closed"; later pending moves still reach the stored step
//
// Main thread only; everything the dependencies name must outlive the host.
#pragma once

#include "Core/Persistence/AIConfigurationStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "Features/Onboarding/OnboardingWindow.h"
#include "Platform/PlatformServices.h"
#include "Platform/WebAuthenticationSession.h"

#include <memory>

class QQmlEngine;

namespace dz {

class ZuvEnvironment;

class OnboardingWindowHost {
public:
    struct Dependencies {
        Clock &clock;
        const PlatformServices &platform;
        PreferencesStore &preferences;
        SubscriptionStore &subscription;
        std::shared_ptr<DiagnosticLogStore> log;
        AccessibilityShell &shell;
        CorrectionAPIClient &client;
        AIConfigurationStore &configuration;
        WebAuthenticationSession *webAuthentication = nullptr;
        // The app shell's completeOnboarding().
        std::function<void()> completeOnboarding;
        // An engine set up with the kit and the common views; absent: the host makes its own.
        QQmlEngine *engine = nullptr;
    };

    explicit OnboardingWindowHost(Dependencies dependencies);
    ~OnboardingWindowHost();
    OnboardingWindowHost(const OnboardingWindowHost &) = delete;
    OnboardingWindowHost &operator=(const OnboardingWindowHost &) = delete;

    void present();
    void close();
    // Set by the window registry, which then logs the window's opening and closing itself:
    // called after every close of the window.
    std::function<void()> onClosed;
    [[nodiscard]] bool isOpen() const { return m_window != nullptr; }
    [[nodiscard]] OnboardingWindow *window() const { return m_window.get(); }
    [[nodiscard]] const std::shared_ptr<OnboardingFlow> &flow() const { return m_flow; }

private:
    QQmlEngine &engine();
    void forget();
    [[nodiscard]] PracticeChecker::Dependencies practiceDependencies() const;
    void record(const QString &name) const;

    Dependencies m_dependencies;
    std::shared_ptr<OnboardingFlow> m_flow;
    std::unique_ptr<ZuvEnvironment> m_environment;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    std::unique_ptr<OnboardingWindow> m_window;
    // A closed window waits here for the end of its own close handling.
    std::unique_ptr<OnboardingWindow> m_closed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace dz
