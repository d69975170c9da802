// test-needs: desktop
// test-needs: peer
// The rewrite card on the real X11 desktop: `scripts/run --desktop` checks what is typed into the
// GTK test window against its local service peer. With a word selected and nothing to correct,
// an XTest click on the clear badge opens the rewrite card; "Improve it" is answered by the peer
// (its improve leaves out filler words), Replace writes the rewrite into the GTK text view (read
// here through Atspi, independently of the application) while the GTK window keeps the keyboard
// focus, and Undo on the applied face restores the text. Real time is waited: the processes are
// real. The buttons are clicked at fixed distances from the card's edges (the card is 440 wide).
#include "support/TestMain.h"
#include "support/desktop/DesktopRun.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"
#include "support/desktop/CardDesktop.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace {

using dz::test::buildFolder;
using dz::test::DesktopRun;
using namespace dz::test::cards;

constexpr int stepMilliseconds = 120000;

QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../../..")).absolutePath(); }

// The rewrite card's window: the application's overlay window 440 wide.
std::optional<QRect> cardWindow(xcb_connection_t *connection) { return overlayWindowOfWidth(connection, 440); }

// The badge: the application's square overlay window.
std::optional<QRect> badgeWindow(xcb_connection_t *connection) {
    for (const OverlayWindow &window : overlayWindows(connection)) {
        if (window.geometry.width() == window.geometry.height()) {
            return window.geometry;
        }
    }
    return std::nullopt;
}

// The first chip ("Improve it") beside the tone pad; Replace at the leading end of the result's
// button row; Undo at the trailing end of the applied face.
QPoint improveChip(const QRect &card) { return {card.x() + 310, card.y() + 152}; }
QPoint replaceButton(const QRect &card) { return {card.x() + 70, card.y() + card.height() - 62}; }
QPoint undoButton(const QRect &card) { return {card.x() + card.width() - 70, card.y() + card.height() - 62}; }

// The run's diagnostic events of the rewrite card (its log's path is printed at the start).
QString rewriteEvents(DesktopRun &run) {
    const auto match = QRegularExpression(QStringLiteral("log: (\\S+)")).match(run.printed());
    QFile log(match.captured(1));
    if (!match.hasMatch() || !log.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(no log)");
    }
    QStringList events;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.contains("rewrite") || line.contains("badge")) {
            events.append(QString::fromUtf8(line.left(300)));
        }
    }
    return events.join(QLatin1Char('\n'));
}

} // namespace

class RewriteCardDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void improveReplaceAndUndoKeepTheFocus() {
        if (!QFileInfo(buildFolder() + QStringLiteral("/src/dazeviza")).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        dz::test::XTestUser user;
        QVERIFY(user.isConnected());
        xcb_connection_t *const x = user.connection();
        dz::test::TestWindow gtk(dz::test::TestWindow::Toolkit::gtk);
        const auto pid = gtk.show(QStringLiteral("view"), QString());
        QVERIFY(pid);

        DesktopRun run(repositoryRoot());
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: idle$")), stepMilliseconds), qPrintable(run.printed()));
        const QString typed = QStringLiteral("The parcel will really come tomorrow.");
        QVERIFY(gtk.type(typed));
        // A first check that finds nothing prints no corrections line: its end is the state's.
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: analyzing_ai$")), 60000), qPrintable(run.printed()));
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: observing_field$")), 60000), qPrintable(run.printed()));
        QVERIFY(gtk.select(16, 27)); // "really come"
        dz::test::settleDesktop(500);

        std::optional<QRect> badge;
        QVERIFY2(dz::test::settleUntil([&] { return (badge = badgeWindow(x)).has_value(); }, 20000),
                 qPrintable(describe(overlayWindows(x))));
        const Focus before = focusOf(x);
        QVERIFY(!before.activeWindow.isEmpty());

        // The clear badge's press opens the rewrite card on the selection: the housekeeping's first
        // pass loaded the account of the run's session token, so the run is signed in.
        click(x, badge->center());
        std::optional<QRect> card;
        QVERIFY2(dz::test::settleUntil([&] { return (card = cardWindow(x)).has_value(); }, 20000),
                 qPrintable(describe(overlayWindows(x)) + QLatin1Char('\n') + rewriteEvents(run)));
        dz::test::settleDesktop(800);
        card = cardWindow(x);
        QVERIFY(card);
        QVERIFY(focusOf(x) == before);

        // "Improve it": the card changes to the result (another height) once the peer answered.
        const int choosingHeight = card->height();
        click(x, improveChip(*card));
        QVERIFY2(dz::test::settleUntil(
                     [&] {
                         card = cardWindow(x);
                         return card && card->height() != choosingHeight;
                     },
                     20000),
                 qPrintable(describe(overlayWindows(x))));
        dz::test::settleDesktop(800);
        card = cardWindow(x);
        QVERIFY(card);

        // Replace writes the rewrite over the selection; the focus stays in the GTK window.
        click(x, replaceButton(*card));
        QString text;
        const QString rewritten = QStringLiteral("The parcel will come tomorrow.");
        QVERIFY2(dz::test::settleUntil([&] { text = textOf(*pid).value_or(QString()); return text == rewritten; }, 20000),
                 qPrintable(text + QLatin1Char('\n') + describe(overlayWindows(x))));
        QVERIFY(focusOf(x) == before);

        // The applied face offers Undo until it closes 4 s later; Undo closes it at once.
        QElapsedTimer clicking;
        clicking.start();
        while (clicking.elapsed() < 15000) {
            const auto now = cardWindow(x);
            if (!now || text != rewritten) {
                break;
            }
            click(x, undoButton(*now));
            dz::test::settleDesktop(300);
            text = textOf(*pid).value_or(QString());
        }
        QVERIFY2(dz::test::settleUntil([&] { text = textOf(*pid).value_or(QString()); return text == typed; }, 20000),
                 qPrintable(text));
        QVERIFY(focusOf(x) == before);
        QVERIFY(dz::test::settleUntil([&] { return !cardWindow(x).has_value(); }, 5000));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    RewriteCardDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_rewrite_card_desktop.moc"
