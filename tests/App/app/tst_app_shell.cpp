// The shell around the runtime: the status item's click opens the menu bar window at the click
// inside the work area, the window goes away when it loses the focus, and the item's image
// follows the account.
#include "App/AppRuntime.h"
#include "App/AppShell.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedStatusItem.h"
#include "support/GuiTestMain.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtTest>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Fixture {
    ManualClock clock;
    QTemporaryDir folder;
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::unique_ptr<ZuvEnvironment> zuv;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<OrderlyQuit> quit;
    std::unique_ptr<AppShell> shell;

    Fixture() {
        // One 1920 × 1080 display with a 30 px panel at the top.
        static_cast<SimulatedScreenGeometry &>(*platform.screenGeometry)
            .setDisplays({{1, QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)}});
        zuv = std::make_unique<ZuvEnvironment>(platform.appearance.get(), clock);
        engine = std::make_unique<QQmlEngine>();
        setUpZuvEngine(*engine, zuv.get());
        setUpCommonEngine(*engine, platform.applicationIcons);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = platform;
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s, u"--ui-testing"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.qmlEngine = engine.get();
        runtime = std::make_unique<AppRuntime>(std::move(options));
        quit = std::make_unique<OrderlyQuit>(*runtime, [] {});
        shell = std::make_unique<AppShell>(*runtime, *quit, *engine);
    }
    ~Fixture() {
        shell.reset();
        if (runtime) {
            QCoro::waitFor(runtime->stop());
        }
    }
    SimulatedStatusItem &item() const { return static_cast<SimulatedStatusItem &>(*platform.statusItem); }
};

} // namespace

class AppShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuWindowOrigin_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QPoint>("expected");
        const QRect area(0, 30, 1920, 1050);
        Q_UNUSED(area);
        QTest::addRow("below a panel click") << QPoint(1000, 30) << QPoint(830, 30);
        QTest::addRow("pushed in from the right edge") << QPoint(1915, 30) << QPoint(1580, 30);
        QTest::addRow("pushed in from the left edge") << QPoint(3, 30) << QPoint(0, 30);
        QTest::addRow("above a click on a bottom panel") << QPoint(1000, 1079) << QPoint(830, 479);
    }
    void menuWindowOrigin() {
        QFETCH(QPoint, point);
        QFETCH(QPoint, expected);
        QCOMPARE(MenuBarWindow::origin(point, QSize(340, 600), QRect(0, 30, 1920, 1050)), expected);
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
        QCOMPARE(frame.right(), 1919);
        QVERIFY(frame.height() > 100);
        QTRY_VERIFY(f.shell->menuBarWindow().window()->isExposed());
        const QImage picture = f.shell->menuBarWindow().window()->grabWindow();
        const QString folder = QDir(QStringLiteral(DZ_GALLERY_DIR)).filePath(u"../review/shell"_s);
        QDir().mkpath(folder);
        QVERIFY(picture.save(QDir(folder).filePath(u"menu-bar-window.png"_s)));

        f.shell->menuBarWindow().hide();
        QVERIFY(!f.shell->menuBarWindow().isVisible());
        f.item().deliverActivate(100, 100); // opens again, the same view
        QVERIFY(f.shell->menuBarWindow().isVisible());
    }
};

DZ_TEST_GUI_MAIN(AppShellTest)
#include "tst_app_shell.moc"
