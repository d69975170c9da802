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
    const QByteArray line = window.command({{u"value"_s, true}});
    return QJsonDocument::fromJson(line).object().value(u"value"_s).toString();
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
    void replaceAndUndoInAGtkField() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(token));
        QVERIFY(peer->script(u"POST"_s, u"/v2/writing"_s,
                             QJsonArray{QJsonObject{
                                 {u"json"_s, QJsonObject{{u"requestId"_s, u"${requestId}"_s},
                                                         {u"model"_s, u"peer-model"_s},
                                                         {u"snapshotHash"_s, u"${snapshotHash}"_s},
                                                         {u"text"_s, u"arrive"_s},
                                                         {u"usage"_s, QJsonObject{}},
                                                         {u"latencyMs"_s, 3}}}}}));

        TestWindow window(TestWindow::Toolkit::gtk);
        const auto pid = window.show(u"view"_s, u"The parcel will come tomorrow."_s);
        QVERIFY(pid);
        QVERIFY(window.select(18, 22)); // "come"
        settleDesktop(300);
        const xcb_window_t focusBefore = inputFocus();

        SystemClock clock;
        QTemporaryDir folder;
        PlatformServices platform = makeLinuxPlatform(clock);
        {
            SessionCredentialStore credentials(u"session"_s, platform.secretStore);
            QVERIFY(run(credentials.save(token)));
        }
        ZuvEnvironment environment(platform.appearance.get(), clock);
        QQmlEngine engine;
        setUpZuvEngine(engine, &environment);
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = std::move(platform);
        options.serviceBaseURL = peer->baseUrl();
        options.accountBaseURL = peer->baseUrl();
        options.logDirectory = folder.filePath(u"logs"_s);
        options.glitchTipEnvironment = GlitchTipEnvironment{};
        options.envelopeQueueDirectory = folder.filePath(u"envelopes"_s);
        options.journalURL = folder.filePath(u"fix-journal.json"_s);
        options.arguments = QStringList{u"dazeviza"_s, u"--ui-testing"_s};
        options.localRun = true;
        options.qmlEngine = &engine;
        auto runtime = std::make_unique<AppRuntime>(std::move(options));
        runtime->start();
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
        QCOMPARE(card.target()->original, u"come"_s);
        card.rewriteAction(u"improve"_s);
        QVERIFY(settleUntil([&] { return card.phase().kind != Kind::loading; }, 15000));
        QCOMPARE(card.phase().kind, Kind::result);
        card.replace();
        QVERIFY(settleUntil([&] { return card.phase().kind != Kind::applying; }, 15000));
        QCOMPARE(card.phase().kind, Kind::applied);
        QCOMPARE(fieldValue(window), u"The parcel will arrive tomorrow."_s);
        // The card never took the keyboard: the GTK window still has the input focus.
        QCOMPARE(inputFocus(), focusBefore);

        card.undoFromCard();
        QVERIFY(!card.isVisible());
        QVERIFY(settleUntil([&] { return fieldValue(window) == u"The parcel will come tomorrow."_s; }, 15000));

        run(runtime->stop());
        runtime.reset();
    }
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
