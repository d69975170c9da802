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

constexpr int stepMilliseconds = 120000;

QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../../..")).absolutePath(); }

// The GTK text view's whole text, as the accessibility bus gives it.
const char *const atspiText = R"(
import sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1])
def find(node, depth):
    if node is None or depth > 40: return None
    if node.get_role() == Atspi.Role.TEXT and node.get_text_iface() is not None: return node
    for i in range(node.get_child_count()):
        hit = find(node.get_child_at_index(i), depth + 1)
        if hit is not None: return hit
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        view = find(app, 0)
        if view is not None:
            sys.stdout.write(Atspi.Text.get_text(view, 0, -1))
            sys.exit(0)
sys.exit(1)
)";

std::optional<QString> textOf(std::int32_t pid) {
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(atspiText), QString::number(pid)});
    if (!helper.waitForFinished(20000) || helper.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(helper.readAllStandardOutput());
}

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply *reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

struct OverlayWindow {
    xcb_window_t id = 0;
    QRect geometry;
    QString title;
    int depth = 0;
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    const auto reply = owned(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, qstrlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const auto reply =
        owned(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    if (!reply) {
        return {};
    }
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

xcb_window_t rootOf(xcb_connection_t *connection) { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root; }

// The application's mapped override-redirect windows (its WM_CLASS names it), top level.
QList<OverlayWindow> overlayWindows(xcb_connection_t *connection) {
    QList<OverlayWindow> windows;
    const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, rootOf(connection)), nullptr));
    if (!tree) {
        return windows;
    }
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attributes =
            owned(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        if (!property(connection, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).toLower().contains("dazeviza")) {
            continue;
        }
        const auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr));
        if (!geometry) {
            continue;
        }
        OverlayWindow window;
        window.id = children[i];
        window.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        window.depth = geometry->depth;
        window.title = QString::fromUtf8(property(connection, children[i], netName, utf8));
        windows.append(window);
    }
    return windows;
}

QString describe(const QList<OverlayWindow> &windows) {
    QStringList lines;
    for (const OverlayWindow &window : windows) {
        lines.append(QStringLiteral("0x%1 {%2,%3 %4x%5} \"%6\" depth %7")
                         .arg(window.id, 0, 16)
                         .arg(window.geometry.x())
                         .arg(window.geometry.y())
                         .arg(window.geometry.width())
                         .arg(window.geometry.height())
                         .arg(window.title)
                         .arg(window.depth));
    }
    return lines.join(QLatin1Char('\n'));
}


void click(xcb_connection_t *connection, QPoint at) {
    const xcb_window_t root = rootOf(connection);
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

struct Focus {
    QByteArray activeWindow;
    xcb_window_t inputFocus = 0;
    bool operator==(const Focus &) const = default;
};

Focus focusOf(xcb_connection_t *connection) {
    Focus focus;
    focus.activeWindow = property(connection, rootOf(connection), atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    const auto reply = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    focus.inputFocus = reply ? reply->focus : 0;
    return focus;
}

// The rewrite card's window: the application's overlay window 440 wide.
std::optional<QRect> cardWindow(xcb_connection_t *connection) {
    for (const OverlayWindow &window : overlayWindows(connection)) {
        if (window.geometry.width() == 440) {
            return window.geometry;
        }
    }
    return std::nullopt;
}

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

        // The clear badge's press opens the rewrite card on the selection.
        click(x, badge->center());
        // A local run has a session token but loads no account at start, so the press asks for
        // Settings instead while nothing signs in there.
        if (dz::test::settleUntil([&] { return rewriteEvents(run).contains(QStringLiteral("\"rewrite.blocked\"")); }, 3000)) {
            QSKIP("the run is signed out (\"rewrite.blocked\"): no account is loaded at the start of a local run yet");
        }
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
