// The onboarding window's logic: which page shows (always the preferences' stored step), the
// moves a page, a dot or the flow itself asks for, the refusals, the automatic moves after a
// sign-in or a grant, and every event of the window.
//
//   auto flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{...});  // lives with the app shell
//   OnboardingWindowModel window(flow, makePermissionMonitor(clock, ax));
//   connect(&subscription, &SubscriptionStore::accountChanged, &window, &OnboardingWindowModel::accountChanged);
//   window.setOnScreen(true);              // "view.opened", the monitor starts, resume now
//   window.go(OnboardingStep::signIn, u"progress_dot"_s);
//
// Lifetimes: an automatic move sleeps on the clock and is never cancelled by the window; it
// holds the flow (the app shell's long-lived stores and log) weakly and the window and its
// monitor through QPointer. A move that wakes after the window is gone still moves the stored
// step or finishes onboarding, reading the trust check directly. The flow's owner ends every
// pending move when it goes (the flow's destructor cancels them).
//
// Main thread only.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/Onboarding/PermissionMonitor.h"
#include "Models/OnboardingStep.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace dz {

class PreferencesStore;
class OnboardingWindowModel;

// What the window and its pending moves need of the app shell; one per app shell, outliving
// every window it shows.
class OnboardingFlow {
public:
    struct Dependencies {
        Clock &clock;
        PreferencesStore &preferences;
        // Whether the account store has a signed-in account.
        std::function<bool()> isSignedIn;
        std::shared_ptr<DiagnosticLogStore> log;
        // The system's trust check, read when the window's monitor is gone.
        std::function<bool()> trustCheck;
        // The app shell's completeOnboarding().
        std::function<void()> completeOnboarding;
    };
    static inline const QString subsystem = QStringLiteral("onboarding");

    explicit OnboardingFlow(Dependencies dependencies);
    ~OnboardingFlow();
    OnboardingFlow(const OnboardingFlow &) = delete;
    OnboardingFlow &operator=(const OnboardingFlow &) = delete;

    [[nodiscard]] Clock &clock() const { return m_dependencies.clock; }
    [[nodiscard]] PreferencesStore &preferences() const { return m_dependencies.preferences; }
    [[nodiscard]] bool isSignedIn() const { return m_dependencies.isSignedIn && m_dependencies.isSignedIn(); }
    [[nodiscard]] bool trusted() const { return m_dependencies.trustCheck && m_dependencies.trustCheck(); }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &log() const { return m_dependencies.log; }
    [[nodiscard]] CancellationToken lifetime() const { return m_lifetime.token(); }
    void completeOnboarding() const;

    // `signIn` while signed out, `permission` once signed in.
    [[nodiscard]] OnboardingStep furthestReachableStep() const;
    // One "info" event of subsystem "onboarding" with `signedIn` and `accessibilityGranted`
    // added (the event's own keys win).
    void record(const QString &name, DiagnosticFields metadata, bool accessibilityGranted) const;
    // Whole milliseconds since the current step was entered, as decimal text.
    [[nodiscard]] QString timeOnStepMs() const;

    // When the current step was entered (continuous clock, so that a wall clock set back
    // cannot make the time on a step negative); kept here so that a move finishing after its
    // window closed still reports the time on the step.
    Duration stepEnteredAt{};

private:
    Dependencies m_dependencies;
    CancellationSource m_lifetime;
};

class OnboardingWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ stepName NOTIFY stepChanged)
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY stepChanged)
    Q_PROPERTY(bool forward READ forward NOTIFY stepChanged)
    Q_PROPERTY(bool granted READ isGranted NOTIFY grantedChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
public:
    static constexpr Duration accountResumeDelay = std::chrono::milliseconds(450);
    static constexpr Duration permissionResumeDelay = std::chrono::milliseconds(900);

    OnboardingWindowModel(std::shared_ptr<OnboardingFlow> flow, std::unique_ptr<PermissionMonitor> monitor,
                          QObject *parent = nullptr);
    ~OnboardingWindowModel() override;

    [[nodiscard]] OnboardingStep step() const;
    [[nodiscard]] QString stepName() const;
    [[nodiscard]] int stepIndex() const;
    [[nodiscard]] bool forward() const { return m_forward; }
    [[nodiscard]] bool isGranted() const { return m_monitor && m_monitor->isGranted(); }
    [[nodiscard]] bool isSignedIn() const { return m_flow->isSignedIn(); }
    [[nodiscard]] bool onScreen() const { return m_onScreen; }
    [[nodiscard]] QString stepChangeTrigger() const { return m_stepChangeTrigger; }
    [[nodiscard]] OnboardingStep furthestReachableStep() const { return m_flow->furthestReachableStep(); }
    // Whole milliseconds on the current step, as decimal text.
    [[nodiscard]] QString timeOnStepMs() const;
    [[nodiscard]] PermissionMonitor *monitor() const { return m_monitor.get(); }
    [[nodiscard]] const std::shared_ptr<OnboardingFlow> &flow() const { return m_flow; }

    // Appear (true): "view.opened", the monitor starts, resume now. Disappear: "view.closed",
    // the monitor stops.
    void setOnScreen(bool onScreen);

    // The only way the window changes the step.
    void go(OnboardingStep target, const QString &trigger);
    Q_INVOKABLE void go(const QString &target, const QString &trigger);
    // The meet and practice pages' continue action.
    Q_INVOKABLE void advance();
    // The permission page's continue action.
    Q_INVOKABLE void permissionContinue();
    // Schedules the automatic move.
    void resume(Duration delay);
    void finish();
    void record(const QString &name, DiagnosticFields metadata) const;

public Q_SLOTS:
    // The account store's account changed (by value).
    void accountChanged();

Q_SIGNALS:
    void stepChanged();
    void grantedChanged();
    void signedInChanged();
    void onScreenChanged();

private:
    void stepDidChange();
    void grantedDidChange();
    static QCoro::Task<> resumeTask(Clock &clock, std::weak_ptr<OnboardingFlow> flow, QPointer<OnboardingWindowModel> window,
                                    QPointer<PermissionMonitor> monitor, OnboardingStep captured, Duration delay,
                                    CancellationToken token);

    std::shared_ptr<OnboardingFlow> m_flow;
    std::unique_ptr<PermissionMonitor> m_monitor;
    OnboardingStep m_shownStep;
    bool m_forward = true;
    QString m_stepChangeTrigger;
    bool m_onScreen = false;
};

} // namespace dz
