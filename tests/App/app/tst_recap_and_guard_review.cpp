// The recap window against a journal that changes, loads late or arrives broken, and the shell
// going while the window is open; and the simulated keyboard's receiver when it presses keys or
// clears what was received from inside its own call.
#include "App/AppRuntime.h"
#include "App/AppShell.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <mutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Fixture {
    ManualClock clock;
    QString journalURL;
    QString folder;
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
    std::shared_ptr<Events> events = std::make_shared<Events>();

    explicit Fixture(const QString &where) : journalURL(QDir(where).filePath(u"fix-journal.json"_s)), folder(where) {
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
        options.logDirectory = QDir(where).filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = QDir(where).filePath(u"envelopes"_s);
        options.journalURL = journalURL;
        options.arguments = QStringList{u"dazeviza"_s, u"--ui-testing"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.qmlEngine = engine.get();
        options.showsWindows = true;
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        quit = std::make_unique<OrderlyQuit>(*runtime, [] {});
        shell = std::make_unique<AppShell>(*runtime, *quit, *engine);
    }
    ~Fixture() {
        shell.reset();
        if (runtime) {
            QCoro::waitFor(runtime->stop());
        }
        runtime.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

    void fix(const QString &original, const QString &replacement) {
        Correction correction;
        correction.original = original;
        correction.replacement = replacement;
        correction.category = CorrectionCategory::spelling;
        runtime->journal().record({correction}, original + u" cat"_s, clock.wallTime());
    }

    WindowRegistry &windows() const { return shell->windows(); }

    QQuickWindow *recapWindow() const {
        WindowRegistry::Handle *open = windows().handle(WindowRegistry::Window::wrapped);
        return open ? static_cast<QQuickWindow *>(open->window()) : nullptr;
    }

    // The current week's count as the open window shows it; "(closed)" or "(none)" otherwise.
    QString currentCount() const {
        QQuickWindow *window = recapWindow();
        if (!window) {
            return u"(closed)"_s;
        }
        auto *card = window->contentItem()->findChild<QQuickItem *>(u"wrapped.current"_s);
        auto *count = card ? card->findChild<QQuickItem *>(u"wrapped.count"_s) : nullptr;
        return count ? count->property("text").toString() : u"(none)"_s;
    }
};

int visibleRecapWindows() {
    int visible = 0;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->title() == u"Zeziz Wrapped"_s) {
            ++visible;
        }
    }
    return visible;
}

} // namespace

class RecapAndGuardReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Twenty openings and closings, some closed and opened again within one turn (the old
    // window still waiting to go), with a fix recorded at each stage: every opening builds
    // anew, shows the whole journal at once, and only one recap window is ever on screen.
    void manyOpeningsWhileTheJournalChanges() {
        QTemporaryDir folder;
        Fixture f(folder.path());
        QTest::qWait(0);
        int fixes = 0;
        for (int round = 0; round < 20; ++round) {
            f.windows().present(WindowRegistry::Window::wrapped);
            QCOMPARE(f.currentCount(), QString::number(fixes));
            f.fix(u"teh"_s, u"the"_s);
            ++fixes;
            QCOMPARE(f.currentCount(), QString::number(fixes));
            f.windows().close(WindowRegistry::Window::wrapped);
            QCOMPARE(f.currentCount(), u"(closed)"_s);
            // Recorded while the closed window's model still waits for its release.
            f.fix(u"wich"_s, u"which"_s);
            ++fixes;
            if (round % 2 == 0) {
                QCoreApplication::processEvents();
            }
            QCOMPARE(visibleRecapWindows(), 0);
        }
        f.windows().present(WindowRegistry::Window::wrapped);
        QCOMPARE(f.currentCount(), QString::number(fixes));
        QCOMPARE(visibleRecapWindows(), 1);
        const auto opened = f.named(u"window.opened"_s);
        QCOMPARE(opened.size(), 21);
        for (const auto &event : opened) {
            QCOMPARE(event.metadata.value(u"reused"_s), u"false"_s);
        }
        QCOMPARE(f.named(u"window.closed"_s).size(), 20);
        QCOMPARE(f.runtime->journal().entries().size(), fixes);
    }

    // The window opened before the journal's load came back shows the loaded fixes when it
    // does; a window closed before the load came back is not disturbed by it.
    void theJournalLoadsWhileTheWindowIsOpenOrClosing_data() {
        QTest::addColumn<bool>("closeBeforeLoad");
        QTest::addRow("open while it loads") << false;
        QTest::addRow("closed while it loads") << true;
    }
    void theJournalLoadsWhileTheWindowIsOpenOrClosing() {
        QFETCH(bool, closeBeforeLoad);
        QTemporaryDir folder;
        {
            Fixture first(folder.path());
            QTest::qWait(0);
            first.fix(u"teh"_s, u"the"_s);
            first.fix(u"wich"_s, u"which"_s);
        }
        Fixture f(folder.path());
        QSignalSpy loaded(&f.runtime->journal(), &FixJournalStore::loaded);
        f.windows().present(WindowRegistry::Window::wrapped);
        if (closeBeforeLoad) {
            f.windows().close(WindowRegistry::Window::wrapped);
            QVERIFY(loaded.count() > 0 || loaded.wait(5000));
            QCoreApplication::processEvents();
            QCOMPARE(visibleRecapWindows(), 0);
            f.windows().present(WindowRegistry::Window::wrapped);
        }
        QTRY_COMPARE(f.currentCount(), u"2"_s);
        QTRY_VERIFY(!f.named(u"wrapped.viewed"_s).isEmpty());
    }

    // A journal file that does not parse: the recap shows an empty week instead of failing, a
    // fix made then counts, and the broken file is kept beside the new one, not overwritten.
    void aBrokenJournalFile() {
        QTemporaryDir folder;
        const QByteArray broken = "{\"entries\": [ this is not json";
        {
            QFile file(QDir(folder.path()).filePath(u"fix-journal.json"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(broken);
        }
        Fixture f(folder.path());
        f.windows().present(WindowRegistry::Window::wrapped);
        QSignalSpy loaded(&f.runtime->journal(), &FixJournalStore::loaded);
        QVERIFY(loaded.count() > 0 || loaded.wait(5000) || f.runtime->journal().entries().isEmpty());
        QCOMPARE(f.currentCount(), u"0"_s);
        f.fix(u"teh"_s, u"the"_s);
        QCOMPARE(f.currentCount(), u"1"_s);
        f.shell.reset();
        QCoro::waitFor(f.runtime->stop());
        bool keptAside = false;
        for (const QFileInfo &info : QDir(folder.path()).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            if (info.fileName() != u"fix-journal.json"_s && file.open(QIODevice::ReadOnly) && file.readAll() == broken) {
                keptAside = true;
            }
        }
        QVERIFY(keptAside);
    }

    // The shell (and with it the registry and the window) goes while the recap is open and
    // while a closed one still waits for its release; fixes recorded afterwards reach no view.
    void theShellGoesWithTheRecapOpen_data() {
        QTest::addColumn<bool>("closedFirst");
        QTest::addRow("open") << false;
        QTest::addRow("closed in the same turn") << true;
    }
    void theShellGoesWithTheRecapOpen() {
        QFETCH(bool, closedFirst);
        QTemporaryDir folder;
        Fixture f(folder.path());
        QTest::qWait(0);
        f.windows().present(WindowRegistry::Window::wrapped);
        QPointer<QQuickWindow> window = f.recapWindow();
        QVERIFY(window);
        if (closedFirst) {
            f.windows().close(WindowRegistry::Window::wrapped);
        }
        f.shell.reset();
        QVERIFY(!window);
        f.fix(u"teh"_s, u"the"_s);
        QCoreApplication::processEvents();
        QCOMPARE(f.runtime->journal().entries().size(), 1);
        QCOMPARE(visibleRecapWindows(), 0);
    }

    // A receiver that presses keys or clears the received list from inside its own call reads
    // the key it was given, not what took its place.
    void theReceiverCalledReentrantly_data() {
        QTest::addColumn<bool>("clears");
        QTest::addRow("presses another key") << false;
        QTest::addRow("clears the list, then presses another key") << true;
    }
    void theReceiverCalledReentrantly() {
        QFETCH(bool, clears);
        ManualClock clock;
        PlatformServices platform = makeSimulatedPlatform(clock);
        SimulatedKeyboardInput &keyboard = *platform.simulatedKeyboard;
        platform.simulatedDesktop->addApplication({.processID = 501, .bundleIdentifier = u"com.example.chat"_s, .bundleLocation = {}, .title = u"Chat"_s});
        static_cast<SimulatedWorkspace &>(*platform.workspace).activateApplication(std::int32_t(501));
        QList<std::pair<int, int>> seen; // the key code on entry, and after the nested press
        keyboard.setReceiver([&](const SimulatedKeyboardInput::ReceivedKey &key) {
            const int onEntry = key.event.keyCode;
            if (onEntry == 36) {
                if (clears) {
                    keyboard.clearReceivedKeys();
                }
                keyboard.pressKey(53);
            }
            seen.append({onEntry, key.event.keyCode});
        });
        QVERIFY(keyboard.pressKey(36));
        const QList<std::pair<int, int>> expected{{53, 53}, {36, 36}};
        QCOMPARE(seen, expected);
        QCOMPARE(keyboard.receivedKeys().constLast().event.keyCode, 53);
        QCOMPARE(keyboard.receivedKeys().size(), clears ? 1 : 2);
        keyboard.setReceiver({});
    }
};

DZ_TEST_GUI_MAIN(RecapAndGuardReviewTest)
#include "tst_recap_and_guard_review.moc"
