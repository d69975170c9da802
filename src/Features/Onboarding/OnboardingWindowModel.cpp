/*
 * Moves the user through the onboarding steps and logs each opening, change and finish. The stored
 * step in the preferences is the one truth: go() checks a request and writes it there, and the
 * preferences' signal brings it back to stepDidChange(), which logs and announces it. resume()
 * picks the next move from the step, the sign-in and the grant, at once or after a delay. The flow
 * is shared and can outlive the window, so a delayed move still lands after a close.
 */
#include "Features/Onboarding/OnboardingWindowModel.h"

#include "Core/Persistence/PreferencesStore.h"
#include "Models/OnboardingStepRules.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString text(bool value) { return value ? u"true"_s : u"false"_s; }
QString name(OnboardingStep step) { return QString(rawValue(step)); }

} // namespace

OnboardingFlow::OnboardingFlow(Dependencies dependencies)
    : stepEnteredAt(dependencies.clock.continuous()), m_dependencies(std::move(dependencies)) {}

OnboardingFlow::~OnboardingFlow() {
    // Pending moves wake inside this call and find the flow gone.
    m_lifetime.cancel();
}

void OnboardingFlow::completeOnboarding() const {
    if (m_dependencies.completeOnboarding) {
        m_dependencies.completeOnboarding();
    }
}

// The limit for go() and for moves made without a window. It depends on the sign-in alone; a
// granted permission does not raise it.
OnboardingStep OnboardingFlow::furthestReachableStep() const {
    return isSignedIn() ? OnboardingStep::permission : OnboardingStep::signIn;
}

void OnboardingFlow::record(const QString &name, DiagnosticFields metadata, bool accessibilityGranted) const {
    if (!m_dependencies.log) {
        return;
    }
    // Both fields are filled in only where the caller gave none, so a caller's own value wins.
    if (!metadata.contains(u"signedIn"_s)) {
        metadata.insert(u"signedIn"_s, text(isSignedIn()));
    }
    if (!metadata.contains(u"accessibilityGranted"_s)) {
        metadata.insert(u"accessibilityGranted"_s, text(accessibilityGranted));
    }
    m_dependencies.log->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt, std::nullopt,
                               std::move(metadata));
}

QString OnboardingFlow::timeOnStepMs() const {
    // The cast drops the fraction: 1999.9 ms is logged as "1999".
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock().continuous() - stepEnteredAt);
    return QString::number(elapsed.count());
}

OnboardingWindowModel::OnboardingWindowModel(std::shared_ptr<OnboardingFlow> flow,
                                             std::unique_ptr<PermissionMonitor> monitor, QObject *parent)
    : QObject(parent), m_flow(std::move(flow)), m_monitor(std::move(monitor)),
      m_shownStep(m_flow->preferences().onboardingStep()), m_stepChangeTrigger(u"external"_s) {
    // The flow may be older than this window, so the time on the step starts afresh here and again
    // at each opening.
    m_flow->stepEnteredAt = m_flow->clock().continuous();
    // Declared in the order the window reacts: the step, the grant's record, the account's
    // resume, the grant's resume.
    connect(&m_flow->preferences(), &PreferencesStore::onboardingStepChanged, this,
            &OnboardingWindowModel::stepDidChange);
    if (m_monitor) {
        connect(m_monitor.get(), &PermissionMonitor::isGrantedChanged, this,
                &OnboardingWindowModel::grantedDidChange);
    }
}

OnboardingWindowModel::~OnboardingWindowModel() {
    if (m_onScreen) {
        setOnScreen(false);
    }
}

OnboardingStep OnboardingWindowModel::step() const { return m_flow->preferences().onboardingStep(); }
QString OnboardingWindowModel::stepName() const { return name(step()); }
int OnboardingWindowModel::stepIndex() const { return index(step()); }
QString OnboardingWindowModel::timeOnStepMs() const { return m_flow->timeOnStepMs(); }

void OnboardingWindowModel::record(const QString &eventName, DiagnosticFields metadata) const {
    m_flow->record(eventName, std::move(metadata), isGranted());
}

void OnboardingWindowModel::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen) {
        return;
    }
    // Set before the monitor starts: start() may flip the grant at once, and grantedDidChange()
    // would neither log nor resume while this is still false. "view.opened" is logged before
    // start() too, so it precedes that change in the log.
    m_onScreen = onScreen;
    if (onScreen) {
        // A store changed while no window showed: this window starts from it.
        m_shownStep = step();
        m_flow->stepEnteredAt = m_flow->clock().continuous();
        record(u"view.opened"_s, {{u"step"_s, stepName()}});
        if (m_monitor) {
            m_monitor->start();
        }
        // Comes after start(), so the decision uses the monitor's fresh value.
        resume(Duration::zero());
    } else {
        record(u"view.closed"_s, {{u"step"_s, stepName()}, {u"timeOnStepMs"_s, timeOnStepMs()}});
        if (m_monitor) {
            m_monitor->stop();
        }
    }
    Q_EMIT onScreenChanged();
}

void OnboardingWindowModel::go(OnboardingStep target, const QString &trigger) {
    const OnboardingStep current = step();
    if (target == current) {
        return;
    }
    const OnboardingStep furthest = furthestReachableStep();
    // The limit itself is allowed, a later step is not: signed out, a request beyond signIn is
    // logged and the stored step stays as it was.
    if (target > furthest) {
        record(u"step.change_blocked"_s, {{u"fromStep"_s, name(current)},
                                          {u"toStep"_s, name(target)},
                                          {u"furthestReachableStep"_s, name(furthest)},
                                          {u"trigger"_s, trigger}});
        return;
    }
    // Direction and trigger must be in place before the write, since the change signal it causes
    // leads to stepDidChange(), which logs the trigger.
    m_forward = current < target;
    m_stepChangeTrigger = trigger;
    m_flow->preferences().setOnboardingStep(target);
}

