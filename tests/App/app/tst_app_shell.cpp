// The shell around the runtime: the status item's click opens the menu bar window at the click
// inside the work area, the window goes away when it loses the focus, and the item's image
// follows the account.
#include "App/AppRuntime.h"
#include "support/TestFolders.h"
#include "App/AppShell.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedApplicationActivation.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedStatusItem.h"
#include "support/GuiTestMain.h"
#include "support/app/OfflineRuntime.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Holds a complete shell over the simulated platform, so a test can deliver clicks through item()
// and read what was logged through named(). Members are declared in order of dependence: the
// platform uses the clock, the engine uses the environment, the shell uses the runtime, the quit
// and the engine. C++ destroys them in reverse, so a new member belongs after whatever it refers
// to.
struct Fixture {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::unique_ptr<ZuvEnvironment> zuv;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<OrderlyQuit> quit;
    std::unique_ptr<AppShell> shell;
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    // Shared with the runtime's event tee. This member is declared last and so is destroyed before
    // the runtime; the tee's own copy of the pointer keeps the list and its lock alive for events
    // logged after that.
    std::shared_ptr<Events> events = std::make_shared<Events>();

    // Flushes the log first, so that events already written have reached the tee, and takes the
    // lock only afterwards: the tee needs the same non-recursive mutex, and holding it across the
    // flush could block the delivery being waited for. Matches come back as copies in the order
    // recorded, and an unknown name gives an empty list.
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

    // Builds from the bottom up: the displays are set before the runtime and the shell exist, and
    // the QML engine is prepared before either gets it. The display's last rectangle covers y 0 to
    // 1050, while the tests expect windows in (0, 30, 1920, 1050); 1080 - 1050 = 30, so the two
    // count y from opposite edges.
    Fixture() {
        // One 1920 × 1080 display with a 30 px panel at the top.
        static_cast<SimulatedScreenGeometry &>(*platform.screenGeometry)
            .setDisplays({{1, QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)}});
        zuv = std::make_unique<ZuvEnvironment>(platform.appearance.get(), clock);
        engine = std::make_unique<QQmlEngine>();
        setUpZuvEngine(*engine, zuv.get());
        setUpCommonEngine(*engine, platform.applicationIcons);
        AppRuntime::Options options = test::offlineRuntimeOptions(clock, platform, folder.path());
        options.qmlEngine = engine.get();
        options.showsWindows = true;
        // Captures the shared pointer by value rather than the fixture, so the tee does not depend
        // on the fixture's members. The lock is needed because the list is read from the test
        // while the log may be delivering.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        quit = std::make_unique<OrderlyQuit>(*runtime, [] {});
        shell = std::make_unique<AppShell>(*runtime, *quit, *engine);
    }
    // The shell goes first because it was given references to the runtime, the quit and the
    // engine. The runtime is then stopped and waited for while the platform, the folder and the
    // clock still exist, since member destruction starts after this body.
    ~Fixture() {
        shell.reset();
        if (runtime) {
            QCoro::waitFor(runtime->stop());
        }
    }
    // The cast is unchecked. It holds because the fixture's platform comes from
    // makeSimulatedPlatform.
    SimulatedStatusItem &item() const { return static_cast<SimulatedStatusItem &>(*platform.statusItem); }
};

} // namespace

