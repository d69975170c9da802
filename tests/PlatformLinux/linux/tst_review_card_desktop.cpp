// test-needs: desktop
// The review card on the real X11 desktop: `scripts/run --desktop` checks what is typed into the
// GTK test window against a local service peer; the card opens beside the badge by itself. An XTest
// click on its Fix writes the fix into the GTK text view (read here through Atspi, independently
// of the application), the GTK window keeps the keyboard focus throughout, and Undo on the applied
// face restores the text. Real time is waited: the processes are real.
#include "support/TestMain.h"
#include "support/desktop/DesktopRun.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"
#include "support/desktop/CardDesktop.h"

#include <QDir>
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

// The card's window: the application's overlay window 392 wide.
std::optional<QRect> cardWindow(xcb_connection_t *connection) { return overlayWindowOfWidth(connection, 392); }

// Where the review face's Fix and the applied face's Undo are: fixed distances from the card's
// bottom and sides (the card grows upwards with its sentence).
QPoint fixButton(const QRect &card) { return {card.x() + 112, card.y() + card.height() - 102}; }
QPoint undoButton(const QRect &card) { return {card.x() + card.width() - 69, card.y() + card.height() - 64}; }

} // namespace

class ReviewCardDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixesAndUndoThroughTheCardKeepTheFocus() {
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
        QVERIFY(gtk.type(QStringLiteral("I will recieve the parcel")));
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("recieve → receive$")), 60000), qPrintable(run.printed()));

        // Auto review brings the card up beside the badge.
        std::optional<QRect> card;
        QVERIFY2(dz::test::settleUntil([&] { return (card = cardWindow(x)).has_value(); }, 20000),
                 qPrintable(describe(overlayWindows(x))));
        const Focus before = focusOf(x);
        QVERIFY(!before.activeWindow.isEmpty());

        // Fix writes the fix; the focus stays in the GTK window.
        click(x, fixButton(*card));
        QString text;
        QVERIFY2(dz::test::settleUntil([&] { text = textOf(*pid).value_or(QString()); return text == QStringLiteral("I will receive the parcel"); }, 20000),
                 qPrintable(text));
        QVERIFY(focusOf(x) == before);

        // The applied face, after the check of the fixed text, offers Undo until it closes 2.2 s
        // later; the progress face before it has the same size and nothing at Undo's place, so
        // Undo's place is clicked until the card goes (Undo closes it at once).
        QElapsedTimer clicking;
        clicking.start();
        while (clicking.elapsed() < 15000) {
            const auto now = cardWindow(x);
            if (!now) {
                break;
            }
            click(x, undoButton(*now));
            dz::test::settleDesktop(120);
        }
        QVERIFY2(dz::test::settleUntil([&] { text = textOf(*pid).value_or(QString()); return text == QStringLiteral("I will recieve the parcel"); }, 20000),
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
    ReviewCardDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_review_card_desktop.moc"
