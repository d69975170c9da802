/*
 * Turns the start of a launch, a recorded fix, a housekeeping pass and a tapped reminder into
 * calls on the router, the permission request and the reminders. Both permission requests end in
 * syncReminders(), which takes the trust and the journal as they are then and leaves the hand-over
 * to sync(). The coroutines are static and reach the object only through a weak guard, looked up
 * again after each wait. Once stop() has run, syncReminders() returns at once.
 */
#include "App/ReminderRouting.h"

#include "DazEvizaServices/Reminders/ZezizNotifications.h"

namespace dz {

namespace {

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

ReminderRouting::ReminderRouting(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_guard(std::make_shared<ReminderRouting *>(this)) {}

// The guard's cell is emptied as well as released: a task in the middle of an await may still hold
// it locked, so lock() alone would succeed there and only the null tells that the object is gone.
ReminderRouting::~ReminderRouting() {
    *m_guard = nullptr;
    // A tap after this object is gone does nothing; one before a new handler is set is held by
    // the router.
    m_dependencies.router.setOpen(nullptr);
}

bool ReminderRouting::uiTesting() const { return m_dependencies.arguments.contains(QStringLiteral("--ui-testing")); }

void ReminderRouting::startReminders() {
    if (uiTesting()) {
        return;
    }
    m_dependencies.router.setPresentsInForeground(true);
    const std::weak_ptr<ReminderRouting *> guard = m_guard;
    m_dependencies.router.setOpen([guard](ZezizReminder::Route route) {
        if (const auto held = guard.lock(); held && *held) {
            (*held)->openReminder(route);
        }
    });
    m_dependencies.router.install(m_dependencies.notifications);
    [[maybe_unused]] const auto asking = authorizeThenSync(m_guard, true);
}

void ReminderRouting::stop() {
    m_stopped = true;
    // Ends a permission request under way through its token; the flag set above stops the
    // synchronisation that would follow it.
    m_stopping.cancel();
    m_dependencies.reminders.stop();
}

void ReminderRouting::syncReminders() {
    if (uiTesting() || m_stopped) {
        return;
    }
    const std::optional<ZezizSetupGap> gap = m_dependencies.accessibility->isProcessTrusted()
        ? std::nullopt
        : std::optional(ZezizSetupGap::accessibility);
    // Worked out now and passed by value, so the weekly step gets the journal of this call however
    // long setup() takes before it.
    const ZezizFixStats stats(m_dependencies.journal.entries(), std::nullopt, m_dependencies.journal.keptStreak(),
                              m_dependencies.clock.wallTime(), Calendar::current());
    [[maybe_unused]] const auto syncing = sync(m_guard, gap, stats);
}

void ReminderRouting::askForNotificationsAfterFix() {
    // The exchange stands last, so a call turned away for UI testing or after stop() does not use
    // up the launch's one request. The first call to reach it reads false and goes on; the next
    // reads true and returns.
    if (uiTesting() || m_stopped || std::exchange(m_askedForNotificationsThisLaunch, true)) {
        return;
    }
    [[maybe_unused]] const auto asking = authorizeThenSync(m_guard, false);
}

void ReminderRouting::openReminder(ZezizReminder::Route route) {
    const bool trusted = m_dependencies.accessibility->isProcessTrusted();
    if (m_dependencies.diagnosticLog) {
        m_dependencies.diagnosticLog->record(
            DiagnosticLogLevel::info, ZezizReminders::subsystem, QStringLiteral("reminder.opened"), std::nullopt,
            std::nullopt, std::nullopt,
            DiagnosticFields{{QStringLiteral("route"), ZezizReminder::rawValue(route)},
                             {QStringLiteral("accessibilityTrusted"), text(trusted)}});
    }
    switch (route) {
    case ZezizReminder::Route::home:
        return;
    case ZezizReminder::Route::setup:
        // Granted meanwhile: the next recomputation clears the nudges.
        if (!trusted && showOnboarding) {
            // After a completed onboarding only the permission step is opened; before that,
            // nullopt leaves the window at the stored step.
            showOnboarding(m_dependencies.preferences.onboardingCompleted() ? std::optional(OnboardingStep::permission)
                                                                             : std::nullopt);
        }
        return;
    case ZezizReminder::Route::wrapped:
        if (presentWrapped) {
            presentWrapped();
        }
        return;
    }
}

QCoro::Task<> ReminderRouting::authorizeThenSync(std::weak_ptr<ReminderRouting *> guard, bool provisional) {
    std::shared_ptr<UserNotificationCenter> center;
    std::shared_ptr<DiagnosticLogStore> log;
    CancellationToken quiet;
    // What the request needs is copied out before the await, so nothing of this object is used
    // while the answer is outstanding.
    if (const auto held = guard.lock(); held && *held) {
        center = (*held)->m_dependencies.notifications;
        log = (*held)->m_dependencies.diagnosticLog;
        quiet = (*held)->m_stopping.token();
    } else {
        co_return;
    }
    // A refusal or a failure is logged by the request; the reminders follow all the same.
    co_await ZezizNotifications::requestAuthorization(center, provisional, log, quiet);
    if (const auto held = guard.lock(); held && *held) {
        (*held)->syncReminders();
    }
}

QCoro::Task<> ReminderRouting::sync(std::weak_ptr<ReminderRouting *> guard, std::optional<ZezizSetupGap> gap,
                                    ZezizFixStats stats) {
    if (const auto held = guard.lock(); held && *held) {
        co_await (*held)->m_dependencies.reminders.setup(gap, false);
    }
    // Looked up again: this object may have gone (or stopped) during the hand-over.
    if (const auto held = guard.lock(); held && *held && !(*held)->m_stopped) {
        co_await (*held)->m_dependencies.reminders.weekly(stats, false);
    }
}

} // namespace dz
