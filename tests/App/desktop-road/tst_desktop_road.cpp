// test-needs: peer
// test-needs: desktop
// The whole road on the real desktop, as a person takes it: `dazeviza` on the Linux platform,
// signed in through the browser (a script plays the peer's authorization page), with the GTK 3
// and the Qt 6 test windows open. In each window a secret is typed into the password entry, then
// "I will recieve teh parcel tomorow." into the entry, key by key through XTest; the underlines
// come up as the application's X windows under the three words, an XTest click on the badge opens
// the review card while the window keeps the focus, its "Fix all" writes the fixes (the entry
// reads back corrected) and its Undo restores the text. The panel's Activate opens the menu bar
// window, whose Quit ends the application with "lifecycle.stopped". The secret appears in no
// request to the peer, no log line and no printed line. Each step is printed with its time since
// the first keystroke; the screen is saved under build/gallery/desktop-road/ once the underlines
// show and once the card is open. Real time is waited: the processes are real.
#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "support/GuiTestMain.h"
#include "support/desktop/AppOnDesktop.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdio>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace {

const QString typed = u"I will recieve teh parcel tomorow."_s;
const QString corrected = u"I will receive the parcel tomorrow."_s;
// "recieve", "teh", "tomorow" in the typed text.
const QList<std::pair<int, int>> wordRanges{{7, 14}, {15, 18}, {26, 33}};
// Letters only: the typist types it as it is.
const QString secret = u"QuartzLanternSecret"_s;

// The review card's window is 392 wide; the badge is square; an underline is a flat strip.
constexpr int cardWidth = 392;

// "Fix all" of the review face and Undo of the applied face: fixed distances from the card's
// bottom corners (the card grows upwards with its sentence).
QPoint fixAllButton(const QRect &card) { return {card.x() + 60, card.y() + card.height() - 47}; }
QPoint undoButton(const QRect &card) { return {card.x() + card.width() - 69, card.y() + card.height() - 64}; }

struct Marks {
    QList<cards::OverlayWindow> underlines;
    std::optional<cards::OverlayWindow> badge;
};

Marks marksOf(xcb_connection_t *x) {
    Marks marks;
    for (const cards::OverlayWindow &window : cards::overlayWindows(x)) {
        if (window.geometry.width() == cardWidth) {
            continue;
        }
        if (window.geometry.width() == window.geometry.height()) {
            marks.badge = window;
        } else {
            marks.underlines.append(window);
        }
    }
    return marks;
}

// An underline under `word`: across it, its middle on the word's bottom edge (a few pixels of
// the toolkits' rounding allowed).
bool underlines(const cards::OverlayWindow &strip, const QRect &word) {
    const int middle = strip.geometry.y() + strip.geometry.height() / 2;
    return std::abs(strip.geometry.x() - word.x()) <= 2 && strip.geometry.right() >= word.right() - 2 &&
           std::abs(middle - (word.y() + word.height())) <= 3;
}

} // namespace

class DesktopRoadTest : public QObject {
    Q_OBJECT

    std::optional<Peer> peer;
    std::optional<QUrl> tenant;
    AppKeyring keyring;
    TestStatusNotifierWatcher watcher;
    QTemporaryDir scratch;
    std::unique_ptr<XTestUser> user;
    std::unique_ptr<TestWindow> gtk;
    std::unique_ptr<TestWindow> qt;
    std::unique_ptr<AppOnDesktop> app;
    QString item;

    void step(const QString &toolkit, const QElapsedTimer &sinceKeystroke, const QString &what) {
        std::printf("%s: %s +%lld ms\n", qPrintable(toolkit), qPrintable(what), static_cast<long long>(sinceKeystroke.elapsed()));
        std::fflush(stdout);
    }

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
        user = std::make_unique<XTestUser>();
        QVERIFY(user->isConnected());
        gtk = std::make_unique<TestWindow>(TestWindow::Toolkit::gtk);
        QVERIFY(gtk->show(u"entry"_s, QString()));
        qt = std::make_unique<TestWindow>(TestWindow::Toolkit::qt);
        QVERIFY(qt->show(u"entry"_s, QString()));

