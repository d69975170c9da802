// test-needs: peer
// test-needs: desktop
// The browser sign-in on the headless desktop, as it runs for a person: this test is the running
// application (it owns the instance on the fixture's session bus and waits for the callback);
// the desktop entry is written and made the handler of "dazeviza-app" URLs in the test's own XDG
// folders; `BROWSER` is a script that fetches the authorization page from the peer and hands the
// redirect to xdg-open, which starts a second `dazeviza` that forwards the callback over D-Bus and
// exits. Also: a second plain launch reaches Activate and exits 0, and a callback that nobody
// waits for is dropped. Prints the time from the redirect handed to xdg-open to the exchange
// request at the peer.
#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaBilling/WebSignIn.h"
#include "Platform/Linux/DBusApplicationInstance.h"
#include "Platform/Linux/DesktopUrlOpener.h"
#include "Platform/Linux/UrlSchemeRegistration.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "support/TestMain.h"
#include "support/desktop/DesktopReadyFile.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The browser: one GET of the authorization page, its redirect handed to xdg-open (the time of
// the hand-over written first). It follows no redirect itself.
const char *browserScript = R"(#!/usr/bin/python3
import http.client, os, ssl, sys, time, urllib.parse
page = urllib.parse.urlsplit(sys.argv[1])
context = ssl.create_default_context(cafile=os.environ["DZ_PEER_CA_FILE"])
connection = http.client.HTTPSConnection(page.hostname, page.port, context=context, timeout=10)
connection.request("GET", page.path + ("?" + page.query if page.query else ""))
answer = connection.getresponse()
location = answer.getheader("Location")
if answer.status // 100 != 3 or not location:
    sys.exit(1)
with open(os.environ["DZ_BROWSER_STAMP"], "w") as stamp:
    stamp.write(repr(time.time()))
os.execvp("xdg-open", ["xdg-open", location])
)";

struct Launch {
    int status = -1;
    QString err;
};

