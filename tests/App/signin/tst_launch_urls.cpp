// What later launches hand to the running application, as the composition root wires it: a
// sign-in callback reaches the browser sign-in that waits for it, and only while one waits; other
// URLs of the application and plain launches never complete a sign-in.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedApplicationInstance.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "support/GuiTestMain.h"

#include <QtTest>

#include <csignal>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a complete AppRuntime over simulated platform parts and feeds it URLs the way a second
// launch would. The fixture keeps its own handles on the application instance and the browser it
// gives the runtime, so a test can start a sign-in, deliver URLs from outside and read the outcome
// from a shared completion record. The event loop is turned by hand around construction and
// teardown. One test leaves the fixture aside, runs the built executable and reads its command
// line from /proc.
struct LaunchFixture {
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<SimulatedApplicationInstance> instance = std::make_shared<SimulatedApplicationInstance>();
    std::shared_ptr<SimulatedUrlOpener> browser = std::make_shared<SimulatedUrlOpener>();
    std::unique_ptr<AppRuntime> runtime;

    // `browser` absent: the runtime's own default.
    explicit LaunchFixture(bool withBrowser = true) {
        AppRuntime::Options options;
        // The runtime is handed a pointer to the fixture's clock, so the clock must outlive it. It
        // does: the runtime is reset in the destructor, before any member goes.
        options.clock = &clock;
        options.platform = makeSimulatedPlatform(clock);
        // Loopback addresses keep the runtime's service requests on this machine.
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        // Logs, envelopes and the journal all go below the temporary folder, which is removed with
        // the fixture, so one test's files never reach the next.
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.applicationInstance = instance;
        if (withBrowser) {
            options.urlOpener = browser;
        }
        runtime = std::make_unique<AppRuntime>(std::move(options));
        settle();
    }
    // The runtime's loads finish on the event loop; it turns before and after the runtime goes.
    ~LaunchFixture() {
        settle();
        runtime.reset();
        settle();
    }
    static void settle() {
        // Handling one event can post another, so the loop is turned several times; the fixed
        // count of 20 keeps this from hanging. Deferred deletions are then sent explicitly,
        // because processEvents() called outside a running loop does not deliver them.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Counting the calls, instead of only keeping the last result, lets a test notice a completion
    // that comes too early or twice.
    struct Completion {
        int calls = 0;
        std::optional<QUrl> url;
        std::optional<WebAuthenticationSessionError> error;
    };
    // Returns null when the browser could not be opened. The callback shares ownership of the
    // record, so a completion that arrives late, even during teardown, still writes to live
    // memory.
    std::shared_ptr<Completion> startSignIn() {
        auto completion = std::make_shared<Completion>();
        const bool opened = runtime->webAuthenticationSession().start(
            QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s), ApplicationInstance::applicationScheme,
            [completion](std::optional<QUrl> url, std::optional<WebAuthenticationSessionError> error) {
                ++completion->calls;
                completion->url = std::move(url);
                completion->error = std::move(error);
            });
        return opened ? completion : nullptr;
    }
};

} // namespace

class LaunchURLsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCallbackHandedOverCompletesTheWaitingSignIn() {
        LaunchFixture fixture;
        const auto completion = fixture.startSignIn();
        QVERIFY(completion);
        QCOMPARE(fixture.browser->opened.size(), 1);

        fixture.instance->deliverActivate();
        // The first URL has the application's scheme but another host; the second has the sign-in
        // host's word only in its path and a foreign scheme. Neither may count as the callback.
        fixture.instance->deliverOpen({u"dazeviza-app://settings"_s, u"https://example.com/sign-in?code=x"_s});
        QCOMPARE(completion->calls, 0);

        fixture.instance->deliverOpen({u"dazeviza-app://sign-in?state=s&code=c"_s});
        QCOMPARE(completion->calls, 1);
        QCOMPARE(completion->url, QUrl(u"dazeviza-app://sign-in?state=s&code=c"_s));
        QVERIFY(!completion->error);
        QVERIFY(!fixture.runtime->webAuthenticationSession().waiting());
    }

    void aCallbackWithNoSignInWaitingIsDropped() {
        LaunchFixture fixture;
        fixture.instance->deliverOpen({u"dazeviza-app://sign-in?state=s&code=c"_s});
        // The sign-in starts only after the delivery. Had the earlier URL been kept, it would
        // complete this one: calls would be 1 and nothing would be waiting.
        const auto completion = fixture.startSignIn();
        QVERIFY(completion);
        QCOMPARE(completion->calls, 0);
        QVERIFY(fixture.runtime->webAuthenticationSession().waiting());
    }

    // A launch that becomes the running instance keeps going; the callback it was started with
    // (its code) must not stay readable in its command line.
    void aCallbackOnTheCommandLineDoesNotStayThere() {
        const QString program = QCoreApplication::applicationDirPath() + u"/../src/dazeviza"_s;
        if (!QFileInfo(program).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Built, not launched.
        environment.insert(u"XCTestConfigurationFilePath"_s, u"/dev/null"_s);
        process.setProcessEnvironment(environment);
        process.start(program, {u"--transcript"_s, u"dazeviza-app://sign-in?state=st4te&code=SECRETCODE123"_s});
        // The transcript's first line comes once the runtime is up.
        QVERIFY(process.waitForReadyRead(60000));
        QVERIFY(process.readLine().startsWith("log: "));
        QFile commandLine(u"/proc/%1/cmdline"_s.arg(process.processId()));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        const QByteArray shown = commandLine.readAll();
        // This argument must still be there. It shows that the command line was really read, since
        // an empty read would also contain neither the code nor the state.
        QVERIFY(shown.contains("--transcript"));
        QVERIFY2(!shown.contains("SECRETCODE123") && !shown.contains("st4te"), shown.constData());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
    }

    void theSimulatedDesktopOpensNoBrowserByDefault() {
        LaunchFixture fixture(false);
        // With no opener in the options the start fails, which startSignIn() reports as null.
        QVERIFY(!fixture.startSignIn());
    }
};

DZ_TEST_GUI_MAIN(LaunchURLsTest)
#include "tst_launch_urls.moc"
