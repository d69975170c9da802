// test-needs: desktop
// The overlay on the real X11 desktop, as a person meets it: `scripts/run --desktop` checks what
// is typed into the GTK test window against a local service peer of its own and marks the
// findings. What the accessibility bus says about the words (read here through Atspi by a small
// Python helper, independently of the application) is compared with the X windows the
// application maps; the clicks are XTest clicks. Real time is waited: the processes are real.
#include "support/TestMain.h"
#include "support/desktop/DesktopRun.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/XTestUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

using dz::test::buildFolder;
using dz::test::DesktopRun;

// Limit for each of the two start-up lines awaited from the run; the waits after them have shorter
// limits of their own.
constexpr int stepMilliseconds = 120000;

// Counts on the test's folder lying three levels below the root: moving the test means changing
// this path. absolutePath() also resolves the ".." parts.
QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../../..")).absolutePath(); }
// What the accessibility bus says about the GTK window's text view: the caret offset and the
// screen extents of each [start, end) range.
const char *const atspiHelper = R"(
import json, sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1]); ranges = json.loads(sys.argv[2])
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
            words = []
            for start, end in ranges:
                r = Atspi.Text.get_range_extents(view, start, end, Atspi.CoordType.SCREEN)
                words.append([r.x, r.y, r.width, r.height])
            print(json.dumps({"caret": Atspi.Text.get_caret_offset(view), "words": words}))
            sys.exit(0)
sys.exit(1)
)";

// One reading of the text view. The words stand in the order of the ranges asked for, and a caret
// of -1 means that the answer held none.
struct TextView {
    int caret = -1;
    QList<QRect> words;
};

// Starts a new Python process for each reading, so the answer is the state at that moment. The
// ranges travel as JSON, for example [[7,14],[15,18]]. Returns nullopt when the helper takes over
// 20 s or exits with an error, which includes finding no text view for this pid; callers that poll
// simply try again.
std::optional<TextView> readTextView(std::int32_t pid, const QList<std::pair<int, int>> &ranges) {
    QJsonArray list;
    for (const auto &[start, end] : ranges) {
        list.append(QJsonArray{start, end});
    }
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(atspiHelper), QString::number(pid),
                  QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    if (!helper.waitForFinished(20000) || helper.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonObject answer = QJsonDocument::fromJson(helper.readAllStandardOutput()).object();
    TextView view;
    view.caret = answer.value(QStringLiteral("caret")).toInt(-1);
    for (const QJsonValue &word : answer.value(QStringLiteral("words")).toArray()) {
        const QJsonArray r = word.toArray();
        view.words.append(QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()));
    }
    return view;
}

// XCB hands out replies allocated with malloc, so they have to be released with free and not with
// delete.
template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply *reply) {
    // A failed request gives a null reply. The pointer is then empty, free is not called, and
    // callers test it like any other pointer.
    return ReplyPointer<Reply>(reply, &std::free);
}

// A copy of a window's state at one moment. It does not follow the window, so every poll has to
// build the list anew.
struct OverlayWindow {
    xcb_window_t id = 0;
    QRect geometry;
    QString title;
    QList<QRect> bounding; // the window's shape, in window coordinates
    // Only printed by describe(), as a help when a check fails; no check depends on it.
    int inputRectangles = 0;
    int depth = 0;
};

