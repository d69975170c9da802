// Quit from the menu takes the termination signal's path through the real composition root: the
// click, "lifecycle.quit_requested", then the orderly stop's events, and the event loop is left
// only after the stop, so the fix journal's pending write is on disk by then.
#include "App/AppRuntime.h"
#include "App/OrderlyQuit.h"
#include "App/PlatformComposition.h"
#include "App/RuntimeMenuBarShell.h"
#include "support/GuiTestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace dz;
using namespace Qt::StringLiterals;

class MenuBarQuitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quitStopsInOrderThenLeaves() {
        QTemporaryDir folder;
        ManualClock clock;
        struct Seen {
            std::mutex lock;
            QStringList names;
        };
        auto seen = std::make_shared<Seen>();
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = makeSimulatedPlatform(clock);
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.logDirectory = folder.filePath(u"logs"_s);
        options.dsn = QString();
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        const QString journalURL = folder.filePath(u"journal.json"_s);
        options.journalURL = journalURL;
        options.arguments = QStringList{u"dazeviza"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.eventTee = [seen](const DiagnosticEvent &event) {
            std::lock_guard guard(seen->lock);
            seen->names.append(event.name);
        };
        AppRuntime runtime(std::move(options));
        QVERIFY(QTest::qWaitFor([&] { return !runtime.journal().url().isEmpty(); }));

        // What the disk holds when the loop is left.
        std::optional<QByteArray> journalAtLeave;
        OrderlyQuit quit(runtime, [&] {
            QFile file(journalURL);
            journalAtLeave = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
        MenuBarModel menu(menuBarContext(runtime, std::make_shared<RuntimeMenuBarShell>(runtime, quit)));

        Correction fix;
        fix.original = u"teh"_s;
        fix.replacement = u"the"_s;
        fix.category = CorrectionCategory::spelling;
        runtime.journal().record({fix}, u"teh cat"_s, clock.wallTime());
        menu.quit();
        QVERIFY(quit.requested());
        QVERIFY(QTest::qWaitFor([&] { return journalAtLeave.has_value(); }, 20000));
        QVERIFY(runtime.hasStopped());
        QVERIFY(journalAtLeave->contains("teh"));

        runtime.diagnosticLog()->flush();
        QStringList names;
        {
            std::lock_guard guard(seen->lock);
            names = seen->names;
        }
        const qsizetype clicked = names.indexOf(u"item.clicked"_s);
        QVERIFY(clicked >= 0);
        QCOMPARE(names.mid(clicked, 3),
                 (QStringList{u"item.clicked"_s, u"lifecycle.quit_requested"_s, u"lifecycle.will_terminate"_s}));
        QVERIFY(names.indexOf(u"lifecycle.stopped"_s) > clicked + 2);

        // A second quit (the signal after the click) does nothing more.
        quit.request();
        runtime.diagnosticLog()->flush();
        {
            std::lock_guard guard(seen->lock);
            names = seen->names;
        }
        QCOMPARE(names.count(u"lifecycle.will_terminate"_s), 1);
    }
};

DZ_TEST_GUI_MAIN(MenuBarQuitTest)
#include "tst_menubar_quit.moc"
