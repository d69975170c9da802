// test-needs: desktop
// test-needs: peer
// The rewrite card end to end on the headless X11 desktop: the whole runtime over the Linux
// platform and the local service peer, a word selected in the GTK test window's text view, the
// card opened on it, "Improve it" answered by the peer, Replace: the GTK field shows the rewrite
// and still has the keyboard focus (the card never takes it); Undo on the card restores the word.
// Real time is waited: the toolkits are real processes.
#include "App/AppRuntime.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/GuiTestMain.h"
#include "support/Peer.h"
#include "support/SecretServiceSession.h"
#include "support/desktop/TestDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <xcb/xcb.h>

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using Kind = RewritePanelController::Phase::Kind;

namespace {

const QString token = u"rewrite-desktop-token-3c9a"_s;

QString fieldValue(TestWindow &window) {
    return window.value();
}

// The X input focus's window (the toolkit's top-level or one of its children).
xcb_window_t inputFocus() {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t focus = XCB_NONE;
    if (auto *reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
        focus = reply->focus;
        std::free(reply);
    }
    xcb_disconnect(c);
    return focus;
}

} // namespace

class RewriteDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The session token lives in the desktop's secret store.
        if (!m_secrets.start()) {
            QSKIP(qPrintable(m_secrets.failure()));
        }
    }

    void replaceAndUndoInAGtkField() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(token));
        TestWindow window(TestWindow::Toolkit::gtk);
        // The peer's "improve" leaves out filler words: "really come" comes back as "come" (over
        // the socket, which the peer's scripts do not reach).
        const auto pid = window.show(u"view"_s, u"The parcel will really come tomorrow."_s);
        QVERIFY(pid);
        QVERIFY(window.select(16, 27)); // "really come"
        settleDesktop(300);
        const xcb_window_t focusBefore = inputFocus();

        SystemClock clock;
        QTemporaryDir folder;
        PlatformServices platform = makeLinuxPlatform(clock);
        {
            SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), platform.secretStore);
            QVERIFY(QCoro::waitFor(credentials.save(token)));
        }
        ZuvEnvironment environment(platform.appearance.get(), clock);
        QQmlEngine engine;
        setUpZuvEngine(engine, &environment);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = peer->baseUrl();
        // The account client replaces the base URL's path: the tenant's own port.
        const auto own = peer->post(u"tenant"_s, QJsonObject{{u"port"_s, true}});
        QVERIFY(own);
        options.accountBaseURL = QUrl(u"https://127.0.0.1:%1/"_s.arg(own->value(u"port"_s).toInt()));
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s, u"--ui-testing"_s};
        options.localRun = true;
        // A gated poll says why in the test's output.
        options.eventTee = [](const DiagnosticEvent &event) {
            if (event.name == QLatin1String("poll.gated")) {
                QStringList fields;
                for (auto it = event.metadata.cbegin(); it != event.metadata.cend(); ++it) {
                    fields.append(it.key() + u'=' + it.value());
                }
                qInfo("poll gated: %s", qPrintable(fields.join(u' ')));
            }
        };
        options.qmlEngine = &engine;
        auto runtime = std::make_unique<AppRuntime>(std::move(options));
        // The user's click on the turn-on button: the session's accessibility switch goes on.
        runtime->requestAccessibility(u"test"_s, true);
        QVERIFY(settleUntil([&] { return runtime->platform().accessibility->isProcessTrusted(); }, 10000));
        runtime->start();
        // The account behind the token, as the first housekeeping pass loads it.
        run(runtime->subscription().refresh(false));
        QVERIFY(runtime->subscription().isSignedIn());
        QVERIFY(settleUntil(
            [&] {
                const auto &session = runtime->coordinator().currentSession();
                return session && session->processID == *pid;
            },
            15000));

        RewritePanelController &card = runtime->rewrite();
        card.show();
        QVERIFY(settleUntil([&] { return card.target().has_value() && card.isVisible(); }, 10000));
        QVERIFY(card.usesSelection());
        QCOMPARE(card.target()->original, u"really come"_s);
        card.rewriteAction(u"improve"_s);
        QVERIFY(settleUntil([&] { return card.phase().kind != Kind::loading; }, 15000));
        QCOMPARE(card.phase().kind, Kind::result);
        card.replace();
        QVERIFY(settleUntil([&] { return card.phase().kind != Kind::applying; }, 15000));
        QCOMPARE(card.phase().kind, Kind::applied);
        QCOMPARE(fieldValue(window), u"The parcel will come tomorrow."_s);
        // The card never took the keyboard: the GTK window still has the input focus.
        QCOMPARE(inputFocus(), focusBefore);

        card.undoFromCard();
        QVERIFY(!card.isVisible());
        QVERIFY(settleUntil([&] { return fieldValue(window) == u"The parcel will really come tomorrow."_s; }, 15000));

        run(runtime->stop());
        runtime.reset();
    }

private:
    SecretServiceSession m_secrets;
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    RewriteDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_rewrite_desktop.moc"
