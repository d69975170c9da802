// The app shell under hostile and awkward conditions: clicks from another process with any
// coordinates, URLs of any shape, the status image's pixels, windows closed and presented again
// within one turn, the timed nap across a sleeping machine, the housekeeping loop across a clock
// set back, the permission's fallback at its edge, and start and stop in unusual orders.
#include "App/AppRuntime.h"
#include "App/AppWindows.h"
#include "App/HousekeepingLoop.h"
#include "App/MenuBarIcon.h"
#include "App/PlatformComposition.h"
#include "App/StatusItemController.h"
#include "App/WindowRegistry.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedAccessibilityPermission.h"
#include "Platform/Simulated/SimulatedApplicationActivation.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedStatusItem.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/app/OfflineRuntime.h"

#include <QDirIterator>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

struct RuntimeFixture {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<AppRuntime> runtime;

    explicit RuntimeFixture(bool trusted = true, bool showsWindows = false, bool signedIn = false) {
        platform.simulatedDesktop->setTrusted(trusted);
        if (signedIn) {
            SessionCredentialStore item(SessionCredentialStore::subscriberAccount(), platform.secretStore);
            QVERIFY(test::run(item.save(
                u"{\"account\":{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"appleLinked\":true}}"_s)));
        }
        AppRuntime::Options options = test::offlineRuntimeOptions(clock, platform, folder.path());
        options.showsWindows = showsWindows;
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        settle();
    }
    ~RuntimeFixture() {
        if (runtime) {
            QCoro::waitFor(runtime->stop());
        }
    }
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
    QList<DiagnosticEvent> all() {
        if (runtime) {
            runtime->diagnosticLog()->flush();
        }
        std::lock_guard guard(events->lock);
        return events->list;
    }
    QList<DiagnosticEvent> named(const QString &name) {
        QList<DiagnosticEvent> found;
        for (const auto &event : all()) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }
    QByteArray writtenLog() {
        runtime->diagnosticLog()->flush();
        QByteArray bytes;
        QDirIterator files(folder.filePath(u"logs"_s), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                bytes += file.readAll();
            }
        }
        return bytes;
    }
};

// A window as the registry sees it, with the odd behaviours a window manager may show.
class FakeHandle final : public WindowRegistry::Handle {
public:
    explicit FakeHandle(bool closesWhenShown) : m_closesWhenShown(closesWhenShown) {}
    void show() override {
        ++shows;
        if (m_closesWhenShown) {
            close();
        }
    }
    void close() override {
        if (onClose) {
            onClose();
        }
    }
    [[nodiscard]] QWindow *window() const override { return nullptr; }
    int shows = 0;

private:
    bool m_closesWhenShown;
};

// A display `width` × `height` at native (x, 0) with a panel of `panel` pixels along its top.
DisplayGeometry displayWithTopPanel(std::uint32_t number, double x, double width, double height, double panel) {
    DisplayGeometry display = SimulatedScreenGeometry::display(number, x, 0, width, height, 1080);
    // y up: the work area ends `panel` below the display's top edge.
    display.visibleFrame.setHeight(display.visibleFrame.height() - panel);
    return display;
}

QColor pixelAt(const QImage &image, int x, int y) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}

bool near(const QColor &color, QRgb rgb, int alpha) {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 4; };
    return close(color.alpha(), alpha) &&
           (alpha == 0 || (close(color.red(), qRed(rgb)) && close(color.green(), qGreen(rgb)) &&
                           close(color.blue(), qBlue(rgb))));
}

} // namespace

class ShellReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- the status item's clicks come from another process: any int32 at all
    void statusClicksLandInsideAWorkArea_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("display");
        QTest::addRow("the panel of the first display") << 1800 << 5 << 0;
        QTest::addRow("far beyond the lower right") << INT_MAX << INT_MAX << 1;
        QTest::addRow("far beyond the upper left") << INT_MIN << INT_MIN << 0;
        QTest::addRow("left of everything, low") << -4000 << 900 << 0;
        QTest::addRow("the second display's panel") << 2500 << 0 << 1;
        QTest::addRow("between nowhere and the second display") << 5000 << -200 << 1;
    }
    void statusClicksLandInsideAWorkArea() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, display);
        SimulatedStatusItem item;
        SimulatedScreenGeometry screens;
        screens.setDisplays({displayWithTopPanel(1, 0, 1920, 1080, 30), displayWithTopPanel(2, 1920, 1280, 1024, 24)});
        StatusItemController::Sources sources;
        sources.screens = &screens;
        StatusItemController controller(item, std::move(sources));
        const QList<QRect> workAreas{QRect(0, 30, 1920, 1050), QRect(1920, 24, 1280, 1000)};
        QSignalSpy activated(&controller, &StatusItemController::activated);
        QSignalSpy menu(&controller, &StatusItemController::contextMenuRequested);
        item.deliverActivate(x, y);
        item.deliverContextMenu(x, y);
        for (QSignalSpy *spy : {&activated, &menu}) {
            QCOMPARE(spy->size(), 1);
            const QPoint point = spy->first().at(0).toPoint();
            const QRect area = spy->first().at(1).toRect();
            QCOMPARE(area, workAreas.at(display));
            QVERIFY2(area.contains(point), qPrintable(u"%1,%2"_s.arg(point.x()).arg(point.y())));
        }
    }

    // ---- the status image
    // Every combination at 36 px (2 px a point): the disc or face in the middle, dimmed while
    // napping; the dot at the lower right on a white ring, never dimmed; nothing at the upper right.
    void iconPixelsForEveryCombination_data() {
        QTest::addColumn<bool>("napping");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<bool>("serious");
        QTest::addColumn<bool>("face");
        for (int bits = 0; bits < 16; ++bits) {
            const bool napping = bits & 1, attention = bits & 2, serious = bits & 4, face = bits & 8;
            QTest::addRow("%s%s%s%s", napping ? "napping " : "awake ", attention ? "dot " : "no-dot ",
                          serious ? "serious " : "playful ", face ? "face" : "no-face")
                << napping << attention << serious << face;
        }
    }
    void iconPixelsForEveryCombination() {
        QFETCH(bool, napping);
        QFETCH(bool, attention);
        QFETCH(bool, serious);
        QFETCH(bool, face);
        QImage green(48, 48, QImage::Format_ARGB32_Premultiplied);
        green.fill(QColor(0, 255, 0));
        const std::optional<QImage> artwork = face ? std::optional<QImage>(green) : std::nullopt;
        const QImage image = MenuBarIcon::make(napping, attention, serious, artwork, 36);
        QCOMPARE(image.size(), QSize(36, 36));
        const int dimmed = napping ? 115 : 255;

        const QColor middle = pixelAt(image, 18, 18);
        if (serious) {
            QVERIFY(near(middle, 0x6B4EFF, dimmed));
        } else if (face) {
            QVERIFY(near(middle, 0x00FF00, dimmed));
        } else {
            QCOMPARE(middle.alpha(), 0);
        }
        // Point (14.5, 14.5) from the top left: the dot's centre in the lower right.
        const QColor dot = pixelAt(image, 29, 29);
        // Point (10.75, 14.75): on the white ring, left of the dot.
        const QColor ring = pixelAt(image, 21, 29);
        // Point (14.5, 3.5): the upper right, where a y-down reading would put the dot.
        const QColor upperRight = pixelAt(image, 29, 7);
        if (attention) {
            QVERIFY2(near(dot, 0xFF4F6E, 255), qPrintable(dot.name(QColor::HexArgb)));
            QVERIFY2(near(ring, 0xFFFFFF, 255), qPrintable(ring.name(QColor::HexArgb)));
        } else if (face && !serious) {
            QVERIFY(near(dot, 0x00FF00, dimmed));
        } else {
            QCOMPARE(dot.alpha(), 0);
        }
        QVERIFY(!near(upperRight, 0xFF4F6E, 255));

        // On the wire: ARGB, network byte order.
        const StatusItemPixmap wire = MenuBarIcon::pixmap(image);
        QCOMPARE(wire.argb.size(), 36 * 36 * 4);
        if (attention) {
            const qsizetype at = (29 * 36 + 29) * 4;
            QCOMPARE(quint8(wire.argb.at(at)), quint8(0xFF));
            QVERIFY(std::abs(int(quint8(wire.argb.at(at + 1))) - 0xFF) <= 4);
            QVERIFY(std::abs(int(quint8(wire.argb.at(at + 2))) - 0x4F) <= 4);
            QVERIFY(std::abs(int(quint8(wire.argb.at(at + 3))) - 0x6E) <= 4);
        }
    }

    // ---- the window registry
    void registryKeepsOneWindowAndFollowsThePolicy() {
        ManualClock clock;
        test::LogRecorder log(clock);
        SimulatedApplicationActivation activation;
        int made = 0;
        WindowRegistry windows({clock, log.log, activation, [&](WindowRegistry::Window) {
                                    ++made;
                                    return std::make_unique<FakeHandle>(false);
                                }, {}, {}});
        windows.present(WindowRegistry::Window::settings);
        clock.advance(std::chrono::milliseconds(1500));
        windows.present(WindowRegistry::Window::settings);
        windows.present(WindowRegistry::Window::wrapped);
        QCOMPARE(made, 2);
        QCOMPARE(windows.openWindowCount(), 2);
        windows.close(WindowRegistry::Window::settings);
        QCOMPARE(activation.activationPolicy(), ApplicationActivation::Policy::regular);
        windows.close(WindowRegistry::Window::settings);
        windows.close(WindowRegistry::Window::wrapped);
        QCOMPARE(activation.activationPolicy(), ApplicationActivation::Policy::accessory);
        const auto closed = log.named(u"window.closed"_s);
        QCOMPARE(closed.size(), 2);
        QCOMPARE(closed.at(0).metadata.value(u"durationMs"_s), u"1500"_s);
        QCOMPARE(closed.at(0).metadata.value(u"remainingWindowCount"_s), u"1"_s);
        const auto opened = log.named(u"window.opened"_s);
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.at(1).metadata.value(u"reused"_s), u"true"_s);
        QTest::qWait(0);
    }

    // A window manager that closes the window as it is shown: the registry forgets it at once and
    // the application is an accessory again, and the handle it was still using stays valid.
    void aWindowClosedWhileItIsPresented() {
        ManualClock clock;
        test::LogRecorder log(clock);
        SimulatedApplicationActivation activation;
        WindowRegistry windows({clock, log.log, activation,
                                [](WindowRegistry::Window) { return std::make_unique<FakeHandle>(true); }, {}, {}});
        windows.present(WindowRegistry::Window::wrapped);
        QVERIFY(!windows.isOpen(WindowRegistry::Window::wrapped));
        QCOMPARE(activation.activationPolicy(), ApplicationActivation::Policy::accessory);
        windows.present(WindowRegistry::Window::wrapped);
        QCOMPARE(log.named(u"window.closed"_s).size(), 2);
        QTest::qWait(0);
    }

    // The registry goes while its windows are open (the process ending): nothing is logged as a
    // user's close, and a late close of a handle reaches nothing.
    void registryDestroyedWithWindowsOpen() {
        ManualClock clock;
        test::LogRecorder log(clock);
        SimulatedApplicationActivation activation;
        auto windows = std::make_unique<WindowRegistry>(WindowRegistry::Dependencies{
            clock, log.log, activation, [](WindowRegistry::Window) { return std::make_unique<FakeHandle>(false); }, {}, {}});
        windows->present(WindowRegistry::Window::settings);
        windows->present(WindowRegistry::Window::onboarding);
        windows->close(WindowRegistry::Window::onboarding);
        windows.reset();
        QTest::qWait(0);
        QCOMPARE(log.named(u"window.closed"_s).size(), 1);
    }

    // The onboarding window closed and presented again before the next turn (a relaunch queued
    // behind the close): the registry still hears the new window's close.
    void onboardingClosedAndPresentedAgainWithinOneTurn() {
        RuntimeFixture f(true, true);
        QQmlEngine engine;
        WindowRegistry windows({f.clock, f.runtime->diagnosticLog(), *f.platform.applicationActivation,
                                [&](WindowRegistry::Window window) { return makeAppWindow(window, *f.runtime, engine); },
                                {}, {}});
        f.runtime->onboardingWindow().onClosed = [] {};
        windows.present(WindowRegistry::Window::onboarding);
        QVERIFY(f.runtime->onboardingWindow().isOpen());
        windows.close(WindowRegistry::Window::onboarding);
        windows.present(WindowRegistry::Window::onboarding);
        RuntimeFixture::settle();
        QVERIFY(windows.isOpen(WindowRegistry::Window::onboarding));
        windows.close(WindowRegistry::Window::onboarding);
        RuntimeFixture::settle();
        QVERIFY(!f.runtime->onboardingWindow().isOpen());
        QVERIFY(!windows.isOpen(WindowRegistry::Window::onboarding));
        QCOMPARE(f.platform.applicationActivation->activationPolicy(), ApplicationActivation::Policy::accessory);
        QCOMPARE(f.named(u"window.closed"_s).size(), 2);
    }

    // Onboarding completed by a signed-in, trusted user: "completed" names the account's state.
    void completedOnboardingLogsTheAccessState() {
        RuntimeFixture f(true, false, true);
        QVERIFY(f.runtime->subscription().isSignedIn());
        f.runtime->completeOnboarding();
        const auto completed = f.named(u"completed"_s);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().subsystem, u"onboarding"_s);
        QCOMPARE(completed.first().metadata.value(u"accessState"_s), u"available"_s);
        QCOMPARE(completed.first().metadata.value(u"accessibilityTrusted"_s), u"true"_s);
    }

    // ---- the timed nap's end
    void napEndsOnScreenAtItsEnd() {
        RuntimeFixture f;
        AppStore &store = f.runtime->store();
        store.pause(std::chrono::hours(1));
        QSignalSpy changed(&store, &AppStore::isPausedChanged);
        f.clock.advance(std::chrono::hours(1) - std::chrono::milliseconds(1));
        QCOMPARE(changed.size(), 0);
        QVERIFY(store.isPaused());
        f.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!store.isPaused());
        f.clock.advance(std::chrono::hours(2));
        QCOMPARE(changed.size(), 1);
    }

    // The wall clock set back a day: the nap's end is a wall date, so it lies a day further; the
    // signal comes when that date passes, not an hour after the pause began.
    void napEndAfterTheWallClockIsSetBack() {
        RuntimeFixture f;
        AppStore &store = f.runtime->store();
        store.pause(std::chrono::hours(1));
        QSignalSpy changed(&store, &AppStore::isPausedChanged);
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(24));
        f.clock.advance(std::chrono::hours(1));
        QVERIFY(store.isPaused());
        QCOMPARE(changed.size(), 0);
        f.clock.advance(std::chrono::hours(24));
        QVERIFY(!store.isPaused());
        QCOMPARE(changed.size(), 1);
    }

    // The machine sleeps through the end of the nap (the lid closed for two hours): the monotonic
    // time of the wait stood still, yet the nap is over; the screen follows within a minute of
    // waking, not an hour later.
    void napEndAfterTheMachineSleptThroughIt() {
        RuntimeFixture f;
        AppStore &store = f.runtime->store();
        store.pause(std::chrono::hours(1));
        QSignalSpy changed(&store, &AppStore::isPausedChanged);
        f.clock.advance(std::chrono::minutes(10));
        f.clock.suspend(std::chrono::hours(2));
        QVERIFY(!store.isPaused());
        f.clock.advance(std::chrono::minutes(1));
        QCOMPARE(changed.size(), 1);
        f.clock.advance(std::chrono::hours(1));
        QCOMPARE(changed.size(), 1);
    }

    // ---- the housekeeping loop across a clock set back a day
    void housekeepingRefreshesAfterTheClockIsSetBack() {
        ManualClock clock;
        int refreshes = 0;
        HousekeepingLoop loop({.clock = clock,
                               .isScreenLocked = [] { return false; },
                               .refreshAccount = [&]() -> QCoro::Task<> {
                                   ++refreshes;
                                   co_return;
                               },
                               .finishPass = {}});
        loop.start();
        QCOMPARE(refreshes, 1);
        clock.setWallTime(clock.wallTime() - std::chrono::hours(24));
        for (int minute = 1; minute < 15; ++minute) {
            clock.advance(HousekeepingLoop::period);
        }
        QCOMPARE(refreshes, 1);
        clock.advance(HousekeepingLoop::period);
        QCOMPARE(refreshes, 2);
        loop.cancel();
        QVERIFY(!loop.isRunning());
    }

    // ---- the permission's fallback at its edge
    void fallbackLooksAgainAtExactlyOnePointTwoSeconds() {
        RuntimeFixture f(false);
        static_cast<SimulatedAccessibilityPermission &>(*f.platform.accessibilityPermission).grantsOnRequest = false;
        f.runtime->requestAccessibility(u"onboarding"_s, true);
        f.clock.advance(std::chrono::microseconds(1199999));
        QCOMPARE(f.named(u"accessibility.settings_opened_without_prompt"_s).size(), 0);
        f.clock.advance(std::chrono::microseconds(1));
        const auto opened = f.named(u"accessibility.settings_opened_without_prompt"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().metadata.value(u"opened"_s), u"false"_s);
        QCOMPARE(opened.first().metadata.value(u"source"_s), u"onboarding"_s);
        f.clock.advance(std::chrono::seconds(5));
        QCOMPARE(f.named(u"accessibility.settings_opened_without_prompt"_s).size(), 1);
    }

    void fallbackWithTheSettingsInFrontOrTheRuntimeGone_data() {
        QTest::addColumn<bool>("settingsInFront");
        QTest::addRow("the desktop's settings in front") << true;
        QTest::addRow("the runtime gone") << false;
    }
    void fallbackWithTheSettingsInFrontOrTheRuntimeGone() {
        QFETCH(bool, settingsInFront);
        RuntimeFixture f(false);
        static_cast<SimulatedAccessibilityPermission &>(*f.platform.accessibilityPermission).grantsOnRequest = false;
        f.runtime->requestAccessibility(u"menu_bar"_s, true);
        f.clock.advance(std::chrono::milliseconds(600));
        if (settingsInFront) {
            RunningApplication settings;
            settings.processIdentifier = 4242;
            settings.bundleIdentifier = u"org.gnome.Settings"_s;
            static_cast<SimulatedWorkspace &>(*f.platform.workspace).setFrontmostApplication(settings);
            f.clock.advance(std::chrono::milliseconds(600));
            QCOMPARE(f.named(u"accessibility.settings_opened_without_prompt"_s).size(), 0);
        } else {
            QCoro::waitFor(f.runtime->stop());
            f.runtime.reset();
            f.clock.advance(std::chrono::milliseconds(600));
            QCOMPARE(f.named(u"accessibility.settings_opened_without_prompt"_s).size(), 0);
        }
    }

    // ---- URLs from another process
    void urlsOfAnyShape_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("handled");
        QTest::addColumn<int>("settingsOpened");
        QTest::addRow("settings with a query value")
            << QList<QUrl>{QUrl(u"dazeviza-app://settings?token=SECRET-VALUE"_s)} << QStringList{u"true"_s} << 1;
        QTest::addRow("the scheme and host in capitals")
            << QList<QUrl>{QUrl(u"DAZEVIZA-APP://SETTINGS"_s)} << QStringList{u"true"_s} << 1;
        QTest::addRow("another scheme, host settings")
            << QList<QUrl>{QUrl(u"https://settings/?a=SECRET-VALUE"_s)} << QStringList{u"false"_s} << 0;
        QTest::addRow("a sign-in callback nobody waits for")
            << QList<QUrl>{QUrl(u"dazeviza-app://sign-in?code=SECRET-VALUE&state=SECRET-VALUE"_s)}
            << QStringList{u"false"_s} << 0;
        QTest::addRow("no URL at all, then settings")
            << QList<QUrl>{QUrl(), QUrl(u"dazeviza-app:settings"_s), QUrl(u"dazeviza-app://settings/x"_s)}
            << QStringList{u"false"_s, u"false"_s, u"true"_s} << 1;
    }
    void urlsOfAnyShape() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, handled);
        QFETCH(int, settingsOpened);
        RuntimeFixture f;
        int opened = 0;
        f.runtime->openSettingsWindow = [&] { ++opened; };
        f.runtime->openURLs(urls);
        QCOMPARE(opened, settingsOpened);
        const auto lines = f.named(u"url.open"_s);
        QCOMPARE(lines.size(), urls.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines.at(i).metadata.value(u"handled"_s), handled.at(i));
            QCOMPARE(lines.at(i).metadata.value(u"urlCount"_s), QString::number(urls.size()));
            QVERIFY(!lines.at(i).metadata.value(u"scheme"_s).isEmpty());
        }
        QVERIFY(!f.writtenLog().contains("SECRET-VALUE"));
    }

    // ---- start and stop
    // A termination that arrives before the launch's start: the start that follows starts nothing,
    // and "lifecycle.stopped" stays the last lifecycle event.
    void startAfterStopStartsNothing() {
        RuntimeFixture f;
        QCoro::waitFor(f.runtime->stop());
        f.runtime->start();
        RuntimeFixture::settle();
        f.clock.advance(std::chrono::minutes(2));
        QCOMPARE(f.named(u"lifecycle.started"_s).size(), 0);
        QCOMPARE(f.named(u"runtime.health"_s).size(), 0);
        QVERIFY(f.runtime->housekeeping() == nullptr || !f.runtime->housekeeping()->isRunning());
        QCOMPARE(f.runtime->systemObserverCount(), std::size_t(0));
        QCOMPARE(f.named(u"lifecycle.stopped"_s).size(), 1);
    }

    // Two stops while the first waits for a write: the second returns at once; the first ends
    // when the write does, with "lifecycle.stopped" once.
    void aSecondStopWhileTheFirstWaits() {
        RuntimeFixture f;
        f.runtime->start();
        RuntimeFixture::settle();
        // The journal's load on its own thread has ended: this case is about the two stops.
        QVERIFY(QTest::qWaitFor([&] { return !f.named(u"journal.loaded"_s).isEmpty(); }, 10000));
        f.runtime->store().setApplicationInProgress(true);
        QCoro::Task<> first = f.runtime->stop();
        RuntimeFixture::settle();
        QVERIFY(!first.isReady());
        QCoro::Task<> second = f.runtime->stop();
        QVERIFY(second.isReady());
        f.clock.advance(std::chrono::milliseconds(50));
        f.runtime->store().setApplicationInProgress(false);
        f.clock.advance(std::chrono::milliseconds(50));
        QCoro::waitFor(std::move(first));
        QCOMPARE(f.named(u"lifecycle.stopped"_s).size(), 1);
        QCOMPARE(f.all().last().name, u"lifecycle.stopped"_s);
    }

    // The runtime goes while its stop still waits for a write: the stop ends without touching it.
    void runtimeDestroyedWhileItsStopWaits() {
        RuntimeFixture f;
        f.runtime->start();
        RuntimeFixture::settle();
        f.runtime->store().setApplicationInProgress(true);
        QCoro::Task<> stopping = f.runtime->stop();
        RuntimeFixture::settle();
        QVERIFY(!stopping.isReady());
        f.runtime.reset();
        f.clock.advance(std::chrono::seconds(20));
        RuntimeFixture::settle();
        QVERIFY(stopping.isReady());
    }
};

DZ_TEST_GUI_MAIN(ShellReviewTest)
#include "tst_shell_review.moc"
