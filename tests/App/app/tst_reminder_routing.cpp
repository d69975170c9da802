// The reminders as the composition root drives them over the simulated notification center:
// the provisional request and the setup nudges at start-up, taps routed to onboarding or the
// recap window (and nothing else), the full request once per launch after a fix, and nothing
// at all under "--ui-testing".
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedUserNotificationCenter.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

struct RuntimeFixture {
    explicit RuntimeFixture(bool trusted, QStringList arguments = {u"dazeviza"_s}) {
        PlatformServices platform = makeSimulatedPlatform(clock);
        desktop = platform.simulatedDesktop;
        desktop->setTrusted(trusted);
        center = std::dynamic_pointer_cast<SimulatedUserNotificationCenter>(platform.userNotifications);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = std::move(arguments);
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        runtime->reminderRouting().showOnboarding = [this](std::optional<OnboardingStep> step) {
            onboardingShown.append(step);
        };
        runtime->openWrappedWindow = [this] { ++wrappedShown; };
    }
    ~RuntimeFixture() {
        // Stopped first, as the application always is: an account refresh a started runtime has in
        // flight ends with the stop, where a bare destruction would leave its frames suspended.
        QCoro::waitFor(runtime->stop());
        runtime.reset();
        QCoreApplication::processEvents();
    }

    // Lets the main-thread tasks (permission requests, hand-overs) run to their ends.
    static void drain() {
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::processEvents();
        }
    }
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
    // The identifier of a planned reminder of that route.
    [[nodiscard]] std::optional<QString> pendingOf(const QString &route) const {
        for (const auto &pending : center->pending()) {
            if (pending.request.userInfo.value(u"route"_s) == route) {
                return pending.request.identifier;
            }
        }
        return std::nullopt;
    }
    void tapPayload(const QVariantMap &userInfo) {
        NotificationRequest request;
        request.identifier = u"elsewhere"_s;
        request.title = u"Hello"_s;
        request.userInfo = userInfo;
        test::run(center->tapRequest(request));
        drain();
    }
    [[nodiscard]] int fullRequests() const {
        return int(center->authorizationRequests().count(NotificationAuthorizationOptions{.provisional = false}));
    }

    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<SimulatedUserNotificationCenter> center;
    std::unique_ptr<AppRuntime> runtime;
    QList<std::optional<OnboardingStep>> onboardingShown;
    int wrappedShown = 0;
};

} // namespace

class ReminderRoutingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A first launch without the permission: provisional permission is asked for, the setup
    // nudges are planned, and a tap on one opens onboarding where the user left it (or at the
    // permission step once onboarding was completed).
    void aFirstLaunchWithoutThePermission_data() {
        QTest::addColumn<bool>("onboardingCompleted");
        QTest::addColumn<std::optional<OnboardingStep>>("opensAt");
        QTest::addRow("onboarding not completed") << false << std::optional<OnboardingStep>();
        QTest::addRow("onboarding completed") << true << std::optional(OnboardingStep::permission);
    }
    void aFirstLaunchWithoutThePermission() {
        QFETCH(bool, onboardingCompleted);
        QFETCH(std::optional<OnboardingStep>, opensAt);
        RuntimeFixture f(false);
        f.runtime->preferences().setOnboardingCompleted(onboardingCompleted);
        f.runtime->start();
        RuntimeFixture::drain();
        QCOMPARE(f.center->authorizationRequests(),
                 QList<NotificationAuthorizationOptions>{NotificationAuthorizationOptions{.provisional = true}});
        QVERIFY(f.runtime->notificationRouter().presentsInForeground());
        QVERIFY(f.runtime->reminders().hasSetupNudges());
        const auto nudge = f.pendingOf(u"setup"_s);
        QVERIFY(nudge);

        QVERIFY(test::run(f.center->tap(*nudge)));
        RuntimeFixture::drain();
        QCOMPARE(f.onboardingShown, QList<std::optional<OnboardingStep>>{opensAt});
        const auto opened = f.named(u"reminder.opened"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().subsystem, u"reminders"_s);
        QCOMPARE(opened.first().metadata,
                 (DiagnosticFields{{u"route"_s, u"setup"_s}, {u"accessibilityTrusted"_s, u"false"_s}}));
    }

    // Granted meanwhile: the tap is logged and opens nothing; the next recomputation clears
    // the nudges.
    void aSetupTapAfterThePermissionWasGranted() {
        RuntimeFixture f(false);
        f.runtime->start();
        RuntimeFixture::drain();
        const auto nudge = f.pendingOf(u"setup"_s);
        QVERIFY(nudge);
        f.desktop->setTrusted(true);
        QVERIFY(test::run(f.center->tap(*nudge)));
        RuntimeFixture::drain();
        QVERIFY(f.onboardingShown.isEmpty());
        QCOMPARE(f.named(u"reminder.opened"_s).size(), 1);
        QCOMPARE(f.named(u"reminder.opened"_s).first().metadata.value(u"accessibilityTrusted"_s), u"true"_s);
        QVERIFY(f.runtime->reminders().hasSetupNudges());

        f.runtime->syncReminders();
        RuntimeFixture::drain();
        QVERIFY(!f.runtime->reminders().hasSetupNudges());
        QVERIFY(!f.pendingOf(u"setup"_s));
    }

    // What a notification carries opens one of the three routes or nothing; only a route's
    // exact name is one.
    void onlyTheThreeRoutesOpenAnything_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QString>("logged"); // empty: not logged
        QTest::addColumn<int>("wrapped");
        QTest::addColumn<int>("onboarding");
        QTest::addRow("the weekly recap") << QVariantMap{{u"route"_s, u"wrapped"_s}} << u"wrapped"_s << 1 << 0;
        QTest::addRow("home") << QVariantMap{{u"route"_s, u"home"_s}} << u"home"_s << 0 << 0;
        QTest::addRow("setup") << QVariantMap{{u"route"_s, u"setup"_s}} << u"setup"_s << 0 << 1;
        QTest::addRow("no route") << QVariantMap{{u"kind"_s, u"wrapped"_s}} << QString() << 0 << 0;
        QTest::addRow("another name") << QVariantMap{{u"route"_s, u"settings"_s}} << QString() << 0 << 0;
        QTest::addRow("capitals") << QVariantMap{{u"route"_s, u"Wrapped"_s}} << QString() << 0 << 0;
        QTest::addRow("trailing space") << QVariantMap{{u"route"_s, u"wrapped "_s}} << QString() << 0 << 0;
        QTest::addRow("a URL") << QVariantMap{{u"route"_s, u"dazeviza-app://settings"_s}} << QString() << 0 << 0;
        QTest::addRow("not text") << QVariantMap{{u"route"_s, 2}} << QString() << 0 << 0;
        QTest::addRow("a list") << QVariantMap{{u"route"_s, QStringList{u"wrapped"_s}}} << QString() << 0 << 0;
    }
    void onlyTheThreeRoutesOpenAnything() {
        QFETCH(QVariantMap, userInfo);
        QFETCH(QString, logged);
        QFETCH(int, wrapped);
        QFETCH(int, onboarding);
        RuntimeFixture f(false);
        f.runtime->preferences().setOnboardingCompleted(true);
        f.runtime->start();
        RuntimeFixture::drain();
        f.tapPayload(userInfo);
        QCOMPARE(f.wrappedShown, wrapped);
        QCOMPARE(f.onboardingShown.size(), onboarding);
        const auto opened = f.named(u"reminder.opened"_s);
        QCOMPARE(opened.size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty()) {
            QCOMPARE(opened.first().metadata.value(u"route"_s), logged);
        }
    }

    // Full permission is asked for once per launch, after the first fix, even while the
    // permission stays undetermined (every request fails here); the next launch may ask again.
    void theFullRequestOncePerLaunch() {
        for (int launch = 0; launch < 2; ++launch) {
            RuntimeFixture f(true);
            f.center->setAuthorizationFailure(UserNotificationError{
                UserNotificationError::Kind::platform, u"UNErrorDomain"_s, 9, {}, u"The request failed."_s});
            f.runtime->start();
            RuntimeFixture::drain();
            QCOMPARE(f.fullRequests(), 0);
            QVERIFY(!f.runtime->reminderRouting().askedForNotificationsThisLaunch());
            for (int fix = 0; fix < 3; ++fix) {
                f.runtime->askForNotificationsAfterFix();
                RuntimeFixture::drain();
            }
            QCOMPARE(f.fullRequests(), 1);
            QVERIFY(f.runtime->reminderRouting().askedForNotificationsThisLaunch());
        }
    }

    // The desktop answers the permission request (and the plans after it) only after the stop:
    // nothing more is asked for, planned or logged, so "lifecycle.stopped" stays the last event.
    void aStopWhileTheDesktopAnswersLogsNothingAfterIt() {
        using namespace std::chrono_literals;
        RuntimeFixture f(false);
        f.runtime->preferences().setOnboardingCompleted(true);
        // Every call of the center waits ten minutes of the clock.
        f.center->setBeforeEachCall([&clock = f.clock]() -> QCoro::Task<> { co_await clock.sleep(600s); });
        f.runtime->start();
        RuntimeFixture::drain();
        // The journal loads in the background; let it say so before the stop.
        QVERIFY(QTest::qWaitFor([&] { return !f.named(u"journal.loaded"_s).isEmpty(); }, 10000));

        auto stopping = f.runtime->stop();
        for (int step = 0; step < 600 && !stopping.isReady(); ++step) {
            f.clock.advance(100ms);
            RuntimeFixture::drain();
        }
        QVERIFY(stopping.isReady());
        for (int step = 0; step < 30; ++step) {
            f.clock.advance(60s);
            RuntimeFixture::drain();
        }
        f.runtime->diagnosticLog()->flush();
        QStringList names;
        {
            std::lock_guard guard(f.events->lock);
            for (const auto &event : f.events->list) {
                names.append(event.name);
            }
        }
        QVERIFY2(names.last() == u"lifecycle.stopped"_s, qPrintable(names.mid(names.indexOf(u"lifecycle.stopped"_s)).join(u' ')));
        QCOMPARE(f.center->authorizationRequests().size(), 1);
    }

    // "--ui-testing": no router, no requests, no reminders; a tap on an old notification goes
    // nowhere.
    void nothingUnderUITesting() {
        RuntimeFixture f(false, {u"dazeviza"_s, u"--ui-testing"_s});
        f.runtime->preferences().setOnboardingCompleted(true);
        f.runtime->start();
        f.runtime->syncReminders();
        f.runtime->askForNotificationsAfterFix();
        RuntimeFixture::drain();
        QVERIFY(f.center->authorizationRequests().isEmpty());
        QVERIFY(f.center->pending().isEmpty());
        QVERIFY(!f.runtime->reminders().hasSetupNudges());
        f.tapPayload({{u"route"_s, u"wrapped"_s}});
        QCOMPARE(f.wrappedShown, 0);
        QVERIFY(f.named(u"reminder.opened"_s).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(ReminderRoutingTest)
#include "tst_reminder_routing.moc"