// Every test that needs a shell builds its own Fixture, so windows, log and preferences do not
// carry over from one test or data row to the next.
class AppShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows are worked out for a window of 340 × 600. It is centred on the click, 1000 - 340 /
    // 2 = 830, then kept inside the area: at 1915 the centred left edge would be 1745, but the
    // last one that fits is 1920 - 340 = 1580; at 3 it would be -167 and becomes 0.
    void menuWindowOrigin_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QPoint>("expected");
        const QRect area(0, 30, 1920, 1050);
        Q_UNUSED(area);
        QTest::addRow("below a panel click") << QPoint(1000, 30) << QPoint(830, 30);
        QTest::addRow("pushed in from the right edge") << QPoint(1915, 30) << QPoint(1580, 30);
        QTest::addRow("pushed in from the left edge") << QPoint(3, 30) << QPoint(0, 30);
        // Below the click the window would end at 1079 + 600 = 1679, past the area's end at 1080,
        // so it stands above: 1079 - 600 = 479. Merely pushing it up into the area would give 480,
        // so this row tells the two apart.
        QTest::addRow("above a click on a bottom panel") << QPoint(1000, 1079) << QPoint(830, 479);
    }
    void menuWindowOrigin() {
        QFETCH(QPoint, point);
        QFETCH(QPoint, expected);
        QCOMPARE(MenuBarWindow::origin(point, QSize(340, 600), QRect(0, 30, 1920, 1050)), expected);
        // With an empty work area there is nothing to fit into: the point comes back as it is,
        // neither centred nor clamped.
        QCOMPARE(MenuBarWindow::origin(point, QSize(340, 600), QRect()), point);
    }

    void theItemShowsAndItsClickOpensTheMenu() {
        Fixture f;
        QVERIFY(f.item().shown);
        QCOMPARE(f.item().title, u"DazEviza"_s);
        QCOMPARE(f.item().icons.size(), 1);
        QVERIFY(!f.shell->menuBarWindow().isVisible());
        // Another process's coordinates: far off the screen, pulled into the work area.
        f.item().deliverActivate(5000, -40);
        QVERIFY(f.shell->menuBarWindow().isVisible());
        const QRect frame = f.shell->menuBarWindow().window()->geometry();
        QVERIFY2(QRect(0, 30, 1920, 1050).contains(frame), qPrintable(QDebug::toString(frame)));
        QCOMPARE(frame.width(), MenuBarWindow::width);
        QCOMPARE(frame.top(), 30);
        // QRect::right() is left + width - 1, so 1919 means that the window ends flush with a 1920
        // px wide area.
        QCOMPARE(frame.right(), 1919);
        QVERIFY(frame.height() > 100);
        // A window that has not been exposed may have nothing rendered to grab. The waiting form
        // runs the event loop until the exposure arrives.
        QTRY_VERIFY(f.shell->menuBarWindow().window()->isExposed());
        const QImage picture = f.shell->menuBarWindow().window()->grabWindow();
        const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
        // QImage::save does not create folders, so the path has to exist before the picture is
        // written.
        QDir().mkpath(folder);
        QVERIFY(picture.save(QDir(folder).filePath(u"menu-bar-window.png"_s)));

        f.shell->menuBarWindow().hide();
        QVERIFY(!f.shell->menuBarWindow().isVisible());
        f.item().deliverActivate(100, 100); // opens again, the same view
        QVERIFY(f.shell->menuBarWindow().isVisible());
    }

    // The runtime's windows go through the registry: Settings and the recap as real windows
    // (pictures for review), onboarding through the runtime's host, each logged once per opening.
    void theRuntimesWindowsAreRegistered() {
        Fixture f;
        auto &windows = f.shell->windows();
        const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
        QDir().mkpath(folder);
        const auto activation = static_cast<SimulatedApplicationActivation *>(f.platform.applicationActivation.get());
        // A failed check inside the loop returns from the whole test, so the second window is not
        // tried once the first has failed. The sizes are compared exactly and have to change
        // together with the windows' own.
        for (const auto &[window, size] : {std::pair{WindowRegistry::Window::settings, QSize(560, 700)},
                                           std::pair{WindowRegistry::Window::wrapped, QSize(520, 720)}}) {
            windows.present(window);
            QVERIFY(windows.isOpen(window));
            QWindow *shown = windows.handle(window)->window();
            QVERIFY(shown && shown->isVisible());
            QCOMPARE(shown->size(), size);
            QTRY_VERIFY(shown->isExposed());
            const QImage picture = static_cast<QQuickWindow *>(shown)->grabWindow();
            QVERIFY(picture.save(QDir(folder).filePath(u"window-"_s + WindowRegistry::name(window) + u".png"_s)));
        }
        // Both windows are still open here. Opening them has made the application a regular one,
        // and after both are closed it must be an accessory again.
        QCOMPARE(activation->activationPolicy(), ApplicationActivation::Policy::regular);
        windows.close(WindowRegistry::Window::settings);
        windows.close(WindowRegistry::Window::wrapped);
        QCOMPARE(activation->activationPolicy(), ApplicationActivation::Policy::accessory);

        // The runtime's own request for Settings and the menu's onboarding.
        f.runtime->openSettingsWindow();
        QVERIFY(windows.isOpen(WindowRegistry::Window::settings));
        f.runtime->showOnboarding(std::nullopt);
        QVERIFY(windows.isOpen(WindowRegistry::Window::onboarding));
        QVERIFY(f.runtime->onboardingWindow().isOpen());
        // Closed through the runtime's own host, not through the registry, to show that the
        // registry learns of closes it did not start itself.
        f.runtime->onboardingWindow().close();
        QVERIFY(!windows.isOpen(WindowRegistry::Window::onboarding));
        // Lets work that the close has queued run before the log is read.
        QCoreApplication::processEvents();
        const auto opened = f.named(u"window.opened"_s);
        QStringList names;
        for (const auto &event : opened) {
            QVERIFY(event.metadata.contains(u"reused"_s)); // only the registry's lines
            names.append(event.metadata.value(u"window"_s));
        }
        // Settings stands twice because it was closed in between and opened again by the runtime.
        // The list is in order of opening.
        QCOMPARE(names, (QStringList{u"settings"_s, u"wrapped"_s, u"settings"_s, u"onboarding"_s}));
        const auto closed = f.named(u"window.closed"_s);
        // Settings, the recap and onboarding were closed once each. The second Settings window is
        // still open, which is why the last close reports one window remaining.
        QCOMPARE(closed.size(), 3);
        QCOMPARE(closed.last().metadata.value(u"window"_s), u"onboarding"_s);
        QCOMPARE(closed.last().metadata.value(u"remainingWindowCount"_s), u"1"_s);
    }

    // The recap window is the recap over the runtime's journal: it follows a fix made while it is
    // open, and a close drops its view and model, so the next opening builds and logs anew.
    void theRecapWindowShowsTheJournalsWeeks() {
        Fixture f;
        const auto fix = [](const QString &original, const QString &replacement) {
            Correction correction;
            correction.original = original;
            correction.replacement = replacement;
            correction.category = CorrectionCategory::spelling;
            return correction;
        };
        // Recorded before the window opens, so the first count comes from what the journal already
        // holds. The manual clock's time puts the correction into the current week's card.
        f.runtime->journal().record({fix(u"teh"_s, u"the"_s)}, u"teh cat"_s, f.clock.wallTime());
        auto &windows = f.shell->windows();
        windows.present(WindowRegistry::Window::wrapped);
        // QPointer turns null when its object is deleted. That is how the end of this test sees
        // that the close destroyed the window and the view instead of hiding them.
        QPointer<QQuickWindow> window = static_cast<QQuickWindow *>(windows.handle(WindowRegistry::Window::wrapped)->window());
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->title(), u"Zeziz Wrapped"_s);
        QPointer<QQuickItem> view = window->contentItem()->findChild<QQuickItem *>(u"wrapped"_s);
        QVERIFY(view);
        QVERIFY(!window->contentItem()->findChild<QQuickItem *>(u"standIn.title"_s));
        // Captures the view by reference, so after the reopening the same helper reads the new
        // view. The card itself must exist; if the named item inside it is missing, the result is
        // "(none)" and the comparison fails with a readable text.
        const auto text = [&](const QString &card, const QString &name) {
            auto *item = view->findChild<QQuickItem *>(card)->findChild<QQuickItem *>(name);
            return item ? item->property("text").toString() : u"(none)"_s;
        };
        QCOMPARE(text(u"wrapped.current"_s, u"wrapped.count"_s), u"1"_s);
        QCOMPARE(text(u"wrapped.current"_s, u"wrapped.eaten"_s), u"typo eaten"_s);
        QCOMPARE(text(u"wrapped.previous"_s, u"wrapped.count"_s), u"0"_s);
        QCOMPARE(text(u"wrapped.previous"_s, u"wrapped.empty"_s), u"Nothing yet. Zeziz’s hungry!"_s);
        QTRY_COMPARE(f.named(u"wrapped.viewed"_s).size(), 1);
        const DiagnosticFields viewed = f.named(u"wrapped.viewed"_s).first().metadata;
        QCOMPARE(viewed.value(u"currentTotal"_s), u"1"_s);
        QCOMPARE(viewed.value(u"journalEntryCount"_s), u"1"_s);

        // The texts are compared straight after this call with no event loop in between, so the
        // open view has to follow the journal synchronously. The second entry also moves the
        // wording from singular to plural.
        f.runtime->journal().record({fix(u"wich"_s, u"which"_s)}, u"wich one"_s, f.clock.wallTime());
        QCOMPARE(text(u"wrapped.current"_s, u"wrapped.count"_s), u"2"_s);
        QCOMPARE(text(u"wrapped.current"_s, u"wrapped.eaten"_s), u"typos eaten"_s);
        QTRY_VERIFY(window->isExposed());
        const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
        QDir().mkpath(folder);
        QVERIFY(window->grabWindow().save(QDir(folder).filePath(u"window-wrapped-week.png"_s)));
        // Following a new entry is not another viewing: the count stays at one until the window is
        // opened anew.
        QCOMPARE(f.named(u"wrapped.viewed"_s).size(), 1);

        windows.close(WindowRegistry::Window::wrapped);
        // Waited for, as the deletion may be left to the event loop. The view must be gone by the
        // time the window is.
        QTRY_VERIFY(!window);
        QVERIFY(!view);
        windows.present(WindowRegistry::Window::wrapped);
        window = static_cast<QQuickWindow *>(windows.handle(WindowRegistry::Window::wrapped)->window());
        view = window->contentItem()->findChild<QQuickItem *>(u"wrapped"_s);
        QVERIFY(view);
        QCOMPARE(text(u"wrapped.current"_s, u"wrapped.count"_s), u"2"_s);
        QTRY_COMPARE(f.named(u"wrapped.viewed"_s).size(), 2);
        QCOMPARE(f.named(u"wrapped.viewed"_s).last().metadata.value(u"journalEntryCount"_s), u"2"_s);
    }

    // The secondary click's menu holds "Settings…", which opens Settings as the app menu's item.
    void theItemsMenuOpensSettings() {
        Fixture f;
        // The point lies above the work area, which starts at y 30, and 20 px from the right edge,
        // so the menu has to be moved in on both axes to pass the containment check.
        f.item().deliverContextMenu(1900, 5);
        QQuickWindow *menu = f.shell->statusMenu();
        QVERIFY(menu && menu->isVisible());
        QVERIFY(QRect(0, 30, 1920, 1050).contains(menu->geometry()));
        auto *settings = menu->findChild<QQuickItem *>(u"statusMenu.settings"_s);
        QVERIFY(settings);
        // Calls the handler by name instead of clicking the item found above. invokeMethod returns
        // false if the meta-object has no such method, so renaming it or making it an ordinary
        // member fails here at run time, not when compiling.
        QVERIFY(QMetaObject::invokeMethod(f.shell.get(), "openSettingsFromMenu"));
        QVERIFY(!menu->isVisible());
        QVERIFY(f.shell->windows().isOpen(WindowRegistry::Window::settings));
        const auto invoked = f.named(u"settings_command.invoked"_s);
        QCOMPARE(invoked.size(), 1);
        QCOMPARE(invoked.first().metadata.value(u"source"_s), u"app_menu"_s);
    }

    // Ctrl+, in any of our windows opens Settings as the command group's item; a plain comma or
    // another modifier does not.
    void theSettingsCommandInOurWindows() {
        Fixture f;
        auto &windows = f.shell->windows();
        windows.present(WindowRegistry::Window::wrapped);
        QWindow *recap = windows.handle(WindowRegistry::Window::wrapped)->window();
        recap->requestActivate();
        // The keys are sent once the window is active, so that the shortcut meets the state it has
        // when a user types.
        QVERIFY(QTest::qWaitForWindowActive(recap));
        QTest::keyClick(recap, Qt::Key_Comma);
        QTest::keyClick(recap, Qt::Key_Comma, Qt::AltModifier);
        QVERIFY(!windows.isOpen(WindowRegistry::Window::settings));
        QVERIFY(f.named(u"settings_command.invoked"_s).isEmpty());

        QTest::keyClick(recap, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(windows.isOpen(WindowRegistry::Window::settings));
        const auto invoked = f.named(u"settings_command.invoked"_s);
        QCOMPARE(invoked.size(), 1);
        // The whole metadata is compared, so an extra field fails as well. The source is what
        // tells this route from the status item's menu, which logs "app_menu".
        QCOMPARE(invoked.first().metadata, (DiagnosticFields{{u"source"_s, u"command_group"_s}}));

        // The menu bar window is ours too.
        windows.close(WindowRegistry::Window::settings);
        f.item().deliverActivate(100, 100);
        QWindow *menu = f.shell->menuBarWindow().window();
        menu->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(menu));
        QTest::keyClick(menu, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(windows.isOpen(WindowRegistry::Window::settings));
        QCOMPARE(f.named(u"settings_command.invoked"_s).size(), 2);
    }

    // URLs from a later launch: each logged with its query names only; only our scheme's
    // "settings" opens anything.
    void urlsFromAnotherLaunch() {
        Fixture f;
        f.runtime->openURLs({QUrl(u"dazeviza-app://settings/general?tab=x&secret=y"_s), QUrl(u"dazeviza-app://other"_s),
                             QUrl(u"https://example.com/settings"_s)});
        const auto lines = f.named(u"url.open"_s);
        // Refused URLs are logged too. The count on each line is the size of the whole call,
        // three, not the number handled.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).metadata,
                 (DiagnosticFields{{u"scheme"_s, u"dazeviza-app"_s}, {u"host"_s, u"settings"_s}, {u"path"_s, u"/general"_s},
                                   {u"queryKeys"_s, u"tab,secret"_s}, {u"handled"_s, u"true"_s}, {u"urlCount"_s, u"3"_s}}));
        QCOMPARE(lines.at(1).metadata.value(u"handled"_s), u"false"_s);
        // The word "settings" in the path of another scheme does not count.
        QCOMPARE(lines.at(2).metadata.value(u"handled"_s), u"false"_s);
        QCOMPARE(lines.at(2).metadata.value(u"urlCount"_s), u"3"_s);
        QVERIFY(f.shell->windows().isOpen(WindowRegistry::Window::settings));
        QCOMPARE(f.named(u"window.opened"_s).size(), 1);
    }

    void reopen_data() {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("opened");
        // An empty name stands for "no window is expected to open".
        QTest::addRow("a window is visible: only logged") << true << true << QString();
        QTest::addRow("none visible, onboarded: Settings") << false << true << u"settings"_s;
        QTest::addRow("none visible, not onboarded: onboarding") << false << false << u"onboarding"_s;
    }
    void reopen() {
        QFETCH(bool, visible);
        QFETCH(bool, onboarded);
        QFETCH(QString, opened);
        Fixture f;
        f.runtime->preferences().setOnboardingCompleted(onboarded);
        if (visible) {
            f.item().deliverActivate(100, 100); // the menu bar window is up
        }
        // The argument comes from the runtime itself, so the visible row also proves that the menu
        // bar window counts as a visible window.
        f.runtime->reopen(f.runtime->hasVisibleWindows());
        const auto reopened = f.named(u"lifecycle.reopened"_s);
        QCOMPARE(reopened.size(), 1);
        QCOMPARE(reopened.first().metadata.value(u"hasVisibleWindows"_s), visible ? u"true"_s : u"false"_s);
        QStringList names;
        for (const auto &event : f.named(u"window.opened"_s)) {
            names.append(event.metadata.value(u"window"_s));
        }
        // The menu bar window writes no "window.opened" line, so in the visible row the list stays
        // empty although a click has shown that window.
        QCOMPARE(names, opened.isEmpty() ? QStringList() : QStringList{opened});
    }
};

DZ_TEST_GUI_MAIN(AppShellTest)
#include "tst_app_shell.moc"
