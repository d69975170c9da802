// Droplets and confetti: the pure generators (fixed seeds, unsigned arithmetic, nothing for
// counts below 1 or after 2.2 s), the burst timed on the injected clock, the confetti view that
// fires only on a change and stops its frames when the burst ends, and the backdrop's pose.
#include "DazEvizaUI/ZuvParticles.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQmlProperty>

#include <cmath>
#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks the particle effects at three levels: the pure functions that compute droplets and
// confetti, the burst object that times one throw, and the QML views that draw them. The
// generators depend only on their arguments, so the tests compare two calls or match numbers
// worked out separately. A burst holds a trigger and a start on the manual clock, and the confetti
// canvas follows it from a change of the trigger until the burst is cleared. The backdrop is
// checked for when it moves and where it rests.
bool samePieces(const QList<ZuvConfettiPiece> &a, const QList<ZuvConfettiPiece> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Shape, colour and opacity are not compared, so two pieces that differ only there count
        // as the same.
        if (a[i].centre != b[i].centre || a[i].rotation != b[i].rotation || a[i].size != b[i].size) {
            return false;
        }
    }
    return true;
}

// The tolerance is absolute, in pixels for positions and sizes. NaN fails it, since no comparison
// with NaN is true.
bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

} // namespace

class ParticlesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void droplets_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("drawn");
        QTest::addRow("none") << 0 << 0;
        QTest::addRow("below zero draws nothing") << -3 << 0;
        QTest::addRow("the backdrop's 14") << 14 << 14;
        QTest::addRow("the recap's 22") << 22 << 22;
    }
    void droplets() {
        QFETCH(int, count);
        const auto drops = zuvDroplets({200, 100}, count);
        QTEST(int(drops.size()), "drawn");
        // A second call must give the same list, so the generator may keep no state between calls;
        // otherwise the droplets would jump at each repaint.
        QCOMPARE(zuvDroplets({200, 100}, count), drops);
        for (const QRectF &drop : drops) {
            QVERIFY(drop.width() >= 4 && drop.width() < 16 && drop.width() == drop.height());
            // Only the top left corner is held inside the canvas. A droplet at x = 196.7 that is
            // 5.0428 wide ends at about 201.74, past the width of 200.
            QVERIFY(drop.x() >= 0 && drop.x() < 200 && drop.y() >= 0 && drop.y() < 100);
        }
    }

    void firstDropletFromTheGenerator() {
        // Drawn apart from the code: xorshift64 (13, 7, 17) from 0xf519f86ee2385b73.
        const QRectF first = zuvDroplets({200, 100}, 1).first();
        QVERIFY(near(first.width(), 5.0428));
        // As shares of the canvas this is 196.7 / 200 = 0.9835 across and 76.45 / 100 = 0.7645
        // down.
        QVERIFY(near(first.x(), 196.7));
        QVERIFY(near(first.y(), 76.45));
        // The droplets keep their places, scaled to the canvas.
        const QRectF doubled = zuvDroplets({400, 200}, 1).first();
        // On the canvas of 400 × 200 the same droplet moves to x = 393.4, but its width stays
        // 5.0428: positions scale and sizes do not.
        QVERIFY(near(doubled.x(), 2 * first.x()) && near(doubled.width(), first.width()));
    }

    void confettiPieces_data() {
        QTest::addColumn<qint64>("trigger");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("size");
        // Drawn apart from the code, at t = 0.5 on 392 × 400.
        QTest::addRow("trigger 0") << qint64(0) << -8.2996425977517 << 372.7145375641911 << 13.3279;
        QTest::addRow("trigger 1") << qint64(1) << 121.58798121696736 << 471.7502335441124 << 10.8331;
        // A negative trigger has to wrap to the unsigned value before it seeds the generator. Here
        // x is 435.8 on a canvas 392 wide, so pieces may fly past the edges and are not clamped.
        QTest::addRow("trigger -1 is 2^64 - 1") << qint64(-1) << 435.8065298895557 << 149.7999418106403 << 11.0131;
    }
    void confettiPieces() {
        QFETCH(qint64, trigger);
        const auto pieces = zuvConfettiPieces(trigger, 0.5, {392, 400});
        QCOMPARE(pieces.size(), 46);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, size);
        // The message prints the x that was computed, since QVERIFY alone would only show the
        // failed expression.
        QVERIFY2(near(pieces[0].centre.x(), x), qPrintable(QString::number(pieces[0].centre.x())));
        QVERIFY(near(pieces[0].centre.y(), y));
        QVERIFY(near(pieces[0].size, size));
        // Pieces 0 and 3 are stars while 1 and 2 are not, so the shape depends on the place in the
        // list and is the same for each trigger tested.
        QVERIFY(pieces[0].star && !pieces[1].star && !pieces[2].star && pieces[3].star);
        QCOMPARE(pieces[7].colorIndex, 1);
        // The opacity falls in a straight line over 2.2 s: at 0.5 s it is 1 - 0.227 = 0.773.
        QVERIFY(near(pieces[0].opacity, 1 - 0.5 / 2.2));
        // The same trigger throws the same pattern; the next one another.
        QVERIFY(samePieces(pieces, zuvConfettiPieces(trigger, 0.5, {392, 400})));
        // For the row with trigger -1 the next trigger is 0, so this also compares patterns across
        // the unsigned wrap.
        QVERIFY(!samePieces(pieces, zuvConfettiPieces(trigger + 1, 0.5, {392, 400})));
    }

    void confettiStartsAtTheOriginAndEndsAt2_2() {
        const auto start = zuvConfettiPieces(7, 0, {392, 400});
        QCOMPARE(start.size(), 46);
        for (const auto &piece : start) {
            // The origin is the middle of the width, 392 / 2 = 196, and 0.42 of the height, 400 ×
            // 0.42 = 168.
            QCOMPARE(piece.centre, QPointF(196, 168));
            QCOMPARE(piece.opacity, 1.0);
        }
        // No piece leaves the list early: all 46 are there just before the end, and at exactly 2.2
        // s the list is empty.
        QCOMPARE(zuvConfettiPieces(7, 2.19, {392, 400}).size(), 46);
        QVERIFY(zuvConfettiPieces(7, 2.2, {392, 400}).isEmpty());
        QVERIFY(zuvConfettiPieces(7, 5, {392, 400}).isEmpty());
        // NaN must be caught explicitly, because a check for "time is at least 2.2" is false for
        // it and would let NaN positions through.
        QVERIFY(zuvConfettiPieces(7, std::numeric_limits<double>::quiet_NaN(), {392, 400}).isEmpty());
    }

    void burstIsClearedAfterItsOwnStart() {
        ManualClock clock;
        ZuvConfettiBurst burst(clock);
        QVERIFY(!burst.running());
        burst.fire(1, false);
        QVERIFY(burst.running());
        clock.advance(1s);
        // Firing again during a burst replaces the trigger and restarts the time at 0, but the
        // wait of the first burst is still due at 2.3 s.
        burst.fire(2, false);
        QCOMPARE(burst.elapsedSeconds(), std::optional(0.0));
        clock.advance(1300ms); // the first burst's wait ends: the start is no longer its own
        QVERIFY(burst.running());
        QCOMPARE(burst.trigger(), qint64(2));
        clock.advance(999ms);
        QVERIFY(burst.running());
        // The second burst began at 1 s and is cleared at 3.3 s. The wait of 2.3 s is longer than
        // the 2.2 s the pieces live, so nothing visible is cut off.
        clock.advance(1ms); // 2.3 s after the second change
        QVERIFY(!burst.running());
        burst.fire(3, true); // reduce motion or serious
        QVERIFY(!burst.running());
    }

    void viewFiresOnlyOnAChangeAndStopsItsFrames() {
        KitEngine kit;
        // The view is created with trigger 5, and that first value must not count as a change. The
        // white background lets the pixel count below tell pieces from empty canvas.
        auto view = kit.show(u"ZuvConfetti { width: 392; height: 400; trigger: 5 }"_s, {392, 400}, QColor(0xFFFFFF));
        QVERIFY(view);
        auto *canvas = qobject_cast<ZuvConfettiCanvas *>(view->find(u"confetti.canvas"_s));
        QObject *frames = view->root()->findChild<QObject *>(u"confetti.frames"_s);
        QVERIFY(canvas && frames);
        QVERIFY(!canvas->running());
        QVERIFY(!frames->property("running").toBool());
        view->root()->setProperty("trigger", 6);
        QVERIFY(canvas->running());
        QVERIFY(frames->property("running").toBool());
        kit.clock().advance(300ms);
        // Moving the manual clock does not itself draw anything, so a repaint is asked for before
        // the grab.
        canvas->update();
        const QImage frame = view->grab();
        saveGallery(u"uikit"_s, u"confetti"_s, u"t0.3"_s, frame);
        int coloured = 0;
        // Every fourth pixel in both directions is sampled, about 98 × 100 = 9800 points at a
        // pixel ratio of 1, and more than 20 of them must not be white.
        for (int y = 0; y < frame.height(); y += 4) {
            for (int x = 0; x < frame.width(); x += 4) {
                coloured += frame.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
            }
        }
        QVERIFY(coloured > 20);
        // Together with the 300 ms above this makes 2.3 s, the moment the burst is cleared.
        kit.clock().advance(2000ms);
        QVERIFY(!canvas->running());
        // The idle view costs nothing: its frame animation is stopped.
        QVERIFY(!frames->property("running").toBool());
    }

    void reduceMotionAndSeriousFireNothing_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("serious");
        QTest::addRow("reduce motion") << true << false;
        QTest::addRow("serious") << false << true;
    }
    void reduceMotionAndSeriousFireNothing() {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, serious);
        KitEngine kit;
        // The setting is made before the view is shown, so it already holds when the trigger
        // changes.
        kit.appearance().setReduceMotion(reduceMotion);
        // The alias passes the root's trigger on to the confetti inside the scope, so the test can
        // set it from outside; the placeholder becomes the QML literal true or false.
        auto view = kit.show(u"ZuvSeriousScope { width: 300; height: 300; serious: %1; property alias trigger: c.trigger; ZuvConfetti { id: c; anchors.fill: parent } }"_s
                                 .arg(serious ? u"true"_s : u"false"_s),
                             {300, 300});
        QVERIFY(view);
        view->root()->setProperty("trigger", 1);
        auto *canvas = qobject_cast<ZuvConfettiCanvas *>(view->find(u"confetti.canvas"_s));
        QVERIFY(!canvas->running());
    }

    void backdropPose_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("serious");
        QTest::addColumn<bool>("animating");
        QTest::addRow("motion on") << false << false << true;
        QTest::addRow("reduce motion rests") << true << false << false;
        // Unlike the confetti, the backdrop does not stop for a serious scope; only reduced motion
        // brings it to rest.
        QTest::addRow("serious still animates") << false << true << true;
    }
    void backdropPose() {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, serious);
        KitEngine kit;
        kit.appearance().setReduceMotion(reduceMotion);
        auto view = kit.show(u"ZuvSeriousScope { width: 400; height: 300; serious: %1; ZuvBackdrop { objectName: \"b\"; anchors.fill: parent } }"_s
                                 .arg(serious ? u"true"_s : u"false"_s),
                             {400, 300});
        QVERIFY(view);
        QQuickItem *backdrop = view->find(u"b"_s);
        QTEST(backdrop->property("animating").toBool(), "animating");
        // Exact positions are checked only at rest, since the blob's place changes with the phase
        // while the backdrop animates.
        if (reduceMotion) {
            QCOMPARE(backdrop->property("phase").toDouble(), 0.0);
            QQuickItem *blob = view->find(u"backdrop.blob1"_s);
            QCOMPARE(blob->rotation(), -6.0);
            QCOMPARE(blob->property("wobble").toDouble(), 0.0);
            // Centred 10 below its anchor (0.05 w, 0.08 h), 0.9 w across.
            QCOMPARE(blob->x() + blob->width() / 2, 20.0);
            QCOMPARE(blob->y() + blob->height() / 2, 24.0 + 10);
            QCOMPARE(blob->width(), 360.0);
        }
    }
};

DZ_TEST_GUI_MAIN(ParticlesTest)
#include "tst_particles.moc"
