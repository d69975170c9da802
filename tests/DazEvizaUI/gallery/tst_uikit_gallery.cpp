// The kit's views rendered offscreen in their named states, written to
// build/gallery/uikit/<view>-<state>.png for review, with pixel probes where a state must show.
#include "DazEvizaUI/ZuvTheme.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QFileInfo>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a state changes before the view is made.
struct State {
    // The first two flags are set on the engine's appearance, while serious is written into the
    // page's QML, so a test has to apply them in two places.
    bool dark = false;
    bool reduceMotion = false;
    bool serious = false;
};

// Names are matched exactly, and a name not listed leaves all flags off. That is intended for
// "light", and for "pressed" and "disabled", whose difference is already in the body text.
State stateNamed(const QString &name) {
    State state;
    state.dark = name == u"dark";
    state.reduceMotion = name == u"reduce-motion";
    state.serious = name == u"serious";
    return state;
}

// Wraps a view in a page of the appearance's cream with room around it.
QString page(const QString &body, bool serious) {
    // Both placeholders are filled in one call, so a percent sign inside the body is not taken for
    // a placeholder. The content starts 16 from the left and top and loses 32 in each direction,
    // which is why the pixel probes below add 16 and the page sizes are 32 larger than their
    // content. The parent checks cover the moment before the root item is placed in a window.
    return uR"(ZuvSeriousScope {
    width: parent ? parent.width : 0; height: parent ? parent.height : 0
    serious: %1
    Rectangle { anchors.fill: parent; color: Zuv.cream }
    Item { x: 16; y: 16; width: parent.width - 32; height: parent.height - 32
%2
    }
})"_s.arg(serious ? u"true"_s : u"false"_s, body);
}

// The first placeholder is the disabled flag and the second the pressed flag, each as the word
// true or false. They must be filled before the text goes to page(), as raw placeholders are not
// valid QML. Since enabled is the negation of the first, passing true there disables the buttons.
const QString buttons = uR"(
        Column { width: parent.width; spacing: 14
            ChunkyButton { text: "Squash it"; enabled: !%1; forcePressed: %2 }
            ChunkyButton { text: "Soft"; fill: Zuv.lilac; base: Zuv.lavender; foreground: Zuv.zuv; enabled: !%1; forcePressed: %2 }
            ChunkyButton { text: "White"; fill: "white"; base: Qt.rgba(0, 0, 0, 0.18); foreground: Zuv.zuvNight; enabled: !%1; forcePressed: %2 }
            ChunkyButton { text: "Mint"; fill: Zuv.zuvMint; base: Zuv.mintDeep; foreground: Zuv.zuvNight; enabled: !%1; forcePressed: %2 }
            Row { spacing: 10
                ChunkyButton { text: "Fix"; faceHeight: 40; fullWidth: false; enabled: !%1; forcePressed: %2 }
                ChunkyButton { text: "Skip"; faceHeight: 40; fullWidth: false; fill: Zuv.lilac; base: Zuv.lavender; foreground: Zuv.zuv; enabled: !%1; forcePressed: %2 }
                ZuvTextButton { text: "Always ignore"; enabled: !%1; forcePressed: %2; anchors.verticalCenter: parent.verticalCenter }
            }
        })"_s;

// The three blobs cover wobble at 0, 0.5 and 1, and the last is wider than it is high, so
// stretching shows as well.
const QString cards = uR"(
        Column { width: parent.width; spacing: 22
            ZuvCard { width: parent.width; padding: 20; radius: 28
                Text { text: "A card of the kit"; font: Zuv.headline; color: Zuv.textPrimary; textFormat: Text.PlainText } }
            Row { spacing: 8
                ZuvChip { text: "Nap 1 h" }
                ZuvChip { text: "Update"; systemImage: "arrow.down.circle.fill"; fill: Zuv.zuv; foreground: "white" }
                ZuvSticker { tilt: -6; radius: 14; width: 90; height: 30
                    Rectangle { anchors.fill: parent; radius: 14; color: Zuv.sun
                        Text { anchors.centerIn: parent; text: "Sticker"; font: Zuv.caption; color: Zuv.zuvNight } } }
            }
            ZuvUpdateCard { version: "2.1.0"; width: parent.width }
            Row { spacing: 12
                ZuvBlob { seed: 1; wobble: 0; width: 70; height: 70; color: Zuv.lilac }
                ZuvBlob { seed: 2; wobble: 0.5; width: 70; height: 70; color: Zuv.lavender }
                ZuvBlob { seed: 3; wobble: 1; width: 120; height: 70; color: Zuv.zuv }
            }
        })"_s;