// The 0 (only_if_exists) makes the server create an unknown atom. A name can therefore be looked
// up before any program has used it, as is done for the compositor's selection.
xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    const auto reply = owned(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, qstrlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Returns the raw bytes, and an empty array when the request fails, the property is absent or it
// has another type. The length of 4096 counts units of 4 bytes, so anything beyond 16384 bytes is
// cut off.
QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const auto reply =
        owned(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    if (!reply) {
        return {};
    }
    // Copies the bytes, because the reply that owns them is freed on return.
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// Takes the first screen of the display; windows on other screens are not seen by this test.
xcb_window_t rootOf(xcb_connection_t *connection) { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root; }

// For a window that was never shaped the server answers with one rectangle covering all of it, so
// an uncut window has its full area and not an empty list. A failed request does give an empty
// list.
QList<QRect> shapeRectangles(xcb_connection_t *connection, xcb_window_t window, xcb_shape_kind_t kind) {
    QList<QRect> rectangles;
    const auto reply =
        owned(xcb_shape_get_rectangles_reply(connection, xcb_shape_get_rectangles(connection, window, kind), nullptr));
    if (!reply) {
        return rectangles;
    }
    const xcb_rectangle_t *each = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i) {
        rectangles.append(QRect(each[i].x, each[i].y, each[i].width, each[i].height));
    }
    return rectangles;
}

// The application's mapped override-redirect windows (its WM_CLASS names it), top level.
QList<OverlayWindow> overlayWindows(xcb_connection_t *connection) {
    QList<OverlayWindow> windows;
    // Override-redirect windows are not reparented by the window manager, so they are found among
    // the direct children of the root.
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
        // A window can disappear between the tree query and this request. Its reply is then null
        // and the window is skipped; the geometry request below is guarded in the same way.
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        // WM_CLASS holds two strings, each ended by a zero byte. The array keeps its full length,
        // so the search covers both of them.
        if (!property(connection, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).toLower().contains("dazeviza")) {
            continue;
        }
        // The position is relative to the parent. Here that is the root, so it can be compared
        // directly with the screen extents from the accessibility bus.
        const auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr));
        if (!geometry) {
            continue;
        }
        OverlayWindow window;
        window.id = children[i];
        window.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        window.depth = geometry->depth;
        window.title = QString::fromUtf8(property(connection, children[i], netName, utf8));
        window.bounding = shapeRectangles(connection, children[i], XCB_SHAPE_SK_BOUNDING);
        window.inputRectangles = int(shapeRectangles(connection, children[i], XCB_SHAPE_SK_INPUT).size());
        windows.append(window);
    }
    return windows;
}

QString describe(const QList<OverlayWindow> &windows) {
    QStringList lines;
    for (const OverlayWindow &window : windows) {
        lines.append(QStringLiteral("0x%1 {%2,%3 %4x%5} \"%6\" shape %7 rects, input %8 rects, depth %9")
                         .arg(window.id, 0, 16)
                         .arg(window.geometry.x())
                         .arg(window.geometry.y())
                         .arg(window.geometry.width())
                         .arg(window.geometry.height())
                         .arg(window.title)
                         .arg(window.bounding.size())
                         .arg(window.inputRectangles)
                         .arg(window.depth));
    }
    return lines.join(QLatin1Char('\n'));
}

// Adds up the single areas, which is the covered area as long as the rectangles do not overlap:
// 3x2 and 4x1 give 10.
int shapeArea(const QList<QRect> &rectangles) {
    int area = 0;
    for (const QRect &r : rectangles) {
        area += r.width() * r.height();
    }
    return area;
}

