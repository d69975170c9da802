// The app shell's part of the permission flow: the request (on Linux the user's click turns the
// session's switch on; a page appearing only reads), the grant that completes onboarding once
// for a signed-in user, and the settings pane that does not exist here.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedAccessibilityPermission.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"
#include "support/app/OfflineRuntime.h"

#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs an AppRuntime on the simulated platform and judges it by the diagnostic events it emits and
// by the state of the simulated desktop. A test builds a Fixture with the user signed in or out
// and the process trusted or not, calls the runtime, then reads the events back by name. The event
// list is shared with the runtime's event tee and guarded by a lock. Delays are measured on the
// fixture's manual clock, so a test has to advance that clock to make them pass.
struct Fixture {
    ManualClock clock;
    QTemporaryDir folder;
    // Built from clock, so it has to be declared after it. Members are destroyed in reverse order,
    // so the runtime goes before the platform and the clock it was given.
    PlatformServices platform = makeSimulatedPlatform(clock);
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<AppRuntime> runtime;

    explicit Fixture(bool signedIn, bool trusted) {
        // Trust and the stored account are set before the runtime is built, so that it starts out
        // with both in place.
        platform.simulatedDesktop->setTrusted(trusted);
        if (signedIn) {
            SessionCredentialStore item(SessionCredentialStore::subscriberAccount(), platform.secretStore);
            QVERIFY(test::run(item.save(
                u"{\"account\":{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"appleLinked\":true}}"_s)));
        }
        AppRuntime::Options options = test::offlineRuntimeOptions(clock, platform, folder.path());
        // The lambda holds its own shared_ptr to the events rather than the fixture's this. The
        // lock covers a tee call on another thread while a test reads the list.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        // One processEvents call handles what is pending and returns without waiting. Repeating it
        // lets start-up work that queues further work run on before the test body begins.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
    ~Fixture() {
        // The QVERIFY in the constructor returns early when the account cannot be saved, which
        // leaves runtime null here.
        if (runtime) {
            // Waits for the stop to finish while the platform, clock and folder still exist, since
            // members are destroyed only after this body.
            QCoro::waitFor(runtime->stop());
        }
    }
    // Returns copies of the events of that name in the order they arrived, or an empty list. The
    // flush comes before the lock because the tee takes the same non-recursive mutex: flushing
    // with it held could deadlock.
    QList<DiagnosticEvent> named(const QString &name) {
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        QList<DiagnosticEvent> found;
        for (const auto &event : events->list) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }
};

} // namespace

class RuntimePermissionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestSetsTheSwitchOnlyForTheUsersClick_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("trustedAfter");
        QTest::addRow("the gate's button") << u"menu_bar"_s << true << true;
        QTest::addRow("the page's Open") << u"onboarding"_s << true << true;
        QTest::addRow("the page appearing only reads") << u"onboarding_page"_s << false << false;
    }
    void requestSetsTheSwitchOnlyForTheUsersClick() {
        QFETCH(QString, source);
        QFETCH(bool, click);
        QFETCH(bool, trustedAfter);
        Fixture f(false, false);
        f.runtime->requestAccessibility(source, click);
        // A call without a click must not reach the permission at all, so the count stays 0 and
        // not merely the trust unchanged.
        QCOMPARE(f.platform.accessibilityPermission->requestCount(), click ? 1u : 0u);
        QCOMPARE(f.platform.accessibility->isProcessTrusted(), trustedAfter);
        const auto requested = f.named(u"accessibility.requested"_s);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().subsystem, u"app"_s);
        QCOMPARE(requested.first().metadata.value(u"source"_s), source);
        // The event carries the trust as it stands after the request: in the click rows the
        // process starts untrusted, yet "true" is logged.
        QCOMPARE(requested.first().metadata.value(u"trusted"_s), trustedAfter ? u"true"_s : u"false"_s);
    }

    // A click that did not make the process trusted looks again after 1.2 s, once per request;
    // the desktop's settings in front, or trust arriving meanwhile, open nothing.
    void theFallbackAfterAnUnansweredClick_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("opened");
        // The expected count is 2 because the test clicks twice and each click makes its own later
        // look; the third request is no click and adds none.
        QTest::addRow("nothing happens") << QString() << 2;
        QTest::addRow("the desktop's settings in front") << u"org.gnome.Settings"_s << 0;
        QTest::addRow("another application in front") << u"org.example.editor"_s << 2;
        QTest::addRow("trust arrives") << u"trust"_s << 0;
    }
    void theFallbackAfterAnUnansweredClick() {
        QFETCH(QString, meanwhile);
        QFETCH(int, opened);
        Fixture f(false, false);
        // With this off a request leaves the process untrusted, which is the condition the
        // fallback needs.
        static_cast<SimulatedAccessibilityPermission &>(*f.platform.accessibilityPermission).grantsOnRequest = false;
        f.runtime->requestAccessibility(u"menu_bar"_s, true);
        f.runtime->requestAccessibility(u"menu_bar"_s, true);
        f.runtime->requestAccessibility(u"onboarding_page"_s, false); // only reads: never a fallback
        if (meanwhile == u"trust") {
            f.platform.simulatedDesktop->setTrusted(true);
        } else if (!meanwhile.isEmpty()) {
            // The identifier under test reaches the front through process 777: the application is
            // added to the desktop first, then activated by the same ID.
            f.platform.simulatedDesktop->addApplication({.processID = 777, .bundleIdentifier = meanwhile, .bundleLocation = {}, .title = {}});
            static_cast<SimulatedWorkspace &>(*f.platform.workspace).activateApplication(777);
        }
        QCoreApplication::processEvents();
        // Checks both sides of the limit: at 1199 ms nothing may be logged, and one more
        // millisecond makes 1200 ms, when the looks are due.
        f.clock.advance(std::chrono::milliseconds(1199));
        QCoreApplication::processEvents();
        QVERIFY(f.named(u"accessibility.settings_opened_without_prompt"_s).isEmpty());
        f.clock.advance(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        const auto lines = f.named(u"accessibility.settings_opened_without_prompt"_s);
        QCOMPARE(lines.size(), opened);
        // The event is logged even though no settings pane could be opened, so opened is "false"
        // in each line.
        for (const auto &line : lines) {
            QCOMPARE(line.metadata, (DiagnosticFields{{u"source"_s, u"menu_bar"_s}, {u"opened"_s, u"false"_s}}));
        }
    }

    void aRequestWhileTrustedChangesNothing() {
        Fixture f(false, true);
        f.runtime->requestAccessibility(u"settings"_s, true);
        // Although this is a click, an already trusted process is not asked for again; the request
        // is still logged, with trusted "true".
        QCOMPARE(f.platform.accessibilityPermission->requestCount(), 0u);
        QCOMPARE(f.named(u"accessibility.requested"_s).first().metadata.value(u"trusted"_s), u"true"_s);
    }

    // Both gates may see the grant: the second call finds onboarding complete.
    void twoGrantsCompleteOnboardingOnce() {
        Fixture f(true, true);
        QVERIFY(f.runtime->subscription().isSignedIn());
        f.runtime->accessibilityGranted();
        f.runtime->accessibilityGranted();
        const auto completed = f.named(u"completed"_s);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().subsystem, u"onboarding"_s);
        QCOMPARE(completed.first().metadata.value(u"accessibilityTrusted"_s), u"true"_s);
        QVERIFY(f.runtime->onboardingIsComplete());
        QCOMPARE(f.runtime->store().state().kind(), AssistantState::Kind::idle);
        QVERIFY(f.runtime->coordinator().isRunning());
    }

    // The grant passes silently here: unlike completeOnboarding without the permission, it does
    // not even log a deferred completion.
    void aGrantForASignedOutUserWaitsForSignIn() {
        Fixture f(false, true);
        f.runtime->accessibilityGranted();
        QVERIFY(f.named(u"completed"_s).isEmpty());
        QVERIFY(f.named(u"completion.deferred"_s).isEmpty());
        QVERIFY(!f.runtime->onboardingIsComplete());
    }

    // The deferral is reported, the onboarding is shown at the permission step, and that step is
    // stored in the preferences.
    void completionWithoutThePermissionGoesToItsStep() {
        Fixture f(true, false);
        f.runtime->completeOnboarding();
        const auto deferred = f.named(u"completion.deferred"_s);
        QCOMPARE(deferred.size(), 1);
        QCOMPARE(deferred.first().metadata.value(u"reachableStep"_s), u"permission"_s);
        QCOMPARE(deferred.first().metadata.value(u"signedIn"_s), u"true"_s);
        QCOMPARE(deferred.first().metadata.value(u"accessibilityTrusted"_s), u"false"_s);
        const auto shown = f.named(u"shown"_s);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().metadata.value(u"requestedStep"_s), u"permission"_s);
        QCOMPARE(f.runtime->preferences().onboardingStep(), OnboardingStep::permission);
        QVERIFY(!f.runtime->onboardingIsComplete());
    }

    // With nothing left to show, the onboarding window closes itself while it is being shown:
    // presenting it then leaves no window behind.
    void presentingACompletedOnboardingOpensNothing() {
        Fixture f(true, true);
        f.runtime->accessibilityGranted();
        QVERIFY(f.runtime->onboardingIsComplete());
        f.runtime->onboardingWindow().present();
        QVERIFY(!f.runtime->onboardingWindow().window());
        // Runs what the closed window may have left queued while the runtime is still alive.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    void thereIsNoSettingsPaneToOpen() {
        Fixture f(false, false);
        // The refusal is plain: it returns false and does not fall back to requesting the
        // permission.
        QVERIFY(!f.runtime->openAccessibilitySettings());
        QCOMPARE(f.platform.accessibilityPermission->requestCount(), 0u);
    }

    void theMonitorFactoryReadsThePlatformsTrust() {
        Fixture f(false, false);
        auto monitor = f.runtime->makePermissionMonitor();
        // start() answers with the trust at that moment, false here. Trust turned on later is
        // reported once the clock has moved on by 500 ms.
        QVERIFY(!monitor->start());
        f.platform.simulatedDesktop->setTrusted(true);
        f.clock.advance(std::chrono::milliseconds(500));
        QVERIFY(monitor->isGranted());
    }
};

DZ_TEST_GUI_MAIN(RuntimePermissionTest)
#include "tst_runtime_permission.moc"