// This is the body rendered in the reduce-motion state, so idle is left at its default here,
// unlike in the pose grid.
const QString mascot = uR"(
        Row { spacing: 14
            ZezizView { objectName: "probe.mascot"; pose: "wave"; size: 110; tilt: -4; chubbiness: 0.5 }
            Column { spacing: 8; anchors.verticalCenter: parent.verticalCenter
                ZezizBubble { text: "Hungry! Feed me a typo. ✨🐹" }
                Item { width: 1; height: 12 }
                Row { spacing: 8
                    ZuvDot { size: 40 }
                    CuteIcon { name: "CuteDone"; size: 40 }
                    CuteIcon { name: "CuteListening"; size: 40 }
                }
            }
        })"_s;

// Twenty poses in five columns make four rows: 4 × 70 + 3 × 6 = 298 high, which fits the 308 left
// of a 340 page. A further row would need a taller page in render_data. The delegate declares
// modelData as required so that the Repeater hands it the pose name.
const QString poses = uR"(
        Grid { columns: 5; spacing: 6
            Repeater {
                model: ["wave", "celebrate", "crown", "goldkey", "key", "phone", "thumbs", "laptop", "think", "sleep",
                        "oops", "shades", "fancy", "scissors", "heart", "splash", "bug", "mic", "peek", "face"]
                ZezizView { required property string modelData; pose: modelData; size: 70; idle: false }
            }
        })"_s;

// Seven icons in four columns take two rows, 2 × 64 + 10 = 138 high, within the 148 that a 180
// page leaves.
const QString cute = uR"(
        Grid { columns: 4; spacing: 10
            Repeater {
                model: ["ZezizOops", "CuteFailed", "CuteTyping", "CuteProcessing", "CuteFixes", "CuteDone", "CuteListening"]
                CuteIcon { required property string modelData; name: modelData; size: 64 }
            }
        })"_s;

// One toggle is on and one off, so both looks appear in the same picture. The inverted keycaps sit
// on a brand-coloured pill because they are meant for a dark ground.
const QString controls = uR"(
        Column { width: parent.width; spacing: 14
            ZuvSection { width: parent.width; title: "General"; symbol: "gearshape.fill"
                ZuvToggleRow { width: parent.width; title: "Check as I type"; subtitle: "Underlines appear beside the field"; checked: true }
                ZuvToggleRow { width: parent.width; title: "Serious mode"; checked: false
                    leading: Component { ZuvIconBadge { symbol: "moon.fill"; tint: Zuv.lavender; size: 24 } } }
            }
            Row { spacing: 12
                ZuvKeycaps { keys: ["⌥", "⌘", "R"] }
                ZuvKeycaps { keys: ["⌃", "⌥", "⌫"]; compact: true }
                Rectangle { width: 70; height: 24; radius: 12; color: Zuv.zuv
                    ZuvKeycaps { anchors.centerIn: parent; keys: ["⌘", "."]; inverted: true; compact: true } }
                ZuvRoundButton { symbol: "xmark"; label: "Close" }
                ZuvIconBadge { symbol: "sparkles"; tint: Zuv.fluff; size: 32 }
                AppIconView { bundleIdentifier: "org.example.nowhere"; size: 28 }
                CuteIcon { name: "CuteFixes"; size: 32 }
            }
        })"_s;

// Two panels of 200 and a gap of 12 make 412 by 260, exactly the room inside the 444 by 292 page;
// changing a panel means changing that size too.
const QString backdrops = uR"(
        Row { spacing: 12
            ZuvBackdrop { style: "cream"; width: 200; height: 260 }
            ZuvBackdrop { style: "sky"; width: 200; height: 260 }
        })"_s;

const QString droplets = uR"(
        ZuvCard { width: parent.width; height: 140; padding: 0
            ZuvDroplets { width: parent.width; height: 140; count: 22 } })"_s;

// Locations and lengths count characters of the uncorrected sentence: "tomorow" starts at 21 and
// is 7 long. The first replacement is one character longer than "Cant", yet the second location is
// not shifted for it. The same changes are drawn twice, once for each value of the flag.
const QString highlight = uR"(
        Column { width: parent.width; spacing: 14
            ZuvRunsMarkup { id: m }
            readonly property var changes: [{location: 0, length: 4, replacement: "Can’t"},
                                             {location: 21, length: 7, replacement: "tomorrow"}]
            ZuvHighlightedText { width: parent.width; runs: m.highlight("Cant wait to see you tomorow!", parent.changes, false) }
            ZuvHighlightedText { width: parent.width; runs: m.highlight("Cant wait to see you tomorow!", parent.changes, true) }
        })"_s;

