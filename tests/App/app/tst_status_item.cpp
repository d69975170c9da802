// The status item's image and what drives it: the pixels of every combination, the attention
// rule, one evaluation per turn that pushes only a changed image, the nap's end, the clicks'
// coordinates clamped into a work area, and a missing host logged once.
#include "App/AppStore.h"
#include "support/TestFolders.h"
#include "App/MenuBarIcon.h"
#include "App/StatusItemController.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedStatusItem.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"

#include <QDir>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

using namespace dz;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Tests set both versions straight through the public fields. Setting one announces nothing, so a
// test that expects a new image must also emit changed() or call scheduleEvaluation().
class FakeUpdater final : public AppUpdater {
public:
    std::optional<QString> downloaded;
    std::optional<QString> pending;
    [[nodiscard]] std::optional<QString> downloadedVersion() const override { return downloaded; }
    [[nodiscard]] std::optional<QString> pendingVersion() const override { return pending; }
    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    [[nodiscard]] bool hasController() const override { return false; }
    void update(const QString &) override {}
    void checkForUpdates(const QString &) override {}
};

// A face that is green everywhere, so its alpha is easy to read at any pixel.
QImage greenFace() {
    QImage face(48, 48, QImage::Format_ARGB32_Premultiplied);
    face.fill(QColor(0, 200, 0));
    return face;
}

// Premultiplied storage rounds a dimmed colour by a unit or two.
bool near(const QColor &color, QRgb rgb) {
    // Alpha is left out of the comparison, because a napping icon keeps its hue and only turns
    // more transparent. Callers check the alpha on their own.
    const QColor expected = QColor::fromRgb(rgb);
    return qAbs(color.red() - expected.red()) <= 3 && qAbs(color.green() - expected.green()) <= 3 &&
           qAbs(color.blue() - expected.blue()) <= 3;
}

QString reviewFolder() {
    const QString folder = QDir(dz::test::galleryFolder()).filePath(u"../review/shell"_s);
    // The folder has to exist before iconPixels saves into it, since QImage::save creates no
    // directories. If it can't be made, the save fails and the test with it.
    QDir().mkpath(folder);
    return QDir::cleanPath(folder);
}

// Members are built in the order written and destroyed in reverse, so the order matters: the clock
// comes first because later members refer to it, and the controller comes last so that it goes
// before the item, updater, store and preferences it points to.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    test::LogRecorder recorder{clock};
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(
        defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
        clock);
    std::unique_ptr<AppStore> store = std::make_unique<AppStore>(*preferences, nullptr, clock);
    FakeUpdater updater;
    SimulatedStatusItem item;
    // The controller reads both flags through callbacks, so flipping one notifies nobody; a test
    // has to ask for an evaluation afterwards.
    bool trusted = true;
    bool signedIn = true;
    std::unique_ptr<StatusItemController> controller;

    Fixture() {
        StatusItemController::Sources sources;
        sources.store = store.get();
        sources.preferences = preferences.get();
        sources.updater = &updater;
        // The callbacks capture this, so a Fixture has to stay where it was built.
        sources.isTrusted = [this] { return trusted; };
        sources.isSignedIn = [this] { return signedIn; };
        sources.diagnosticLog = recorder.log;
        controller = std::make_unique<StatusItemController>(item, std::move(sources));
    }
};