// Starts `dazeviza` with `arguments` and turns the event loop (this process answers its
// D-Bus call) until it ends.
Launch launch(const QStringList &arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("DZ_DAZEVIZA"), arguments);
    Launch result;
    if (!process.waitForStarted(10000)) {
        result.err = u"did not start"_s;
        return result;
    }
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill();
        process.waitForFinished();
        result.err = u"did not end by itself"_s;
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class BrowserSignInTest : public QObject {
    Q_OBJECT

    std::optional<Peer> peer;
    std::unique_ptr<DBusApplicationInstance> instance;
    DesktopUrlOpener opener;
    std::unique_ptr<WebAuthenticationSession> session;
    QTemporaryDir scratch;
    QList<bool> delivered;

private Q_SLOTS:
    void initTestCase() {
        peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the local service peer is not running");
        QVERIFY2(!QStandardPaths::findExecutable(u"xdg-open"_s).isEmpty() &&
                     !QStandardPaths::findExecutable(u"update-desktop-database"_s).isEmpty(),
                 "xdg-utils and desktop-file-utils are needed (scripts/packages.txt)");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        session = std::make_unique<WebAuthenticationSession>(opener, SystemClock::shared());
        instance = std::make_unique<DBusApplicationInstance>(QDBusConnection::sessionBus());
        QCOMPARE(instance->claim({}), ApplicationInstance::Claim::primary);
        connect(instance.get(), &ApplicationInstance::openRequested, this, [this](const QList<QUrl> &urls) {
            for (const QUrl &url : urls) {
                delivered.append(session->deliver(url));
            }
        });

        // The desktop entry in this test's own XDG folders, made the handler: none was set.
        const QString folder = UrlSchemeRegistration::standardApplicationsFolder();
        QVERIFY2(folder.startsWith(qEnvironmentVariable("HOME")), qPrintable(folder));
        const auto wrote = UrlSchemeRegistration::writeEntry(folder, qEnvironmentVariable("DZ_DAZEVIZA"));
        QVERIFY2(wrote && *wrote, qPrintable(wrote ? QString() : wrote.error()));
        const auto setup = QCoro::waitFor(UrlSchemeRegistration::registerHandler(folder));
        QVERIFY(setup.databaseUpdated);
        // The handler now (made the default, or the only one the refreshed database names).
        QProcess query;
        query.start(u"xdg-mime"_s, {u"query"_s, u"default"_s, UrlSchemeRegistration::mimeType});
        QVERIFY(query.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), UrlSchemeRegistration::desktopFileName);

        const QString browser = scratch.filePath(u"browser.py"_s);
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(browserScript);
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("BROWSER", QFile::encodeName(browser));
        qputenv("DZ_BROWSER_STAMP", QFile::encodeName(scratch.filePath(u"handed-over"_s)));
        qputenv("DZ_PEER_CA_FILE", QFile::encodeName(peer->caFile()));
    }

    void theBrowsersCallbackCompletesTheSignInHere() {
        const auto base = tenantPortURL(*peer);
        QVERIFY(base);
        Clock &clock = SystemClock::shared();
        SubscriptionStore store({.secretStore = std::make_shared<SimulatedSecretStore>(clock),
                                 .clock = clock,
                                 .baseURL = *base});
        WebSignIn web({.session = *session, .clock = clock});
        auto running = start([](WebSignIn &runner, SubscriptionStore &into) -> QCoro::Task<bool> {
            co_await runner.signIn(AuthProvider::google, into);
            co_return true;
        }(web, store));
        QVERIFY2(QTest::qWaitFor([&] { return running.done(); }, 60000), "the sign-in did not end");
        QVERIFY2(store.isSignedIn(), qPrintable(store.message().value_or(u"no message"_s)));
        QCOMPARE(delivered, QList<bool>{true});
        QVERIFY(!session->waiting());

        // From the redirect handed to xdg-open to the exchange's request at the peer.
        QFile stamp(qEnvironmentVariable("DZ_BROWSER_STAMP"));
        QVERIFY(stamp.open(QIODevice::ReadOnly));
        const double handedOver = stamp.readAll().toDouble();
        double exchanged = 0;
        for (const PeerRequest &request : peer->journal()) {
            if (request.path == u"/v2/auth/google/web/exchange"_s) {
                exchanged = request.entry.value(u"time"_s).toDouble();
            }
        }
        QVERIFY(exchanged > 0);
        std::printf("redirect handed to xdg-open -> exchange request at the peer: %.0f ms (goal: under 300 ms)\n",
                    (exchanged - handedOver) * 1000);
        std::fflush(stdout);
    }

    void aSecondPlainLaunchReachesActivateAndEnds() {
        QSignalSpy activated(instance.get(), &ApplicationInstance::activateRequested);
        const Launch second = launch({});
        QVERIFY2(second.status == 0, qPrintable(second.err));
        QCOMPARE(activated.size(), 1);
    }

    void aCallbackNobodyWaitsForIsDropped() {
        delivered.clear();
        const Launch late = launch({u"dazeviza-app://sign-in?state=late&code=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x"_s});
        QVERIFY2(late.status == 0, qPrintable(late.err));
        QCOMPARE(delivered, QList<bool>{false});
        QVERIFY(!session->waiting());
    }

    void cleanupTestCase() {
        instance.reset();
        session.reset();
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    if (!dz::test::useTestDesktop()) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    // The real desktop: the browser opens through xdg-open, and the `dazeviza` it starts claims
    // the instance on the bus (the simulated desktop never does).
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DAZEVIZA_PLATFORM", "linux");
    qputenv("DAZEVIZA_AUTH_HOST_GOOGLE", "127.0.0.1");
    qunsetenv("XDG_CURRENT_DESKTOP");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    BrowserSignInTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_sign_in.moc"
