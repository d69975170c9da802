// test-needs: peer
// test-needs: desktop
// `dazeviza` as a process on the headless desktop with the Linux platform, as a person's session
// runs it: it registers its item with a panel (the test's watcher), signs in through the browser
// (a script plays the peer's authorization page), checks a typo typed into the GTK window's entry,
// opens the review card on Ctrl+Alt+. and fixes on Super+Alt+Return; SIGTERM ends it with
// "lifecycle.stopped" last and frees its name on the session bus. Real time is waited: the
// processes are real.
#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "Platform/Linux/DBusApplicationInstance.h"
#include "support/GuiTestMain.h"
#include "support/desktop/AppOnDesktop.h"

#include <QDBusConnectionInterface>
#include <QTemporaryDir>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

class DesktopProcessTest : public QObject {
    Q_OBJECT

    std::optional<Peer> peer;
    std::optional<QUrl> tenant;
    AppKeyring keyring;
    TestStatusNotifierWatcher watcher;
    QTemporaryDir scratch;

private Q_SLOTS:
    void initTestCase() {
        peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the local service peer is not running");
        tenant = tenantPortURL(*peer);
        QVERIFY(tenant);
        QVERIFY(QFileInfo(qEnvironmentVariable("DZ_DAZEVIZA")).isExecutable());
        QVERIFY2(keyring.start(), qPrintable(keyring.failure()));
        QVERIFY(watcher.start());
        QVERIFY(completeOnboardingBeforehand());
    }

    void signsInChecksReviewsFixesAndStops() {
        XTestUser user;
        QVERIFY(user.isConnected());
        TestWindow gtk(TestWindow::Toolkit::gtk);
        QVERIFY(gtk.show(u"entry"_s, QString()));

        AppOnDesktop app(*peer, *tenant, scratch.path());
        QVERIFY2(app.logPath(), qPrintable(app.printed()));
        QVERIFY2(app.waitFor([&] { return !watcher.registrations().isEmpty(); }, appStepMilliseconds),
                 "the item did not register with the panel");
        const QString item = watcher.registrations().first();
        QVERIFY2(item.contains(QString::number(app.pid())), qPrintable(item));
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(DBusApplicationInstance::serviceName).value());

        const QString signIn = signInThroughTheBrowser(user, app, watcher, item);
        QVERIFY2(signIn.isEmpty(), qPrintable(signIn + u"\n"_s + app.printed()));

        // Back in the GTK window: a typo typed into its entry is checked.
        QVERIFY(gtk.show(u"entry"_s, QString()));
        QVERIFY(gtk.type(u"I will recieve the parcel"_s));
        QVERIFY2(app.waitForLine(QRegularExpression(u"recieve → receive$"_s), appStepMilliseconds), qPrintable(app.printed()));

        // Ctrl+Alt+. opens the review card (the card may already have opened by itself: the
        // shortcut's own opening is counted).
        const int opened = int(app.eventNames().count(u"suggestions.opened"_s));
        user.chord({xkey::control, xkey::alt}, xkey::period);
        QVERIFY2(app.waitForEvent(u"suggestions.opened"_s, 30000, opened + 1), qPrintable(app.printed()));
        QVERIFY2(app.waitFor([&] { return cards::overlayWindowOfWidth(user.connection(), 392).has_value(); }, 30000),
                 qPrintable(cards::describe(cards::overlayWindows(user.connection()))));

        // Super+Alt+Return fixes: the entry reads back corrected.
        const int performed = int(app.eventNames().count(u"key_command.performed"_s));
        settleDesktop(1500);
        user.chord({xkey::super, xkey::alt}, xkey::returnKey);
        QVERIFY2(app.waitForEvent(u"key_command.performed"_s, 30000, performed + 1),
                 qPrintable(app.eventNames().mid(app.eventNames().size() - 40).join(u' ')));
        QString text;
        QVERIFY2(app.waitFor([&] { return (text = gtk.value()) == u"I will receive the parcel"_s; }, 30000),
                 qPrintable(text + u"\n"_s + app.eventNames().mid(app.eventNames().size() - 40).join(u' ')));

        // SIGTERM: the orderly stop, "lifecycle.stopped" last, the name on the bus given back.
        app.terminate();
        QVERIFY2(app.finished(appStepMilliseconds), "SIGTERM did not end the application");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QStringList names = app.eventNames();
        QVERIFY(!names.isEmpty());
        QVERIFY2(names.last() == u"lifecycle.stopped"_s, qPrintable(names.mid(names.size() - 25).join(u' ')));
        QCOMPARE(names.count(u"lifecycle.stopped"_s), 1);
        QVERIFY(waitUntil([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(DBusApplicationInstance::serviceName).value();
        }));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    if (!dz::test::useTestDesktop()) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    DesktopProcessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_process.moc"