// Moves the real pointer and presses and releases button 1 at a root position. No window is named
// as the target: the server delivers the click to whatever accepts input there, which is what the
// tests of the underline and the badge depend on.
void click(xcb_connection_t *connection, QPoint at) {
    const xcb_window_t root = rootOf(connection);
    // The detail 0 means an absolute position; 1 would be a movement relative to the current one.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // The answer itself is not needed. Waiting for it flushes the requests and shows that the
    // server has handled them; how the clicked program reacts must still be awaited separately.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Holds both the window manager's active window and the server's input focus, since either could
// change without the other. Two readings are equal only if both agree.
struct Focus {
    QByteArray activeWindow;
    xcb_window_t inputFocus = 0;
    bool operator==(const Focus &) const = default;
};

// A failed request leaves its part empty or 0 and raises no error, so a caller must check that the
// reading holds something before comparing it.
Focus focusOf(xcb_connection_t *connection) {
    Focus focus;
    focus.activeWindow = property(connection, rootOf(connection), atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    const auto reply = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    focus.inputFocus = reply ? reply->focus : 0;
    return focus;
}

} // namespace

class OverlayDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFindingsAreMarkedUnderTheirWordsAndTheBadgeTakesNoFocus_data() {
        QTest::addColumn<QString>("scaleFactor");
        QTest::addColumn<bool>("compositor");
        // Each of the other rows changes one condition against this one: the scale or the
        // compositing manager, not both.
        QTest::newRow("unscaled") << QString() << false;
        QTest::newRow("QT_SCALE_FACTOR=2") << QStringLiteral("2") << false;
        QTest::newRow("xcompmgr") << QString() << true;
    }
    void theFindingsAreMarkedUnderTheirWordsAndTheBadgeTakesNoFocus() {
        QFETCH(const QString, scaleFactor);
        QFETCH(const bool, compositor);
        // A compositing manager for this row only: the windows are translucent and unshaped.
        QProcess compositing;
        // QVERIFY and QSKIP leave the function early, so the stopping is tied to the scope. The
        // guard is declared after the process and therefore runs before the process object is
        // destroyed. It asks politely first and kills after 5 s.
        const auto stopCompositing = qScopeGuard([&] {
            if (compositing.state() != QProcess::NotRunning) {
                compositing.terminate();
                if (!compositing.waitForFinished(5000)) {
                    compositing.kill();
                    compositing.waitForFinished(5000);
                }
            }
        });
        // Points to X pixels: the overlay's sizes (10 pt least underline, the bubble 4 pt left
        // of its word) are in points.
        const int pixelsPerPoint = scaleFactor.isEmpty() ? 1 : scaleFactor.toInt();
        if (!QFileInfo(buildFolder() + QStringLiteral("/src/dazeviza")).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        dz::test::XTestUser user;
        QVERIFY(user.isConnected());
        xcb_connection_t *const x = user.connection();

        dz::test::TestWindow gtk(dz::test::TestWindow::Toolkit::gtk);
        // The pid is what identifies this window's application on the accessibility bus in
        // readTextView.
        const auto pid = gtk.show(QStringLiteral("view"), QString());
        QVERIFY(pid);

        if (compositor) {
            if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) {
                QSKIP("xcompmgr is not installed");
            }
            compositing.setProcessChannelMode(QProcess::ForwardedChannels);
            compositing.start(QStringLiteral("xcompmgr"), {});
            QVERIFY(compositing.waitForStarted(5000));
            // A compositing manager for screen 0 announces itself by owning this selection. A
            // started process is not enough: the wait makes sure that compositing is in place
            // before the application starts below.
            const xcb_atom_t selection = atom(x, "_NET_WM_CM_S0");
            QVERIFY(dz::test::settleUntil(
                [&] {
                    const auto owner = owned(xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr));
                    return owner && owner->owner != XCB_NONE;
                },
                10000));
        }
        // Started only after the GTK window and, in its row, the compositor are there. As a later
        // local it is also destroyed before them.
        DesktopRun run(repositoryRoot(), scaleFactor);
        const auto logLine = run.waitForLine(QRegularExpression(QStringLiteral("^log: /.*\\.jsonl$")), stepMilliseconds);
        QVERIFY2(logLine, qPrintable(run.printed()));
        // Drops the 5 characters of "log: "; the path is read again when the badge presses are
        // counted.
        const QString logPath = logLine->sliced(5);
        // Typing starts only once the application has reported that it is idle.
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: idle$")), stepMilliseconds), qPrintable(run.printed()));
        QVERIFY(gtk.type(QStringLiteral("I will recieve teh parcel")));
        // Waits until both corrections are printed on one line; before that, the underlines need
        // not exist.
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("recieve → receive, teh → the$")), 60000),
                 qPrintable(run.printed()));

        // "recieve" is [7, 14), "teh" [15, 18).
        const QList<std::pair<int, int>> ranges{{7, 14}, {15, 18}};
        const auto view = readTextView(*pid, ranges);
        QVERIFY(view && view->words.size() == 2);
        QList<OverlayWindow> windows;
        QList<OverlayWindow> underlines;
        // Points into windows, so that list must not be refilled once the wait has ended. The
        // later search for the bubble uses a list of its own.
        const OverlayWindow *badge = nullptr;
        const bool drawn = dz::test::settleUntil(
            [&] {
                windows = overlayWindows(x);
                // Each attempt starts from nothing. Otherwise underlines would pile up over the
                // polls, and the badge pointer would refer to an entry of the replaced list.
                underlines.clear();
                badge = nullptr;
                // The badge is square (also while grown); an underline is a flat strip.
                for (const OverlayWindow &window : std::as_const(windows)) {
                    if (window.geometry.width() != window.geometry.height()) {
                        underlines.append(window);
                    } else {
                        badge = &window;
                    }
                }
                // Exactly two: a third window that is not square keeps the wait going until it
                // disappears or the time is up.
                return underlines.size() == 2 && badge != nullptr;
            },
            20000);
        // Printed before the check, so that the measured words and windows are in the log also
        // when it fails.
        qInfo().noquote() << "words" << view->words << "\n" << describe(windows);
        QVERIFY2(drawn, qPrintable(describe(windows)));

        for (const QRect &word : view->words) {
            const OverlayWindow *strip = nullptr;
            for (const OverlayWindow &underline : std::as_const(underlines)) {
                // A strip belongs to the word whose left edge it shares, give or take a pixel of
                // rounding. The two words stand on one line and begin at different places, so this
                // is enough to tell them apart.
                if (std::abs(underline.geometry.x() - word.x()) <= 1) {
                    strip = &underline;
                }
            }
            QVERIFY2(strip, qPrintable(describe(underlines)));
            // Short words get the least width: at scale 2 a word 14 pixels wide needs a strip of
            // max(14, 20) = 20 pixels.
            QVERIFY(std::abs(strip->geometry.width() - std::max(word.width(), 10 * pixelsPerPoint)) <= 1);
            // The strip is centred on the word's bottom edge.
            const int middle = strip->geometry.y() + strip->geometry.height() / 2;
            // A word at y 100 with height 18 ends at 118, so a strip 6 pixels high has to begin at
            // 115. The message adds 1 because QRect::bottom() is y + height - 1.
            QVERIFY2(std::abs(middle - (word.y() + word.height())) <= 1,
                     qPrintable(QStringLiteral("strip middle %1, word bottom %2").arg(middle).arg(word.bottom() + 1)));
            // Cut to the zigzag without a compositor (less than the rectangle, more than nothing);
            // with one, the window is whole and translucent.
            const int area = shapeArea(strip->bounding);
            const int whole = strip->geometry.width() * strip->geometry.height();
            // For a strip of 60x6 the whole is 360: with the compositor the shape must be exactly
            // that, without it anything from 1 to 359.
            QVERIFY2(compositor ? area == whole : area > 0 && area < whole,
                     qPrintable(QStringLiteral("shape area %1 of %2").arg(area).arg(whole)));
            // Translucency needs a visual with an alpha channel, which has depth 32; the windows
            // cut to shape have the ordinary 24.
            QCOMPARE(strip->depth, compositor ? 32 : 24);
        }

        // A click through the underline of "recieve", in its middle, puts the caret into the word.
        const QRect recieve = view->words.at(0);
        const OverlayWindow *recieveStrip = nullptr;
        for (const OverlayWindow &underline : std::as_const(underlines)) {
            if (std::abs(underline.geometry.x() - recieve.x()) <= 1) {
                recieveStrip = &underline;
            }
        }
        QVERIFY(recieveStrip);
        // The typed text has 25 characters and the caret is still at its end. A caret inside the
        // word later on can therefore only come from the click.
        QCOMPARE(view->caret, 25);
        // The centre of the strip lies on the word's bottom edge, so the underline window is in
        // the way of the click and has to let it through.
        click(x, recieveStrip->geometry.center());
        int caret = -1;
        QVERIFY2(dz::test::settleUntil(
                     [&] {
                         const auto now = readTextView(*pid, ranges);
                         // A failed reading counts as -1, which is outside the word, and leads to
                         // another attempt.
                         caret = now ? now->caret : -1;
                         // Both ends count: 7 is before the first letter and 14 after the last
                         // one.
                         return caret >= 7 && caret <= 14;
                     },
                     10000),
                 qPrintable(QStringLiteral("caret at %1").arg(caret)));

        // Clicks on the badge never take the focus from the GTK window.
        const Focus before = focusOf(x);
        // Two empty readings would compare equal and prove nothing.
        QVERIFY(!before.activeWindow.isEmpty());
        // A copy, so that all three clicks go to the same point whatever size the badge takes in
        // between.
        const QRect badgeFrame = badge->geometry;
        for (int i = 0; i < 3; ++i) {
            click(x, badgeFrame.center());
            // Gives a focus change time to happen; compared at once, the old focus could still be
            // read.
            dz::test::settleDesktop(300);
            const Focus after = focusOf(x);
            QVERIFY2(after == before, qPrintable(QStringLiteral("focus 0x%1 -> 0x%2")
                                                     .arg(before.inputFocus, 0, 16)
                                                     .arg(after.inputFocus, 0, 16)));
        }
        // The clicks did reach the badge: each opened the review.
        const auto pressesLogged = [&] {
            // Opened anew for every poll, because the application keeps writing to it. An
            // unreadable log gives -1, which can never be taken for the expected count. The
            // quotation marks in the pattern keep longer event names from matching.
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("\"suggestions.opened\"")) : -1;
        };
        // Exactly 3, one for each click. Without this the focus check would also pass if the
        // clicks had missed the badge.
        QVERIFY2(dz::test::settleUntil([&] { return pressesLogged() == 3; }, 10000),
                 qPrintable(QStringLiteral("%1 presses logged").arg(pressesLogged())));

        // The pointer resting on "teh" brings the bubble over the word after the dwell (the
        // application's real clock: the wait is bounded, not a sleep).
        const QRect teh = view->words.at(1);
        const xcb_window_t root = rootOf(x);
        QElapsedTimer sinceMotion;
        xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(teh.center().x()),
                            std::int16_t(teh.center().y()), 0);
        // Waits until the server has handled the motion, so that the clock below does not start
        // while the request is still on its way.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        sinceMotion.start();
        std::optional<QRect> bubble;
        QList<OverlayWindow> shown;
        const bool bubbleShown = dz::test::settleUntil(
            [&] {
                shown = overlayWindows(x);
                bubble.reset();
                // Not the badge's tooltip (under the badge, still there for a moment): over the word.
                for (const OverlayWindow &window : std::as_const(shown)) {
                    // The underline of "teh" also lies over the word, so the underlines seen
                    // before are left out by their ids. The badge drops out for being square.
                    const bool known = std::any_of(underlines.cbegin(), underlines.cend(),
                                                   [&](const OverlayWindow &u) { return u.id == window.id; });
                    if (!known && window.geometry.width() != window.geometry.height() && window.geometry.intersects(teh)) {
                        bubble = window.geometry;
                    }
                }
                return bubble.has_value();
            },
            5000);
        // Includes the time until a poll noticed the bubble, so it is rather longer than the real
        // delay. It serves as a lower bound only: a bubble that comes at once fails, and the 5 s
        // above limit the other side.
        const qint64 dwell = sinceMotion.elapsed();
        qInfo().noquote() << "bubble after" << dwell << "ms:" << describe(shown);
        QVERIFY2(bubbleShown, qPrintable(describe(shown)));
        QVERIFY2(dwell >= 250, qPrintable(QStringLiteral("bubble after %1 ms").arg(dwell)));
        // With "teh" at x 300 the bubble belongs at 296, or at 292 with scale 2. Vertically the
        // two centres must meet within a pixel.
        QVERIFY2(std::abs(bubble->x() - (teh.x() - 4 * pixelsPerPoint)) <= 1 && std::abs(bubble->center().y() - teh.center().y()) <= 1,
                 qPrintable(QStringLiteral("bubble {%1,%2 %3x%4}").arg(bubble->x()).arg(bubble->y()).arg(bubble->width()).arg(bubble->height())));
    }
};

// A main of its own, because the desktop has to be chosen before the application object exists.
// The environment is created first and so outlives everything else here.
int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    // A missing desktop is a failure and not a skip, so a run without the fixture cannot pass
    // unnoticed.
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    OverlayDesktopTest test;
    // The exit code is the number of failed tests, so 0 means that none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_overlay_desktop.moc"
