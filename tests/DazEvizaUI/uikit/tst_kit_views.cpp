// The kit's QML views on the offscreen platform: sizes, press and disabled looks, chips, the
// update card, plain text in the bubble, serious mode and the small controls.
#include "DazEvizaUI/ZezizReaction.h"
#include "support/TestFolders.h"
#include "DazEvizaUI/ZuvButtonLip.h"
#include "DazEvizaUI/ZuvImage.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "DazEvizaUI/ZuvTypography.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// Builds small pieces of QML through KitEngine, finds their parts by object name and checks the
// properties that decide how they look. Clicks go through the real window, so hit areas and
// handlers are tested together. Time and appearance move only when a test changes the kit's clock
// or its simulated appearance. Each test starts with a fresh kit. The last tests leave the views
// and check the image files and the names that may lead to them.
class KitViewsTest : public QObject {
    Q_OBJECT
private:
    // Owned here, from init() to cleanup(). The views a test shows are its locals, so they are
    // gone before the kit they were made by is deleted.
    KitEngine *kit = nullptr;

    // A part that was not found gives an invalid QVariant, so a renamed object ends in a failed
    // comparison instead of a null dereference.
    static QVariant property(QQuickItem *item, const char *name) { return item ? item->property(name) : QVariant(); }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, and cleanup() after it even when a
    // check failed. Dark mode or reduced motion set by one test therefore does not reach the next.
    void init() { kit = new KitEngine; }
    void cleanup() {
        delete kit;
        kit = nullptr;
    }

    // The height is the face plus the base below it. From 48 up the base is 5 deep and the label
    // uses the headline font; under 48 it is 4 deep with the smaller font, so 47.5 gives 51.5. The
    // rows at 48 and 47.5 pin down the side on which the limit itself falls.
    void buttonHeightsAndBase_data() {
        QTest::addColumn<double>("faceHeight");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("depth");
        QTest::addColumn<bool>("headlineFont");
        QTest::addRow("chunky: 56 + 5") << 56.0 << 61.0 << 5.0 << true;
        QTest::addRow("small: 40 + 4") << 40.0 << 44.0 << 4.0 << false;
        QTest::addRow("exactly 48 is large") << 48.0 << 53.0 << 5.0 << true;
        QTest::addRow("47.5 is small") << 47.5 << 51.5 << 4.0 << false;
    }
    void buttonHeightsAndBase() {
        QFETCH(double, faceHeight);
        auto view = kit->show(u"ChunkyButton { text: \"Go\"; fullWidth: false; faceHeight: %1 }"_s.arg(faceHeight), {300, 120});
        QVERIFY(view);
        QTEST(view->root()->height(), "height");
        QTEST(property(view->root(), "depth").toDouble(), "depth");
        QFETCH(bool, headlineFont);
        const auto font = property(view->find(u"chunky.label"_s), "font").value<QFont>();
        const ZuvTextStyle style = headlineFont ? ZuvTextStyle::headline : ZuvTextStyle::subheadline;
        // QFont holds whole pixels, so the scaled size has to be rounded the same way before
        // comparing.
        QCOMPARE(font.pixelSize(), qRound(zuvPixelSize(style, desktopFontPixelSize())));
        QCOMPARE(view->find(u"chunky.base"_s)->property("depth").toDouble(), view->root()->property("depth").toDouble());
    }

    void pressedFaceShowsOnePointOfBase() {
        auto view = kit->show(u"ChunkyButton { text: \"Go\"; forcePressed: true }"_s, {300, 120});
        QVERIFY(view);
        // The base is 5 deep and the face sinks by 4, which puts its lower edge at 60 while the
        // base ends at 61.
        QCOMPARE(view->find(u"chunky.face"_s)->y(), 4.0);
        // One point of the base shows under the face: the lip is 1 point tall in the middle.
        const QPainterPath lip = ZuvButtonLip::lipPath(300, 56, 5, 4);
        // Samples the middle of the lip on both sides of that edge: 60.5 lies in the visible
        // point, 59.5 is still under the face.
        QVERIFY(lip.contains(QPointF(150, 56 + 4.5)));
        QVERIFY(!lip.contains(QPointF(150, 56 + 3.5)));
        auto released = kit->show(u"ChunkyButton { text: \"Go\" }"_s, {300, 120});
        QCOMPARE(released->find(u"chunky.face"_s)->y(), 0.0);
    }