void OnboardingWindowModel::go(const QString &target, const QString &trigger) {
    // A name that is no step's raw value is dropped without a log entry.
    if (const auto parsed = fromRawValue<OnboardingStep>(target)) {
        go(*parsed, trigger);
    }
}

void OnboardingWindowModel::advance() {
    // After the last step there is no following one, and nothing happens. Otherwise resume() looks
    // at the step reached, which may already be settled and lead further.
    if (const auto following = next(step())) {
        go(*following, u"advance"_s);
        resume(Duration::zero());
    }
}

void OnboardingWindowModel::permissionContinue() {
    // Signed out, this leads to signIn; signed in, it leads to permission, which is no move when
    // already there, and resume() then decides whether to finish.
    go(furthestReachableStep(), u"permission_continue"_s);
    resume(Duration::zero());
}

void OnboardingWindowModel::resume(Duration delay) {
    // The task runs on without its handle. QCoro starts it at once, so with a zero delay it is
    // done before this call returns. It gets weak references and the step as it is now, so a
    // waiting task keeps neither window nor flow alive.
    [[maybe_unused]] auto task = resumeTask(m_flow->clock(), m_flow, QPointer(this), QPointer(m_monitor.get()),
                                            step(), delay, m_flow->lifetime());
}

QCoro::Task<> OnboardingWindowModel::resumeTask(Clock &clock, std::weak_ptr<OnboardingFlow> weakFlow,
                                                QPointer<OnboardingWindowModel> window,
                                                QPointer<PermissionMonitor> monitor, OnboardingStep captured,
                                                Duration delay, CancellationToken token) {
    if (delay > Duration::zero()) {
        // Only the flow's end cancels the wait: the window's close does not.
        const SleepResult slept = co_await clock.sleep(delay, token);
        if (slept == SleepResult::cancelled) {
            co_return;
        }
    }
    // Holds the flow for the rest of the task, even if the moves below drop its other owners.
    const auto flow = weakFlow.lock();
    if (!flow || token.isCancelled()) {
        co_return;
    }
    const OnboardingStep current = flow->preferences().onboardingStep();
    // The step moved during the wait, so this decision is stale. If an account change and a grant
    // both wait on signIn, the first to move the step makes the other one stop here.
    if (current != captured) {
        co_return;
    }
    const bool granted = monitor ? monitor->isGranted() : flow->trusted();
    // An empty target means nothing is left to do and onboarding finishes; a target equal to the
    // current step means stay.
    const auto target = resumed(current, flow->isSignedIn(), granted);
    if (window) {
        if (target) {
            window->go(*target, u"resume"_s);
        } else {
            window->finish();
        }
        co_return;
    }
    // The window is gone: the move still reaches the stored step or the app shell.
    if (target) {
        // The same limit as in go(), but a blocked move leaves no log entry here.
        if (*target != current && *target <= flow->furthestReachableStep()) {
            flow->preferences().setOnboardingStep(*target);
        }
        co_return;
    }
    flow->record(u"finish.requested"_s, {{u"step"_s, name(current)}, {u"timeOnStepMs"_s, flow->timeOnStepMs()}},
                 granted);
    flow->completeOnboarding();
}

void OnboardingWindowModel::finish() {
    record(u"finish.requested"_s, {{u"step"_s, stepName()}, {u"timeOnStepMs"_s, timeOnStepMs()}});
    // Guarded: the app shell may close and drop this window inside completeOnboarding().
    const QPointer<OnboardingWindowModel> self(this);
    // A copy of its own, because completeOnboarding() may destroy this model and m_flow with it;
    // no member may be used after that call.
    const auto flow = m_flow;
    if (m_monitor) {
        m_monitor->start();
    }
    if (self) {
        flow->completeOnboarding();
    }
}

void OnboardingWindowModel::accountChanged() {
    Q_EMIT signedInChanged();
    // A change heard while closed schedules nothing, but a wait begun on screen goes on after the
    // window closes.
    if (m_onScreen) {
        resume(accountResumeDelay);
    }
}

void OnboardingWindowModel::stepDidChange() {
    const OnboardingStep old = m_shownStep;
    const OnboardingStep now = step();
    if (old == now) {
        return;
    }
    m_shownStep = now;
    // Off screen the change is not logged, yet the shown step, the entry time and the signal still
    // follow it.
    if (m_onScreen) {
        record(u"step.changed"_s, {{u"fromStep"_s, name(old)},
                                   {u"toStep"_s, name(now)},
                                   {u"direction"_s, old < now ? u"forward"_s : u"back"_s},
                                   {u"trigger"_s, m_stepChangeTrigger},
                                   {u"timeOnStepMs"_s, timeOnStepMs()}});
    }
    // Reset only after the record above has used them: a later write from outside go() then counts
    // as "external", and the logged time belongs to the step just left.
    m_stepChangeTrigger = u"external"_s;
    m_flow->stepEnteredAt = m_flow->clock().continuous();
    Q_EMIT stepChanged();
}

void OnboardingWindowModel::grantedDidChange() {
    Q_EMIT grantedChanged();
    if (!m_onScreen) {
        return;
    }
    record(u"accessibility_permission.changed"_s,
           {{u"granted"_s, text(isGranted())}, {u"step"_s, stepName()}, {u"timeOnStepMs"_s, timeOnStepMs()}});
    // A lost grant comes this way as well as a new one; the task reads the grant again after the
    // delay, so a flip back in between counts.
    resume(permissionResumeDelay);
}

} // namespace dz
