// test-needs: desktop
// The composition root's reminders on the real notification server: after a fix, the weekly
// recap is planned through the freedesktop notification center, dunst (on a bus of the test's
// own, on the headless desktop's display) shows it when it is due, and its default action
// (`dunstctl action`) opens the recap window.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "support/GuiTestMain.h"
#include "support/desktop/PrivateBusDunst.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace dz;
using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

// Set by main before the test runs and not owned here; the objects live in main until qExec has
// returned.
test::PrivateBus *sharedBus = nullptr;
test::Dunst *sharedDunst = nullptr;

} // namespace

class ReminderRecapDunstTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the notification center is real: the rest of the platform is simulated, and the manual
    // clock drives both the runtime and the center, so one advance brings the planned recap due.
    void theRecapsDefaultActionOpensTheRecapWindow() {
        QVERIFY(sharedDunst->control({u"close-all"_s}));
        ManualClock clock;
        QTemporaryDir folder;
        PlatformServices platform = makeSimulatedPlatform(clock);
        FreedesktopNotificationCenter::Options centerOptions;
        centerOptions.storePath = folder.filePath(u"notifications.json"_s);
        auto center = std::make_shared<FreedesktopNotificationCenter>(sharedBus->bus(), clock, nullptr, centerOptions);
        // Replaces the simulated center before the platform is moved into the options. The test
        // keeps its own shared pointer, to read pending requests and watch signals while the
        // runtime uses the same center.
        platform.userNotifications = center;
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        // A loopback address, so service requests made by the runtime stay on this machine.
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        auto runtime = std::make_unique<AppRuntime>(std::move(options));
        int recapOpened = 0;
        // Installed before start, so an opening of the window during startup would be counted as
        // well.
        runtime->openWrappedWindow = [&recapOpened] { ++recapOpened; };
        runtime->start();

        // A fix this week: the journal records it and the recap is planned.
        Correction correction;
        // Offsets are UTF-16 units in the text before the fix: 0 to 4 covers the four letters of
        // Helo. The id 0:4 repeats the same range, while the text passed to fixesApplied already
        // contains Hello.
        correction.rangeUTF16 = CorrectionRange{0, 4};
        correction.original = u"Helo"_s;
        correction.replacement = u"Hello"_s;
        correction.category = CorrectionCategory::spelling;
        correction.id = u"0:4"_s;
        runtime->coordinator().fixesApplied({correction}, u"Hello wrld."_s);
        std::optional<PendingNotificationRequest> recap;
        // Planning finishes through the event loop, so the list is polled. The recap is recognised
        // by its route and not by its identifier, which the test reads from the request found.
        QVERIFY(test::settleUntil([&] {
            for (const auto &pending : test::run(center->pendingRequests())) {
                if (pending.request.userInfo.value(u"route"_s) == u"wrapped"_s) {
                    recap = pending;
                }
            }
            return recap.has_value();
        }));

        QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::requestShown);
        // The advance is taken from the planned due date, so the test holds whatever day and hour
        // the planner picks; the added second puts the clock past it.
        clock.advance(duration_cast<Duration>(recap->dueDate - clock.wallTime()) + seconds(1));
        QVERIFY(test::settleUntil([&] { return shown.size() == 1; }));
        QCOMPARE(shown[0][0].toString(), recap->request.identifier);
        // Showing the notification must not open the window by itself; only the action below may
        // raise the count to 1.
        QCOMPARE(recapOpened, 0);

        QVERIFY(sharedDunst->control({u"action"_s, u"0"_s}));
        QVERIFY(test::settleUntil([&] { return recapOpened == 1; }));
        runtime->diagnosticLog()->flush();
        // The runtime holds a callback that refers to recapOpened, which is declared after it and
        // would be destroyed before it, so the runtime is ended here while the counter still
        // exists.
        runtime.reset();
        QVERIFY(sharedDunst->control({u"close-all"_s}));
    }
};

int main(int argc, char **argv) {
    test::TestEnvironment environment;
    const bool desktop = test::useTestDesktop();
    // A GUI application, since the runtime under test includes windows; the desktop is chosen
    // before it connects to a display.
    QGuiApplication app(argc, argv);
    test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    if (QStandardPaths::findExecutable(u"dunst"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
        qWarning("dunst and dbus-daemon are needed (scripts/packages.txt)");
        return 1;
    }
    test::PrivateBus bus(u"dz-recap-notifications"_s);
    if (!bus.start()) {
        qWarning("the test's own bus did not start");
        return 1;
    }
    // Needs the running bus, and being declared after it, is destroyed before it.
    test::Dunst dunst(bus);
    if (!dunst.start()) {
        qWarning("dunst did not start");
        return 1;
    }
    sharedBus = &bus;
    sharedDunst = &dunst;
    ReminderRecapDunstTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reminder_recap_dunst.moc"