    void disabledButtonFadesAndDesaturates() {
        auto view = kit->show(u"ChunkyButton { text: \"Go\"; enabled: false }"_s, {300, 120});
        QVERIFY(view);
        QCOMPARE(view->root()->opacity(), 0.45);
        const QColor fill = property(view->find(u"chunky.fill"_s), "color").value<QColor>();
        // Disabling acts twice, on the opacity of the whole button and on the fill, which keeps
        // 0.3 of its saturation.
        QVERIFY(near(fill, zuvSaturated(zuvColor(0x6B4EFF), 0.3), 1));
    }

    void widthHugsOrFills() {
        auto hugging = kit->show(u"ChunkyButton { text: \"Squash it\"; fullWidth: false }"_s, {400, 120});
        QVERIFY(hugging);
        const double label = property(hugging->find(u"chunky.label"_s), "implicitWidth").toDouble();
        // Hugging adds 44 to the label's natural width. The label is measured rather than written
        // as a number, since it depends on the font in use.
        QCOMPARE(hugging->root()->width(), label + 44);
        // fullWidth is left out here, so this also fixes the default: the button fills its parent,
        // 320, and not the 400 wide window.
        auto filling = kit->show(u"Item { width: 320; height: 80; ChunkyButton { objectName: \"b\"; text: \"Go\" } }"_s, {400, 120});
        QCOMPARE(filling->find(u"b"_s)->width(), 320.0);
    }