// Runs several rounds because work handled in one may post more for the next. Any check of a
// deferred push needs this first.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. Tests that need the full set of sources build their own Fixture, so no state carries
// over between rows.
class StatusItemTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconPixels_data() {
        QTest::addColumn<bool>("napping");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<bool>("serious");
        QTest::addColumn<bool>("hasFace");
        // Each bit is one flag, so 0 to 15 covers every combination. For example 5 is binary 0101:
        // napping and serious, giving the row "napping-serious-no-face". iconPixels reuses that
        // name for the saved file, so it must stay unique.
        for (int bits = 0; bits < 16; ++bits) {
            const bool napping = bits & 1, attention = bits & 2, serious = bits & 4, hasFace = bits & 8;
            QTest::addRow("%s%s%s%s", napping ? "napping" : "awake", attention ? "-attention" : "",
                          serious ? "-serious" : "", hasFace ? "-face" : "-no-face")
                << napping << attention << serious << hasFace;
        }
    }
    void iconPixels() {
        QFETCH(bool, napping);
        QFETCH(bool, attention);
        QFETCH(bool, serious);
        QFETCH(bool, hasFace);
        const std::optional<QImage> face = hasFace ? std::optional(greenFace()) : std::nullopt;
        const QImage image = MenuBarIcon::make(napping, attention, serious, face, 36).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(36, 36));
        // A nap scales the opacity of the disc and the face alike, so one expected alpha serves
        // both branches below.
        const int dimmed = qRound(255 * MenuBarIcon::dimmedOpacity);
        const int full = napping ? dimmed : 255;

        // The middle: the disc in serious mode, else the face, else nothing.
        const QColor middle = image.pixelColor(18, 18);
        if (serious) {
            QVERIFY2(qAbs(middle.alpha() - full) <= 2, qPrintable(QString::number(middle.alpha())));
            QVERIFY(near(middle, MenuBarIcon::discColor));
        } else if (hasFace) {
            QVERIFY(qAbs(middle.alpha() - full) <= 2);
            QVERIFY(near(middle, qRgb(0, 200, 0)));
        } else {
            QCOMPARE(middle.alpha(), 0);
        }
        // The top left corner: only a face reaches it (the disc is inset).
        const QColor corner = image.pixelColor(1, 1);
        // With a face and serious mode together the corner must be empty, which proves that the
        // disc replaces the face and isn't merely painted over it.
        QCOMPARE(corner.alpha() > 0, hasFace && !serious);

        // The dot in the lower right (y down in the image), never dimmed, on a white ring.
        const QColor dot = image.pixelColor(29, 29);
        // Eight pixels left of the dot's sample point, past the dot's edge but still on its ring.
        // These coordinates hold only for the 36 px size asked for above.
        const QColor ring = image.pixelColor(21, 29);
        // The dot's sample point mirrored vertically: 35 - 29 = 6. A dot drawn with y pointing up
        // would show here.
        const QColor upperRight = image.pixelColor(29, 6);
        if (attention) {
            QCOMPARE(dot.alpha(), 255);
            QCOMPARE(dot.rgb() & 0xFFFFFF, QRgb(MenuBarIcon::dotColor));
            QCOMPARE(ring, QColor(Qt::white));
        } else {
            // Without the dot these points may show the disc, the face or nothing, depending on
            // the row, so only the dot's and the ring's own colours are ruled out.
            QVERIFY(dot.rgb() != QColor::fromRgb(MenuBarIcon::dotColor).rgb());
            QVERIFY(ring != QColor(Qt::white));
        }
        QVERIFY((upperRight.rgb() & 0xFFFFFF) != QRgb(MenuBarIcon::dotColor));

        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // The checks above use the flat green face; the saved picture uses the real artwork, for
        // looking at by eye.
        QVERIFY(MenuBarIcon::make(napping, attention, serious, hasFace ? MenuBarIcon::face() : std::nullopt, 36)
                    .save(QDir(reviewFolder()).filePath(u"icon-"_s + name + u".png"_s)));
    }

    // The item carries every size, ARGB in network byte order.
    void pixmapsInNetworkOrder() {
        const QList<StatusItemPixmap> sizes = MenuBarIcon::pixmaps(false, true, true, std::nullopt);
        QCOMPARE(sizes.size(), 4);
        QList<int> widths;
        for (const StatusItemPixmap &pixmap : sizes) {
            widths.append(pixmap.width);
            QCOMPARE(pixmap.height, pixmap.width);
            // Four bytes a pixel and no padding between rows: the 48 px size takes exactly 48 * 48
            // * 4 = 9216 bytes.
            QCOMPARE(pixmap.argb.size(), qsizetype(pixmap.width) * pixmap.width * 4);
        }
        QCOMPARE(widths, (QList<int>{18, 24, 36, 48}));
        const StatusItemPixmap &large = sizes.at(3);
        // Reading big-endian yields 0xAARRGGBB whatever the machine's own byte order. The pixel
        // (24, 24) starts at byte (24 * 48 + 24) * 4 = 4704.
        const auto at = [&](int x, int y) {
            return qFromBigEndian<quint32>(large.argb.constData() + (qsizetype(y) * large.width + x) * 4);
        };
        QCOMPARE(at(24, 24), 0xFF000000u | MenuBarIcon::discColor);
        QCOMPARE(at(0, 0), 0u);
    }

    // Needed separately, because iconPixels would save a faceless picture and still pass if the
    // artwork failed to load.
    void theFaceArtworkLoads() { QVERIFY(MenuBarIcon::face().has_value()); }

    void attention_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("expected");
        // Only bits = 3, trusted and signed in with no update in either state, expects no
        // attention; the other fifteen rows each have at least one reason for it.
        for (int bits = 0; bits < 16; ++bits) {
            const bool trusted = bits & 1, signedIn = bits & 2, pending = bits & 4, downloaded = bits & 8;
            const bool expected = !trusted || !signedIn || pending || downloaded;
            QTest::addRow("trusted=%d signedIn=%d pending=%d downloaded=%d", trusted, signedIn, pending, downloaded)
                << trusted << signedIn << pending << downloaded << expected;
        }
    }
    void attention() {
        QFETCH(bool, trusted);
        QFETCH(bool, signedIn);
        QFETCH(bool, pending);
        QFETCH(bool, downloaded);
        QFETCH(bool, expected);
        // The bare rule is checked first, then the same inputs through a controller, to show that
        // its sources are wired to the right arguments.
        QCOMPARE(StatusItemController::needsAttention(trusted, signedIn, pending, downloaded), expected);
        Fixture f;
        f.trusted = trusted;
        f.signedIn = signedIn;
        if (pending) {
            f.updater.pending = u"2.0"_s;
        }
        if (downloaded) {
            f.updater.downloaded = u"2.0"_s;
        }
        // The sources changed after the controller was built and no event has run, so label() has
        // to read them afresh here.
        QCOMPARE(f.controller->label().needsAttention, expected);
    }

    // Shown with its first image; many changes in one turn make one push, a repeat none.
    void onePushPerTurnAndOnlyWhenChanged() {
        Fixture f;
        QVERIFY(f.item.shown);
        QCOMPARE(f.item.title, u"DazEviza"_s);
        // No settle() has run yet, so this first push comes from the controller's constructor
        // itself.
        QCOMPARE(f.item.icons.size(), 1);
        QCOMPARE(f.controller->pushCount(), 1);

        // Three separate causes in one turn: a preference, the updater's signal and the store. The
        // single push must carry the final state of them all.
        f.preferences->setSeriousMode(true);
        f.updater.pending = u"2.0"_s;
        Q_EMIT f.updater.changed();
        f.store->pause();
        QCOMPARE(f.item.icons.size(), 1); // not yet: later in the turn
        settle();
        QCOMPARE(f.item.icons.size(), 2);
        QCOMPARE(*f.controller->shownLabel(), (StatusItemController::Label{true, true, true}));

        // These requests do lead to an evaluation, but the label comes out equal to the shown one,
        // so nothing is pushed.
        f.controller->scheduleEvaluation();
        f.controller->scheduleEvaluation();
        Q_EMIT f.updater.changed();
        settle();
        QCOMPARE(f.item.icons.size(), 2);

        f.signedIn = false; // the account's change arrives through whoever wires it
        // The reason for attention moves from the pending version to the missing sign-in. The
        // label holds only the resulting yes or no, so it compares equal.
        f.updater.pending.reset();
        f.controller->scheduleEvaluation();
        settle();
        QCOMPARE(f.item.icons.size(), 2); // still needs attention: the same image
    }

    // After "Nap 1 hour" the image wakes up by itself, exactly once.
    void theNapsEndPushesOneImage() {
        Fixture f;
        f.store->pause(1h);
        settle();
        QCOMPARE(f.item.icons.size(), 2);
        QVERIFY(f.controller->shownLabel()->napping);
        // One minute short of the hour nothing may change; the next minute lands exactly on the
        // nap's end, which already counts as over.
        f.clock.advance(59min);
        settle();
        QCOMPARE(f.item.icons.size(), 2);
        f.clock.advance(1min);
        settle();
        QCOMPARE(f.item.icons.size(), 3);
        QVERIFY(!f.controller->shownLabel()->napping);
        QCOMPARE(f.item.icons.last(), MenuBarIcon::pixmaps(false, false, false, std::nullopt));
        // Another hour shows that the wake-up doesn't repeat.
        f.clock.advance(1h);
        settle();
        QCOMPARE(f.item.icons.size(), 3);
    }

    void noHostIsLoggedOnce() {
        ManualClock clock;
        test::LogRecorder recorder{clock};
        SimulatedStatusItem item;
        // Must be set before the controller exists, which is why this test can't use Fixture: that
        // builds its controller straight away. The sources other than the log stay unset, so the
        // controller has to cope without them.
        item.watcherPresent = false;
        StatusItemController::Sources sources;
        sources.diagnosticLog = recorder.log;
        StatusItemController controller(item, std::move(sources));
        QCOMPARE(item.availability(), StatusItem::Availability::unavailable);
        // The host appears and is lost again. This second loss must add no event to the one from
        // the start.
        item.setWatcherPresent(true);
        item.setWatcherPresent(false);
        const auto events = recorder.named(u"status_item.unavailable"_s);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().subsystem, u"app"_s);
    }

    void clicksAreClamped_data() {
        QTest::addColumn<QPoint>("sent");
        QTest::addColumn<QPoint>("expected");
        QTest::addColumn<QRect>("workArea");
        // Two displays side by side: 1920 × 1080 with a 30 px panel at the top, and 1280 × 1024
        // to its right without a panel.
        const QRect left(0, 30, 1920, 1050);
        const QRect right(1920, 0, 1280, 1024);
        QTest::addRow("inside the work area") << QPoint(1800, 500) << QPoint(1800, 500) << left;
        QTest::addRow("on the panel") << QPoint(1800, 10) << QPoint(1800, 30) << left;
        QTest::addRow("far above and left") << QPoint(-100000, -100000) << QPoint(0, 30) << left;
        QTest::addRow("the second display") << QPoint(2000, 100) << QPoint(2000, 100) << right;
        // This point lies on neither display, yet a work area must still be chosen: here the one
        // it is directly below.
        QTest::addRow("below the second display") << QPoint(2500, 1500) << QPoint(2500, 1023) << right;
        // Guards the choice of display and the clamping against integer overflow.
        QTest::addRow("the largest values") << QPoint(INT_MAX, INT_MAX) << QPoint(3199, 1023) << right;
    }
    void clicksAreClamped() {
        QFETCH(QPoint, sent);
        QFETCH(QPoint, expected);
        QFETCH(QRect, workArea);
        // y up against the primary's height 1080: the second display's top is at 1080.
        const std::vector<DisplayGeometry> displays{
            {1, QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)},
            {2, QRectF(1920, 0, 1280, 1024), QRectF(1920, 56, 1280, 1024), QRectF(1920, 56, 1280, 1024)},
        };
        // Clicks and results have y down while the displays have y up, so a top edge is 1080 minus
        // the upper edge. The first work area gives 1080 - 1050 = 30, the second 1080 - (56 +
        // 1024) = 0.
        const auto placed = StatusItemController::placement(sent, displays, 1080);
        QCOMPARE(placed.point, expected);
        QCOMPARE(placed.workArea, workArea);
    }

    void clicksReachTheShell() {
        Fixture f;
        QSignalSpy activated(f.controller.get(), &StatusItemController::activated);
        QSignalSpy menu(f.controller.get(), &StatusItemController::contextMenuRequested);
        // Different coordinates for the two clicks reveal a swapped x and y as well as swapped
        // signals. Both arrive without settle(), so clicks are passed on at once and not deferred
        // like images.
        f.item.deliverActivate(10, 20);
        f.item.deliverContextMenu(30, 40);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toPoint(), QPoint(10, 20)); // no screens: as sent
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu.first().first().toPoint(), QPoint(30, 40));
    }
};

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// below, after the class.
DZ_TEST_GUI_MAIN(StatusItemTest)
#include "tst_status_item.moc"
