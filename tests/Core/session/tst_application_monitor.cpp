// The application monitor: the frontmost and the last external application with the activation
// rule, the user-session flag, the one-turn delay of an activation, and the workspace's events in
// the log, over the simulated workspace.
#include "App/ApplicationMonitor.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// The process id the monitor is given as its own. It is the only thing it is told about itself, so
// kSelf must carry the same number to be recognised.
constexpr std::int32_t kOwn = 100;
using Notification = Workspace::Notification;

// Whatever is left out stays absent, not empty. The metadata logs an absent bundle identifier or
// name as unknown.
RunningApplication app(std::int32_t pid, std::optional<QString> bundle = std::nullopt,
                       std::optional<QString> name = std::nullopt,
                       RunningApplication::ActivationPolicy policy = RunningApplication::ActivationPolicy::regular) {
    return RunningApplication{pid, std::move(bundle), std::move(name), policy};
}

// The one accessory application here. The log writes the policy as a number, 1 for accessory and 0
// for regular, as the rows of atLaunch show.
const RunningApplication kSelf = app(kOwn, u"com.tessavornick.dazeviza"_s, u"DazEviza"_s,
                                     RunningApplication::ActivationPolicy::accessory);
const RunningApplication kNotes = app(501, u"com.example.notes"_s, u"Notes"_s);
const RunningApplication kMail = app(502, u"com.example.mail"_s, u"Mail"_s);

struct Fixture {
    // The frontmost application is set before the monitor is built, because the monitor takes it
    // over in its constructor. Without a log a null is passed, and the monitor then registers
    // fewer observers.
    explicit Fixture(std::optional<RunningApplication> front = std::nullopt, bool withLog = true) {
        workspace.setFrontmostApplication(front);
        monitor = std::make_unique<ApplicationMonitor>(workspace, kOwn, withLog ? recorder.log : nullptr);
    }
    // Delivers what was posted, then the assignments the deliveries deferred.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Keeps the order of recording and drops other subsystems, so that a test can compare the
    // whole sequence and thereby also show that nothing else was written.
    QStringList eventNames() {
        QStringList names;
        for (const auto &event : recorder.events()) {
            if (event.subsystem == ApplicationMonitor::subsystem) {
                names.append(event.name);
            }
        }
        return names;
    }

    // Declared before the monitor and so destroyed after it: the monitor takes its observers off
    // the workspace when it goes, and needs it alive for that.
    SimulatedWorkspace workspace;
    test::LogRecorder recorder;
    std::unique_ptr<ApplicationMonitor> monitor;
};

// Reduces an application to its process id, so that a row can state the expected one as a plain
// number or as nothing.
std::optional<std::int32_t> pidOf(const std::optional<RunningApplication> &application) {
    return application ? std::optional(application->processIdentifier) : std::nullopt;
}

} // namespace

// Makes the optional application usable as a column of test data; the macro has to stand outside a
// namespace.
Q_DECLARE_METATYPE(std::optional<dz::RunningApplication>)

class ApplicationMonitorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void atLaunch_data() {
        QTest::addColumn<std::optional<RunningApplication>>("front");
        QTest::addColumn<std::optional<std::int32_t>>("lastExternal");
        QTest::addColumn<DiagnosticFields>("initial"); // empty: no event
        // Being in front makes this application the active one, and it is logged like any other,
        // but it does not become the last external application.
        QTest::addRow("this application in front is no external one")
            << std::optional(kSelf) << std::optional<std::int32_t>()
            << DiagnosticFields{{u"bundleIdentifier"_s, u"com.tessavornick.dazeviza"_s},
                                {u"displayName"_s, u"DazEviza"_s},
                                {u"processID"_s, u"100"_s},
                                {u"activationPolicy"_s, u"1"_s}};
        QTest::addRow("another application in front")
            << std::optional(kNotes) << std::optional<std::int32_t>(501)
            << DiagnosticFields{{u"bundleIdentifier"_s, u"com.example.notes"_s},
                                {u"displayName"_s, u"Notes"_s},
                                {u"processID"_s, u"501"_s},
                                {u"activationPolicy"_s, u"0"_s}};
        QTest::addRow("no application in front")
            << std::optional<RunningApplication>() << std::optional<std::int32_t>() << DiagnosticFields{};
        // The process id alone is enough to count as an external application.
        QTest::addRow("an application without bundle identifier or name")
            << std::optional(app(777)) << std::optional<std::int32_t>(777)
            << DiagnosticFields{{u"bundleIdentifier"_s, u"unknown"_s},
                                {u"displayName"_s, u"unknown"_s},
                                {u"processID"_s, u"777"_s},
                                {u"activationPolicy"_s, u"0"_s}};
    }
    void atLaunch() {
        QFETCH(std::optional<RunningApplication>, front);
        QFETCH(std::optional<std::int32_t>, lastExternal);
        QFETCH(DiagnosticFields, initial);
        Fixture f(front);
        QCOMPARE(f.monitor->activeApplication(), front);
        QCOMPARE(pidOf(f.monitor->lastExternalApplication()), lastExternal);
        QVERIFY(f.monitor->isUserSessionActive());
        // No application in front and an application without an identifier both read as an empty
        // string, so a caller cannot tell them apart here.
        QCOMPARE(f.monitor->bundleIdentifier(), front ? front->bundleIdentifier.value_or(QString()) : QString());
        // The initial event is written during construction; no turn of the event loop is needed
        // before it is read.
        const auto events = f.recorder.named(u"application.initial"_s);
        QCOMPARE(events.size(), initial.isEmpty() ? 0 : 1);
        if (!initial.isEmpty()) {
            QCOMPARE(events.first().metadata, initial);
            QCOMPARE(events.first().level, DiagnosticLogLevel::info);
            QCOMPARE(events.first().subsystem, u"application_monitor"_s);
        }
    }

    void theActivationRule() {
        Fixture f(kNotes);
        // The spies are attached after construction, so the counts cover later changes only and
        // leave out the application taken over at launch.
        QSignalSpy active(f.monitor.get(), &ApplicationMonitor::activeApplicationChanged);
        QSignalSpy external(f.monitor.get(), &ApplicationMonitor::lastExternalApplicationChanged);

        f.workspace.activateApplication(kSelf);
        Fixture::settle();
        QCOMPARE(f.monitor->activeApplication(), std::optional(kSelf));
        QCOMPARE(f.monitor->lastExternalApplication(), std::optional(kNotes)); // never this process
        QCOMPARE(active.size(), 1);
        QCOMPARE(external.size(), 0);

        // An activation without an application still counts as one: it clears the active
        // application, but writes no event and leaves the last external one in place.
        f.workspace.postNotification(Notification::applicationActivated); // carries no application
        Fixture::settle();
        QCOMPARE(f.monitor->activeApplication(), std::nullopt);
        QCOMPARE(f.monitor->lastExternalApplication(), std::optional(kNotes)); // never cleared
        QCOMPARE(f.recorder.named(u"application.activated"_s).size(), 1);     // only the one with an application

        // The last external application ends here. The count of 1 on the spy below belongs to the
        // switch to Mail, so the termination itself changed nothing.
        f.workspace.postNotification(Notification::applicationTerminated, {kNotes});
        f.workspace.activateApplication(kMail);
        Fixture::settle();
        QCOMPARE(f.monitor->activeApplication(), std::optional(kMail));
        QCOMPARE(f.monitor->lastExternalApplication(), std::optional(kMail));
        QCOMPARE(f.monitor->bundleIdentifier(), u"com.example.mail"_s);
        QCOMPARE(external.size(), 1);
        // Checks the order over the whole run: the two activations with an application stand on
        // either side of the termination, and the one without leaves no trace.
        QCOMPARE(f.eventNames(), (QStringList{u"application.initial"_s, u"application.activated"_s,
                                              u"application.terminated"_s, u"application.activated"_s}));
    }

    // The event is written in the notification's turn; the property changes a turn later, so
    // whoever reads it in that turn still sees the previous application.
    void anActivationLandsOneTurnLate() {
        Fixture f(kNotes);
        std::optional<RunningApplication> seenInTurn;
        // Starts at -1, so that an observer that never ran is not mistaken for one that found no
        // events.
        int eventsInTurn = -1;
        // Registered after the monitor's own observer. The expected count of 1 needs the monitor
        // to have handled the notification, and written its event, before this callback runs.
        f.workspace.addObserver(Notification::applicationActivated, [&] {
            seenInTurn = f.monitor->activeApplication();
            eventsInTurn = int(f.recorder.named(u"application.activated"_s).size());
        });
        f.workspace.activateApplication(kMail);
        Fixture::settle();
        QCOMPARE(seenInTurn, std::optional(kNotes));
        QCOMPARE(eventsInTurn, 1);
        QCOMPARE(f.monitor->activeApplication(), std::optional(kMail));
    }

    void aMonitorGoneBeforeItsAssignmentIsNotTouched() {
        Fixture f(kNotes);
        // Destroys the monitor in the very turn in which it has put off its assignment. What is
        // still queued must then do nothing, since it would write to an object that is gone.
        f.workspace.addObserver(Notification::applicationActivated, [&] { f.monitor.reset(); });
        f.workspace.activateApplication(kMail);
        Fixture::settle(); // the deferred assignment finds no monitor
        QVERIFY(!f.monitor);
        // The monitor's destructor removes its registrations even while a notification is being
        // delivered.
        QCOMPARE(f.workspace.observerCount(), 1); // only the test's own registration is left
    }

    void theUserSession() {
        Fixture f(kNotes);
        f.workspace.setUserSessionActive(false);
        QVERIFY(f.monitor->isUserSessionActive()); // posted, not yet delivered
        // One pass is enough for the session flag, which changes in the delivery itself; only an
        // activation is put off by a further turn.
        QCoreApplication::processEvents();
        QVERIFY(!f.monitor->isUserSessionActive());
        f.workspace.postNotification(Notification::screenUnlocked); // a lock changes nothing here
        f.workspace.setUserSessionActive(true);
        QCoreApplication::processEvents();
        QVERIFY(f.monitor->isUserSessionActive());
        // The session is active when the lock arrives and stays so: a locked screen and an
        // inactive session are different facts to the monitor.
        f.workspace.postNotification(Notification::screenLocked);
        QCoreApplication::processEvents();
        QVERIFY(f.monitor->isUserSessionActive());
        // The two session changes are missing from the list, as they set the flag without writing
        // an event, while lock and unlock do the reverse.
        QCOMPARE(f.eventNames(),
                 (QStringList{u"application.initial"_s, u"system.screen_unlocked"_s, u"system.screen_locked"_s}));
    }

    void workspaceEvents_data() {
        QTest::addColumn<Notification>("notification");
        QTest::addColumn<std::optional<RunningApplication>>("application");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("withMetadata");
        // A typed empty value, because the row's column is an optional application and a bare
        // std::nullopt has another type.
        const std::optional<RunningApplication> none;
        QTest::addRow("launched") << Notification::applicationLaunched << std::optional(kMail) << u"application.launched"_s << true;
        // A launch without an application is still logged, with empty metadata, unlike an
        // activation without one, which is not logged at all.
        QTest::addRow("launched without application")
            << Notification::applicationLaunched << none << u"application.launched"_s << false;
        QTest::addRow("terminated") << Notification::applicationTerminated << std::optional(kMail)
                                    << u"application.terminated"_s << true;
        QTest::addRow("deactivated") << Notification::applicationDeactivated << std::optional(kMail)
                                     << u"application.deactivated"_s << true;
        QTest::addRow("hidden") << Notification::applicationHidden << std::optional(kMail) << u"application.hidden"_s
                                << true;
        QTest::addRow("unhidden") << Notification::applicationUnhidden << std::optional(kMail)
                                  << u"application.unhidden"_s << true;
        QTest::addRow("power off") << Notification::willPowerOff << none << u"system.will_power_off"_s << false;
        QTest::addRow("virtual desktop") << Notification::activeSpaceChanged << none
                                         << u"system.active_space_changed"_s << false;
        QTest::addRow("screen locked") << Notification::screenLocked << none << u"system.screen_locked"_s << false;
        QTest::addRow("screen unlocked") << Notification::screenUnlocked << none << u"system.screen_unlocked"_s << false;
    }
    void workspaceEvents() {
        QFETCH(Notification, notification);
        QFETCH(std::optional<RunningApplication>, application);
        QFETCH(QString, event);
        QFETCH(bool, withMetadata);
        // Built with nothing in front, so no initial event is written and the posted notification
        // must account for the single record.
        Fixture f;
        f.workspace.postNotification(notification, {application});
        Fixture::settle();
        const auto events = f.recorder.events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().name, event);
        QCOMPARE(events.first().subsystem, u"application_monitor"_s);
        QCOMPARE(events.first().level, DiagnosticLogLevel::info);
        // The application is dereferenced only where withMetadata is true, so a row that sets it
        // must also name an application.
        QCOMPARE(events.first().metadata,
                 withMetadata ? ApplicationMonitor::applicationMetadata(*application) : DiagnosticFields{});
        QVERIFY(!events.first().message && !events.first().sessionID && !events.first().requestID);
        QCOMPARE(f.monitor->activeApplication(), std::nullopt); // only an activation moves it
    }

    void withoutALogOnlyTheFactsAreFollowed() {
        Fixture f(kNotes, /*withLog=*/false);
        // The other observers serve the log alone and are not registered without one. A new fact
        // that the monitor follows would raise this number.
        QCOMPARE(f.workspace.observerCount(), 3); // activation and the two session notifications
        f.workspace.activateApplication(kMail);
        f.workspace.setUserSessionActive(false);
        Fixture::settle();
        QCOMPARE(f.monitor->activeApplication(), std::optional(kMail));
        QVERIFY(!f.monitor->isUserSessionActive());
        QVERIFY(f.recorder.events().isEmpty());
        // Destroying the monitor gives back its three registrations, so the workspace is left with
        // none.
        f.monitor.reset();
        QCOMPARE(f.workspace.observerCount(), 0);
    }

    // The simulated workspace names an activated process from the desktop's applications and
    // makes it the desktop's frontmost one, so the monitor and the field reads agree.
    void activationsOfTheSimulatedDesktop() {
        auto desktop = std::make_shared<SimulatedDesktop>();
        desktop->addApplication({501, u"com.example.notes"_s, QString(), u"Notes"_s});
        // Mail is added with an empty name on purpose: the workspace is expected to report it as
        // absent, which is why the comparison below uses app() without a name.
        desktop->addApplication({502, u"com.example.mail"_s, QString(), QString()});
        SimulatedWorkspace workspace(desktop);
        ApplicationMonitor monitor(workspace, kOwn, nullptr);
        // Activates by process id alone, so the workspace has to look up the rest in the desktop's
        // list.
        workspace.activateApplication(502);
        Fixture::settle();
        QCOMPARE(monitor.activeApplication(), std::optional(app(502, u"com.example.mail"_s)));
        QCOMPARE(monitor.activeProcessIdentifier(), std::optional<std::int32_t>(502));
        // Asks through the accessibility interface which application has the focus, a second way
        // to the same fact: it must name process 502, just as the monitor does.
        const auto focused = desktop->accessibility().copyAttributeValue(desktop->accessibility().createSystemWide(),
                                                                        u"AXFocusedApplication"_s);
        QVERIFY(focused && focused->elementValue());
        QCOMPARE(desktop->accessibility().processID(*focused->elementValue()), 502);
        QCOMPARE(workspace.describe(501), app(501, u"com.example.notes"_s, u"Notes"_s));
        // A process the desktop does not know is still described, by its number alone and with the
        // regular policy.
        QCOMPARE(workspace.describe(9), app(9));

        QVERIFY(!monitor.isOwnApplicationActive());
        // Read back at once, without a turn of the event loop, unlike the active application,
        // which needs settle() before it shows.
        workspace.setOwnApplicationActive(true);
        QVERIFY(monitor.isOwnApplicationActive());
    }
};

DZ_TEST_MAIN(ApplicationMonitorTest)
#include "tst_application_monitor.moc"