    void clickRunsTheActionOnce() {
        auto view = kit->show(u"ChunkyButton { property int runs: 0; text: \"Go\"; onClicked: runs++ }"_s, {300, 120});
        QVERIFY(view);
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(150, 30));
        QCOMPARE(view->root()->property("runs").toInt(), 1);
        // The point is inside the button's rectangle but not its shape. With a face 56 high the
        // end cap has radius 28 around (28, 28), and (2, 2) is about 36.8 away from it.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(2, 2)); // outside the capsule
        QCOMPARE(view->root()->property("runs").toInt(), 1);
    }

    void chipWithAndWithoutSymbol() {
        auto plain = kit->show(u"ZuvChip { text: \"Nap\" }"_s, {200, 60});
        QVERIFY(plain);
        QVERIFY(!plain->find(u"chip.symbol"_s)->isVisible());
        // A hidden symbol must not keep its room or its gap: the text starts at 0. With a symbol
        // the text follows after its width plus 5.
        QCOMPARE(plain->find(u"chip.text"_s)->x(), 0.0);
        auto symbol = kit->show(u"ZuvChip { text: \"Update\"; systemImage: \"arrow.down.circle.fill\" }"_s, {200, 60});
        QVERIFY(symbol->find(u"chip.symbol"_s)->isVisible());
        QCOMPARE(symbol->find(u"chip.text"_s)->x(), symbol->find(u"chip.symbol"_s)->width() + 5);
    }

    void updateCardDefaultsAndClicks() {
        auto view = kit->show(u"ZuvUpdateCard { property int runs: 0; version: \"2.1\"; width: 360; onActivated: runs++ }"_s, {400, 120});
        QVERIFY(view);
        QCOMPARE(view->root()->objectName(), u"update.card"_s);
        QCOMPARE(property(view->find(u"update.title"_s), "text").toString(), u"A new Zeziz is out"_s);
        QCOMPARE(property(view->find(u"update.chip"_s), "text").toString(), u"Update"_s);
        QCOMPARE(property(view->find(u"update.subtitle"_s), "text").toString(), u"DazEviza 2.1 is ready"_s);
        // A click on the mascot runs the action once; the mascot does not react.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(36, 36));
        QCOMPARE(view->root()->property("runs").toInt(), 1);
        const auto reactions = view->root()->findChildren<ZezizReaction *>();
        // Makes sure that there is a mascot at all; otherwise the check for no taps would have
        // nothing to look at.
        QCOMPARE(reactions.size(), 1);
        QCOMPARE(reactions.first()->taps(), 0);

        auto given = kit->show(u"ZuvUpdateCard { version: \"2.1\"; title: \"<b>Fresh</b>\"; actionTitle: \"Get it\" }"_s, {400, 120});
        QCOMPARE(property(given->find(u"update.title"_s), "text").toString(), u"<b>Fresh</b>"_s);
        // The text property returns the same string under any format, so the format is checked as
        // well: only plain text shows the tags as characters.
        QCOMPARE(property(given->find(u"update.title"_s), "textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(property(given->find(u"update.chip"_s), "text").toString(), u"Get it"_s);
    }

    void bubbleShowsMarkupAsText() {
        const QString hostile = u"<img src=\"file:///etc/hostname\"> &amp;"_s;
        // The QML string is in single quotes because the markup itself holds double quotes.
        auto view = kit->show(u"ZezizBubble { text: %1 }"_s.arg(u"'<img src=\"file:///etc/hostname\"> &amp;'"_s), {320, 120});
        QVERIFY(view);
        QQuickItem *text = view->find(u"bubble.text"_s);
        QCOMPARE(property(text, "text").toString(), hostile);
        QCOMPARE(property(text, "textFormat").toInt(), int(Qt::PlainText));
        // Plain text lays the characters out: far wider than an image or "&" alone would be.
        QVERIFY(property(text, "implicitWidth").toDouble() > 150);
    }

    void seriousIsFalseOutsideAScope() {
        auto view = kit->show(u"Item { property bool s: Zuv.serious; ZezizView { objectName: \"z\"; size: 60 } }"_s, {100, 100});
        QVERIFY(view);
        QCOMPARE(view->root()->property("s").toBool(), false);
        QVERIFY(view->find(u"zeziz.figure"_s)->isVisible());
        // Figure and dot take each other's place, so both are checked here and again inside a
        // scope.
        QVERIFY(!view->find(u"zeziz.dot"_s)->isVisible());
    }

    void scopeMakesTheMascotADot() {
        auto view = kit->show(
            u"ZuvSeriousScope { width: 100; height: 100; Item { ZezizView { objectName: \"z\"; size: 60 } } }"_s, {100, 100});
        QVERIFY(view);
        auto *scope = view->root();
        QCOMPARE(scope->property("serious").toBool(), false);
        // Set after the view was built, so the mascot has to follow the change through its binding
        // and not just read the scope once at creation.
        scope->setProperty("serious", true);
        QVERIFY(view->find(u"zeziz.dot"_s)->isVisible());
        QVERIFY(!view->find(u"zeziz.figure"_s)->isVisible());
        // Clicks do nothing in serious mode.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(view->root()->findChild<ZezizReaction *>()->taps(), 0);
    }

    void mascotClickReactsOnTheClock() {
        auto view = kit->show(u"ZezizView { pose: \"wave\"; size: 80 }"_s, {100, 100});
        QVERIFY(view);
        auto *reaction = view->root()->findChild<ZezizReaction *>();
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(reaction->taps(), 1);
        QCOMPARE(reaction->shownPose(), u"celebrate"_s); // the test's chooser picks the first
        QCOMPARE(property(view->find(u"zeziz.art"_s), "name").toString(), u"ZezizCelebrate"_s);
        // The reaction ends on the kit's clock. Nothing changes until the test moves it, and 1.3 s
        // later the art is back at the pose given in QML.
        kit->clock().advance(std::chrono::milliseconds(1300));
        QCOMPARE(property(view->find(u"zeziz.art"_s), "name").toString(), u"ZezizWave"_s);
    }

    void reduceMotionFollowsTheAppearance() {
        kit->appearance().setReduceMotion(true);
        auto view = kit->show(u"ZezizView { pose: \"wave\"; size: 80 }"_s, {100, 100});
        QVERIFY(view);
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(40, 40));
        auto *reaction = view->root()->findChild<ZezizReaction *>();
        QCOMPARE(reaction->taps(), 1);
        // The click is still counted, but with reduced motion no reaction starts.
        QCOMPARE(reaction->reaction(), QString());
    }

    void coloursFollowTheAppearance() {
        auto view = kit->show(u"Rectangle { width: 10; height: 10; color: Zuv.zuv }"_s, {20, 20});
        QVERIFY(view);
        QCOMPARE(view->root()->property("color").value<QColor>().name(), u"#6b4eff"_s);
        // The switch to dark happens with the rectangle already shown, so its colour must be
        // updated in place.
        kit->appearance().setDark(true);
        QCOMPARE(view->root()->property("color").value<QColor>().name(), u"#8e76ff"_s);
    }

    void dotIsFortyPercent() {
        auto view = kit->show(u"ZuvDot { size: 50 }"_s, {60, 60});
        QVERIFY(view);
        auto *circle = view->root()->childItems().constFirst();
        // 40 % of 50 is 20, and centring leaves (50 - 20) / 2 = 15 on the left.
        QCOMPARE(circle->width(), 20.0);
        QCOMPARE(circle->x(), 15.0);
    }

    void keycapsLabel_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("drawn");
        QTest::addRow("three keys") << u"[\"⌥\", \"⌘\", \"R\"]"_s << u"⌥ ⌘ R"_s << true;
        // Equal keys must stay two keys, in the label as well as in the row.
        QTest::addRow("repeated keys") << u"[\"⌃\", \"⌃\"]"_s << u"⌃ ⌃"_s << true;
        QTest::addRow("no keys") << u"[]"_s << QString() << false;
    }
    void keycapsLabel() {
        QFETCH(QString, keys);
        auto view = kit->show(u"ZuvKeycaps { keys: %1 }"_s.arg(keys), {200, 40});
        QVERIFY(view);
        QTEST(view->root()->property("accessibleLabel").toString(), "label");
        QFETCH(bool, drawn);
        // With no keys the view shrinks to no width at all, so it leaves no empty cap behind.
        QCOMPARE(view->root()->width() > 0, drawn);
    }

    void toggleRowFlipsAndReadsOnOff() {
        auto view = kit->show(u"ZuvToggleRow { property int flips: 0; width: 300; title: \"Sounds\"; onToggled: flips++ }"_s, {320, 60});
        QVERIFY(view);
        QVERIFY(!view->find(u"toggle.subtitle"_s)->isVisible());
        QCOMPARE(view->root()->property("accessibleValue").toString(), u"Off"_s);
        QQuickItem *toggle = view->find(u"toggle.switch"_s);
        // The click needs window coordinates, while the switch knows its size only in its own.
        // Mapping the centre keeps the test independent of where the row places it.
        const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(view->root()->property("checked").toBool(), true);
        QCOMPARE(view->root()->property("accessibleValue").toString(), u"On"_s);
        // One click flips the value once and reports it once; a handler on both the row and the
        // switch would show here as 2 or as an unchanged value.
        QCOMPARE(view->root()->property("flips").toInt(), 1);
    }

    void switchTrackGeometry() {
        auto view = kit->show(u"ZuvSwitchTrack { isOn: true }"_s, {60, 40});
        QVERIFY(view);
        QCOMPARE(view->root()->width(), 46.0);
        QCOMPARE(view->root()->height(), 46 * 0.6);
        QQuickItem *knob = view->find(u"switch.knob"_s);
        // The track is 46 by 27.6 with an inset of 3.22 on each side, so the knob measures 27.6 -
        // 6.44 = 21.16. When on, its right edge stands at 42.78.
        QCOMPARE(knob->width(), 46 * 0.6 - 2 * 0.07 * 46);
        QCOMPARE(knob->x() + knob->width(), 46 - 0.07 * 46);
    }

    // Every symbol and piece of art named in the kit's and the features' QML, and every pose and
    // illustration named in C++, has its file.
    void everyNamedImageHasAFile() {
        // Gathers every gap before failing, so one run lists them all.
        QStringList missing;
        for (const ZezizPose pose : allZezizPoses) {
            if (!zuvImageExists(ZuvImageKind::art, zezizAssetName(pose))) {
                missing << zezizAssetName(pose);
            }
        }
        // These names are kept by hand: a new illustration used from C++ is checked only once it
        // is added here.
        for (const QString &cute : {u"ZezizOops"_s, u"CuteFailed"_s, u"CuteTyping"_s, u"CuteProcessing"_s, u"CuteFixes"_s,
                                    u"CuteDone"_s, u"CuteListening"_s}) {
            if (!zuvImageExists(ZuvImageKind::art, cute)) {
                missing << cute;
            }
        }
        // Takes names written as a literal right after the colon. Inside a ZuvSymbol the search
        // for its name stops at the first closing brace, so it does not pick up the name of a
        // later object.
        static const QRegularExpression symbolUse(QStringLiteral("(?:symbol|systemImage|ZuvSymbol\\s*\\{[^}]*?name)\\s*:\\s*\"([^\"]+)\""));
        QDirIterator it(dz::test::sourceRoot() + u"/src"_s, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            ++files;
            auto matches = symbolUse.globalMatch(text);
            while (matches.hasNext()) {
                const QString name = matches.next().captured(1);
                if (!zuvImageExists(ZuvImageKind::symbol, name)) {
                    missing << file.fileName() + u": "_s + name;
                }
            }
        }
        // Without this a wrong source folder would find no QML, miss nothing and pass.
        QVERIFY(files > 10);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

    // Single dots are part of ordinary symbol names and must pass, whereas a slash or two dots in
    // a row are refused wherever they stand. A refused name gives an empty path.
    void imageNamesCannotLeaveTheirFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("a symbol") << u"arrow.down.circle.fill"_s << true;
        QTest::addRow("a climb") << u"../art/ZezizWave"_s << false;
        QTest::addRow("a slash") << u"a/b"_s << false;
        QTest::addRow("dot dot inside") << u"a..b"_s << false;
        QTest::addRow("empty") << QString() << false;
    }
    void imageNamesCannotLeaveTheirFolder() {
        QFETCH(QString, name);
        QTEST(!zuvImagePath(ZuvImageKind::symbol, name).isEmpty(), "accepted");
    }
};

DZ_TEST_GUI_MAIN(KitViewsTest)
#include "tst_kit_views.moc"
