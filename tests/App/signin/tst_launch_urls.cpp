// What later launches hand to the running application, as the composition root wires it: a
// sign-in callback reaches the browser sign-in that waits for it, and only while one waits; other
// URLs of the application and plain launches never complete a sign-in.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "Platform/Simulated/SimulatedApplicationInstance.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "support/GuiTestMain.h"

#include <QtTest>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

struct LaunchFixture {
    ManualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<SimulatedApplicationInstance> instance = std::make_shared<SimulatedApplicationInstance>();
    std::shared_ptr<SimulatedUrlOpener> browser = std::make_shared<SimulatedUrlOpener>();
    std::unique_ptr<AppRuntime> runtime;

    // `browser` absent: the runtime's own default.
    explicit LaunchFixture(bool withBrowser = true) {
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = makeSimulatedPlatform(clock);
        options.serviceBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:9/"_s);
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
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    struct Completion {
        int calls = 0;
        std::optional<QUrl> url;
        std::optional<WebAuthenticationSessionError> error;
    };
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
        const auto completion = fixture.startSignIn();
        QVERIFY(completion);
        QCOMPARE(completion->calls, 0);
        QVERIFY(fixture.runtime->webAuthenticationSession().waiting());
    }

    void theSimulatedDesktopOpensNoBrowserByDefault() {
        LaunchFixture fixture(false);
        QVERIFY(!fixture.startSignIn());
    }
};

DZ_TEST_GUI_MAIN(LaunchURLsTest)
#include "tst_launch_urls.moc"