// The first pad is left without a selection and the second is given one. The parentheses around
// the value are needed: without them QML reads the braces as a block of code, not as an object.
const QString tonePads = uR"(
        Row { spacing: 16
            ZuvTonePad { width: 168; height: 168 }
            ZuvTonePad { width: 168; height: 168; selected: ({formality: 0.5, length: -0.5}) }
        })"_s;

// One row of a gallery table. The view and state are plain C strings because addRow formats them
// with %s; the at-rest table leaves the state empty and adds the appearance itself.
struct Entry {
    const char *view;
    const char *state;
    QString body;
    QSize size;
};

} // namespace

class UikitGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void render_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QSize>("size");
        // Entries of one view share a body, and the state name alone changes their look; the
        // buttons are the exception, with pressed and disabled filled into the text here.
        const QList<Entry> entries{
            {"buttons", "light", buttons.arg(u"false"_s, u"false"_s), {380, 420}},
            {"buttons", "dark", buttons.arg(u"false"_s, u"false"_s), {380, 420}},
            {"buttons", "pressed", buttons.arg(u"false"_s, u"true"_s), {380, 420}},
            {"buttons", "disabled", buttons.arg(u"true"_s, u"false"_s), {380, 420}},
            {"cards", "light", cards, {420, 400}},
            {"cards", "dark", cards, {420, 400}},
            {"cards", "serious", cards, {420, 400}},
            {"mascot", "light", mascot, {420, 170}},
            {"mascot", "dark", mascot, {420, 170}},
            {"mascot", "serious", mascot, {420, 170}},
            {"mascot", "reduce-motion", mascot, {420, 170}},
            {"poses", "light", poses, {420, 340}},
            {"poses", "dark", poses, {420, 340}},
            {"cute", "light", cute, {330, 180}},
            {"cute", "serious", cute, {330, 180}},
            {"controls", "light", controls, {460, 260}},
            {"controls", "dark", controls, {460, 260}},
            {"controls", "serious", controls, {460, 260}},
        };
        for (const Entry &entry : entries) {
            // The values must follow the order and types of the columns above, or QtTest stops the
            // run when a row is filled or fetched.
            QTest::addRow("%s-%s", entry.view, entry.state)
                << QString::fromLatin1(entry.view) << QString::fromLatin1(entry.state) << entry.body << entry.size;
        }
    }
    void render() {
        QFETCH(QString, view);
        QFETCH(QString, state);
        QFETCH(QString, body);
        QFETCH(QSize, size);
        KitEngine kit;
        const State s = stateNamed(state);
        // The appearance is set before the view is made, so the picture shows the state itself and
        // not a change towards it.
        kit.appearance().setDark(s.dark);
        kit.appearance().setReduceMotion(s.reduceMotion);
        auto shown = kit.show(page(body, s.serious), size);
        QVERIFY(shown);
        const QImage image = shown->grab();
        // A grab is measured in device pixels: at a ratio of 2, a 380 by 420 page gives an image
        // of 760 by 840.
        QCOMPARE(image.size(), size * shown->window()->effectiveDevicePixelRatio());
        const QString path = saveGallery(u"uikit"_s, view, state, image);
        // The size of a missing file is 0, so this catches a picture that was not written as well
        // as an empty one.
        QVERIFY(QFileInfo(path).size() > 0);
        // The page is the appearance's cream at a corner.
        QVERIFY(near(image.pixelColor(2, 2), zuvNamedColor(ZuvColorName::cream, s.dark)));
    }

    // The decorations, highlighting and the tone pad at rest (reduce motion: the backdrop's
    // resting pose), in both appearances.
    void renderAtRest_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        const QList<Entry> entries{
            {"backdrop", "", backdrops, {444, 292}},
            {"droplets", "", droplets, {420, 172}},
            {"highlight", "", highlight, {420, 130}},
            {"tone-pad", "", tonePads, {384, 200}},
        };
        for (const Entry &entry : entries) {
            // Each entry is rendered in both appearances, so four entries give eight rows, named
            // like "droplets-dark".
            for (const bool dark : {false, true}) {
                QTest::addRow("%s-%s", entry.view, dark ? "dark" : "light")
                    << QString::fromLatin1(entry.view) << entry.body << entry.size << dark;
            }
        }
    }
    void renderAtRest() {
        QFETCH(QString, view);
        QFETCH(QString, body);
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        KitEngine kit;
        kit.appearance().setDark(dark);
        // Set for each row, since a picture taken in the middle of an animation would differ from
        // run to run.
        kit.appearance().setReduceMotion(true);
        auto shown = kit.show(page(body, false), size);
        QVERIFY(shown);
        const QImage image = shown->grab();
        // The appearance takes the place of the state in the file name, which keeps the two
        // pictures of a view from overwriting each other.
        const QString path = saveGallery(u"uikit"_s, view, dark ? u"dark"_s : u"light"_s, image);
        QVERIFY(QFileInfo(path).size() > 0);
        QVERIFY(near(image.pixelColor(2, 2), zuvNamedColor(ZuvColorName::cream, dark)));
    }

    // In serious mode the mascot's square shows the brand dot at its centre and no artwork.
    void seriousShowsTheBrandDotAndNoArt() {
        // Dark mode is not set, and the probes compare against the light cream, so the test counts
        // on a new engine starting in the light appearance.
        KitEngine kit;
        auto shown = kit.show(page(u"ZezizView { pose: \"wave\"; size: 100 }"_s, true), {132, 132});
        QVERIFY(shown);
        const QImage image = shown->grab();
        // The mascot is 100 wide and starts at 16, so its centre is at 66 in both directions.
        const QColor centre = image.pixelColor(16 + 50, 16 + 50);
        QVERIFY2(near(centre, zuvColor(0x6B4EFF), 24), qPrintable(centre.name()));
        // Outside the dot (at 0.2 of the size from its centre), only the page.
        QVERIFY(near(image.pixelColor(16 + 50, 16 + 12), zuvColor(0xFFF8EF)));
        // This point lies 40 to the left of the centre and 30 below it, so 50 away; the one before
        // is 38 above. Both are well beyond the dot's reach of 20.
        QVERIFY(near(image.pixelColor(16 + 10, 16 + 80), zuvColor(0xFFF8EF)));

        // The same pose outside serious mode is the counter-check: without it, a mascot that draws
        // no artwork in either mode would pass.
        auto playful = kit.show(page(u"ZezizView { pose: \"wave\"; size: 100; idle: false }"_s, false), {132, 132});
        const QImage art = playful->grab();
        // The point must be covered by the artwork of this pose; with another pose or size it may
        // fall on bare page.
        QVERIFY(!near(art.pixelColor(16 + 30, 16 + 60), zuvColor(0xFFF8EF))); // the hamster's fur
    }

    void cardsTakeTheirAppearancesColour() {
        for (const bool dark : {false, true}) {
            // A new engine for each appearance keeps the first pass from affecting the second.
            KitEngine kit;
            kit.appearance().setDark(dark);
            auto shown = kit.show(page(u"ZuvCard { width: 200; height: 100 }"_s, false), {232, 150});
            QVERIFY(shown);
            // The card is empty, so its middle shows the plain fill. The tolerance below is tight
            // so that a neighbouring light tone does not pass as the card's colour.
            const QColor inside = shown->grab().pixelColor(16 + 100, 16 + 50);
            QVERIFY2(near(inside, zuvNamedColor(ZuvColorName::card, dark), 2), qPrintable(inside.name()));
        }
    }

    void disabledButtonIsFaded() {
        KitEngine kit;
        // The label is empty so that no letter covers the probed point in the middle of the
        // button's width.
        auto shown = kit.show(page(u"ChunkyButton { text: \"\"; enabled: false; width: 200 }"_s, false), {232, 100});
        QVERIFY(shown);
        const QColor face = shown->grab().pixelColor(16 + 100, 16 + 28);
        // 45 % of the desaturated brand over cream.
        const QColor grey = zuvSaturated(zuvColor(0x6B4EFF), 0.3);
        // This is the light page colour, so here too the engine has to start in the light
        // appearance.
        const QColor cream = zuvColor(0xFFF8EF);
        // Each channel is mixed on its own. The cream's blue is 239, so it adds 0.55 × 239, about
        // 131, to 45 % of the grey's blue. The page behind counts for more than half, so a change
        // to its colour moves this expectation too.
        const QColor expected = QColor::fromRgbF(0.45f * grey.redF() + 0.55f * cream.redF(), 0.45f * grey.greenF() + 0.55f * cream.greenF(),
                                                 0.45f * grey.blueF() + 0.55f * cream.blueF());
        QVERIFY2(near(face, expected, 4), qPrintable(face.name() + u" vs "_s + expected.name()));
    }
};

// Supplies main for the test. The include after it is needed because a class with Q_OBJECT is
// defined in a source file, so its generated code has to be compiled here.
DZ_TEST_GUI_MAIN(UikitGalleryTest)
#include "tst_uikit_gallery.moc"
