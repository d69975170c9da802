// The mascot's notifications as the app shell drives them: the router that takes taps, the
// notification permission asked in two stages (provisional at start-up, in full after the first
// fix of a launch), the planned reminders brought in line with the permission and the journal,
// and a tapped reminder turned into the window it is about. Nothing of it happens in a process
// started with "--ui-testing".
//
//   dz::ReminderRouting routing({.router = router, .reminders = reminders, ...});
//   routing.showOnboarding = [&](auto step) { runtime.showOnboarding(step); };
//   routing.presentWrapped = [&] { windows.present(Window::wrapped); };
//   routing.startReminders();      // once per launch
//   routing.syncReminders();       // every housekeeping pass, after each permission change
//
// Only the router's three routes open anything: home (nothing more), setup (onboarding while
// the Accessibility permission is missing), wrapped (the weekly recap window). What a
// notification carries beyond its route's name never reaches this object.
// Main thread only; the permission requests and the hand-overs run as tasks on the main thread
// that end without touching anything once this object is gone.
#pragma once

#include "Core/Persistence/FixJournalStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Reminders/ZezizNotificationRouter.h"
#include "DazEvizaServices/Reminders/ZezizReminders.h"
#include "Models/OnboardingStep.h"
#include "Platform/AccessibilityAPI.h"
#include "Platform/UserNotificationCenter.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class ReminderRouting final {
public:
    // Everything must outlive this object.
    struct Dependencies {
        ZezizNotificationRouter &router;
        ZezizReminders &reminders;
        std::shared_ptr<UserNotificationCenter> notifications;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // Whether the process is trusted for Accessibility.
        std::shared_ptr<AccessibilityAPI> accessibility;
        const FixJournalStore &journal;
        const PreferencesStore &preferences;
        const Clock &clock;
        // The process's launch arguments.
        QStringList arguments;
    };

    explicit ReminderRouting(Dependencies dependencies);
    ~ReminderRouting();
    ReminderRouting(const ReminderRouting &) = delete;
    ReminderRouting &operator=(const ReminderRouting &) = delete;

    // The onboarding window, at `step` (stored first) or at the stored step.
    std::function<void(std::optional<OnboardingStep>)> showOnboarding;
    // The weekly recap window: opened, or brought forward when it is open.
    std::function<void()> presentWrapped;

    // Once per launch: the router shows reminders in front and takes their taps, then
    // provisional permission is asked for and the reminders follow.
    void startReminders();
    // The setup nudges while the Accessibility permission is missing (cleared once it is
    // there) and this week's recap, from the journal now.
    void syncReminders();
    // After fixes were recorded: the first time in a launch, full permission is asked for and
    // the reminders follow.
    void askForNotificationsAfterFix();
    // A tapped reminder's route: logged as "reminder.opened", then its window.
    void openReminder(ZezizReminder::Route route);

    [[nodiscard]] bool askedForNotificationsThisLaunch() const { return m_askedForNotificationsThisLaunch; }

    // The application is stopping: nothing is asked for, planned or logged from here on, also by
    // a request or a synchronisation still running.
    void stop();

private:
    [[nodiscard]] bool uiTesting() const;
    static QCoro::Task<> authorizeThenSync(std::weak_ptr<ReminderRouting *> guard, bool provisional);
    static QCoro::Task<> sync(std::weak_ptr<ReminderRouting *> guard, std::optional<ZezizSetupGap> gap,
                              ZezizFixStats stats);

    Dependencies m_dependencies;
    bool m_askedForNotificationsThisLaunch = false;
    bool m_stopped = false;
    CancellationSource m_stopping;
    // What the router's handler and the tasks hold: they do nothing once this object is gone.
    std::shared_ptr<ReminderRouting *> m_guard;
};

} // namespace dz