        app = std::make_unique<AppOnDesktop>(*peer, *tenant, scratch.path());
        QVERIFY2(app->logPath(), qPrintable(app->printed()));
        QVERIFY2(app->waitFor([&] { return !watcher.registrations().isEmpty(); }, appStepMilliseconds),
                 "the item did not register with the panel");
        item = watcher.registrations().first();
        const QString signIn = signInThroughTheBrowser(*user, *app, watcher, item);
        QVERIFY2(signIn.isEmpty(), qPrintable(signIn + u"\n"_s + app->printed()));
    }

    void typoFixUndoInEachWindow_data() {
        QTest::addColumn<bool>("useGtk");
        QTest::newRow("gtk") << true;
        QTest::newRow("qt") << false;
    }
    void typoFixUndoInEachWindow() {
        QFETCH(const bool, useGtk);
        TestWindow &window = useGtk ? *gtk : *qt;
        const QString toolkit = useGtk ? u"gtk"_s : u"qt"_s;
        xcb_connection_t *const x = user->connection();
        QVERIFY(app->running());

        // The window in front (as from the taskbar), the secret into its password entry first,
        // key by key.
        const auto pid = window.show(u"password"_s, QString());
        QVERIFY(pid);
        QVERIFY(activateWindowOf(x, *pid));
        QVERIFY(window.show(u"password"_s, QString()));
        QVERIFY(typeText(*user, secret));
        QVERIFY(app->waitFor([&] { return window.value() == secret; }, 20000));
        QVERIFY(window.show(u"entry"_s, QString()));
        settleDesktop(500);

        QElapsedTimer sinceKeystroke;
        sinceKeystroke.start();
        QVERIFY(typeText(*user, typed));
        step(toolkit, sinceKeystroke, u"typed"_s);
        QVERIFY2(app->waitForLine(QRegularExpression(u"recieve → receive, teh → the, tomorow → tomorrow$"_s), appStepMilliseconds),
                 qPrintable(app->printed()));
        step(toolkit, sinceKeystroke, u"checked"_s);

        // The three underlines under their words, and the badge.
        std::optional<FocusedField> field;
        QVERIFY(app->waitFor([&] { return (field = focusedField(*pid, wordRanges)) && field->text == typed; }, 20000));
        QCOMPARE(field->words.size(), 3);
        Marks marks;
        const bool marked = app->waitFor(
            [&] {
                marks = marksOf(x);
                if (!marks.badge || marks.underlines.size() != 3) {
                    return false;
                }
                return std::all_of(field->words.cbegin(), field->words.cend(), [&](const QRect &word) {
                    return std::any_of(marks.underlines.cbegin(), marks.underlines.cend(),
                                       [&](const cards::OverlayWindow &strip) { return underlines(strip, word); });
                });
            },
            30000);
        QVERIFY2(marked, qPrintable(u"words %1 %2 %3\n"_s.arg(QDebug::toString(field->words.at(0)), QDebug::toString(field->words.at(1)),
                                                              QDebug::toString(field->words.at(2))) +
                                    cards::describe(cards::overlayWindows(x))));
        step(toolkit, sinceKeystroke, u"underlines over the three words"_s);
        QVERIFY(saveScreen(x, desktopRoadGalleryFile(toolkit + u"-underlines"_s)));

        // The badge's click opens the card; the window keeps the focus.
        const cards::Focus before = cards::focusOf(x);
        QVERIFY(!before.activeWindow.isEmpty());
        const int opened = int(app->eventNames().count(u"suggestions.opened"_s));
        cards::click(x, marks.badge->geometry.center());
        QVERIFY2(app->waitForEvent(u"suggestions.opened"_s, 20000, opened + 1), qPrintable(app->printed()));
        std::optional<QRect> card;
        QVERIFY(app->waitFor([&] { return (card = cards::overlayWindowOfWidth(x, cardWidth)).has_value(); }, 20000));
        QVERIFY(cards::focusOf(x) == before);
        step(toolkit, sinceKeystroke, u"card open"_s);
        // Its first frame drawn.
        settleDesktop(1500);
        QVERIFY(saveScreen(x, desktopRoadGalleryFile(toolkit + u"-card"_s)));

        // "Fix all" writes the three fixes. The accessibility bus names it ("Fix all 3") but puts
        // the card's controls at the window's corner, so it is clicked where it is drawn.
        const auto fixAll = accessibleControl(app->pid(), u"Fix all"_s);
        QVERIFY(fixAll);
        QCOMPARE(fixAll->name, u"Fix all 3"_s);
        cards::click(x, fixAllButton(*card));
        QString text;
        QVERIFY2(app->waitFor([&] { return (text = window.value()) == corrected; }, 30000), qPrintable(text));
        QVERIFY(cards::focusOf(x) == before);
        step(toolkit, sinceKeystroke, u"fixed, read back corrected"_s);

        // Undo on the applied face (shown after the check of the fixed text, for 2.2 s; the
        // progress face before it has nothing at Undo's place) restores the typed text.
        QElapsedTimer clicking;
        clicking.start();
        while (clicking.elapsed() < 15000 && window.value() == corrected) {
            const auto now = cards::overlayWindowOfWidth(x, cardWidth);
            if (!now) {
                break;
            }
            cards::click(x, undoButton(*now));
            settleDesktop(120);
        }
        QVERIFY2(app->waitFor([&] { return (text = window.value()) == typed; }, 20000), qPrintable(text));
        QVERIFY(cards::focusOf(x) == before);
        step(toolkit, sinceKeystroke, u"undone, read back as typed"_s);
        QVERIFY(app->waitFor([&] { return !cards::overlayWindowOfWidth(x, cardWidth).has_value(); }, 10000));
    }

    void theItemAnswersActivateAndQuitEndsIt() {
        QVERIFY(app->running());
        QCOMPARE(watcher.call(item, u"Activate"_s, {640, 10}).type(), QDBusMessage::ReplyMessage);
        QVERIFY2(clickControl(*user, *app, u"Quit"_s), "the menu bar window showed no Quit");
        QVERIFY2(app->finished(appStepMilliseconds), "Quit did not end the application");
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        const QStringList names = app->eventNames();
        QVERIFY(names.contains(u"lifecycle.quit_requested"_s));
        QCOMPARE(names.last(), u"lifecycle.stopped"_s);
    }

    // Nothing of the password entry left the window: not in a request to the peer (error
    // reports and log uploads go there too), not in the logs, not on the console.
    void theSecretWentNowhere() {
        QVERIFY(!app->running());
        const QByteArray needle = secret.toUtf8();
        const QList<PeerRequest> requests = peer->journal();
        QVERIFY(!requests.isEmpty());
        for (const PeerRequest &request : requests) {
            QVERIFY2(!request.body.contains(needle) && !request.query.contains(secret), qPrintable(request.path));
            for (const auto &header : request.headers) {
                QVERIFY2(!header.second.contains(secret), qPrintable(request.path));
            }
        }
        const QString logFolder = QFileInfo(*app->logPath()).absolutePath();
        int files = 0;
        for (QDirIterator it(logFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(needle), qPrintable(file.fileName()));
            ++files;
        }
        QVERIFY(files > 0);
        QVERIFY(!app->printed().contains(secret));
    }

    void cleanupTestCase() {
        app.reset();
        qt.reset();
        gtk.reset();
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
    DesktopRoadTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_road.moc"
