// The floating panels as they are drawn, for visual review: build/gallery/panels/<view>-<state>.png.
// The dictation status panel in each status, light, dark and serious; the microphone button as
// the window paints it, plain, hovered and serious; and a bare card panel placed above and below
// its anchor on a small screen. A few pixels are checked so a picture that lost its colours fails.
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Core/Overlays/OverlayDrawing.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QPainter>
#include <QQmlContext>
#include <QQuickItem>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Image pixels per drawing unit, so the painted pictures come out at double size.
constexpr int scale = 2;

// Takes the size in drawing units: 48 × 48 gives an image of 96 × 96 pixels. The image carries no
// device pixel ratio, so the caller must scale its painter by the same factor.
QImage canvas(QSize size, const QColor &background) {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

} // namespace

// Lets the status travel through a test data column, which needs a type known to the meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(dz::LiveTranscriptionStatus)

class PanelsGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusPanel_data() {
        QTest::addColumn<LiveTranscriptionStatus>("status");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("serious");
        // Far longer than the other preview, so the listening pictures show how the panel copes
        // with a long transcript.
        const QString longTranscript =
            u"so I was thinking we could meet on Thursday after lunch and go over the plan for the spring fair together"_s;
        const struct {
            const char *name;
            LiveTranscriptionStatus status;
            QString preview;
        } states[] = {{"requesting", LiveTranscriptionStatus::requesting(), {}},
                      {"listening", LiveTranscriptionStatus::listening(), longTranscript},
                      {"transcribing", LiveTranscriptionStatus::transcribing(), u"see you Thursday"_s},
                      {"error", LiveTranscriptionStatus::error(u"The microphone is in use by another application."_s), {}}};
        // Four statuses in three looks make twelve rows. Serious is drawn in light only, so
        // "listening-serious" has dark false and serious true.
        for (const auto &[name, status, preview] : states) {
            QTest::addRow("%s-light", name) << status << preview << false << false;
            QTest::addRow("%s-dark", name) << status << preview << true << false;
            QTest::addRow("%s-serious", name) << status << preview << false << true;
        }
    }
    void statusPanel() {
        QFETCH(LiveTranscriptionStatus, status);
        QFETCH(QString, preview);
        QFETCH(bool, dark);
        QFETCH(bool, serious);
        // Declared before the model and the view, so it is destroyed last, after everything that
        // uses its engine.
        KitEngine kit;
        kit.appearance().setDark(dark);
        kit.appearance().setReduceMotion(true);
        DictationHUDModel model;
        model.set(status, preview, serious);
        // The levels rise and fall so the bars have something uneven to draw. They are pushed in
        // every status, though the bars may show only while listening.
        for (const float level : {0.02f, 0.08f, 0.2f, 0.005f, 0.05f, 0.12f, 0.03f}) {
            model.push(level);
        }
        kit.engine().rootContext()->setContextProperty(u"hudModel"_s, &model);
        const QColor background = dark ? QColor(0x1E, 0x1E, 0x24) : QColor(0xF4, 0xF4, 0xF6);
        auto view = kit.show(u"DictationHUDView { model: hudModel }"_s, {372, 140}, background,
                             u"import \"qrc:/dazeviza/overlays\""_s);
        QVERIFY(view);
        // Runs the event loop for a moment before the grab.
        QTest::qWait(50);
        const QImage image = view->grab();
        // An empty result from saveGallery() counts as a failure, so a picture that was not
        // written does not pass unnoticed.
        QVERIFY(!saveGallery(u"panels"_s, u"dictation-hud"_s, QString::fromLatin1(QTest::currentDataTag()), image).isEmpty());
        // The card's own colour inside it, between its border and the icon.
        QQuickItem *card = view->find(u"dictationHUD.card"_s);
        const QColor cardColor = card->property("color").value<QColor>();
        // The sample takes the card's top to be at y 16: a card 80 high is read at y 16 + 40 = 56.
        // The colour is compared with what the item itself reports, within a tolerance of 10.
        QVERIFY(near(image.pixelColor(QPoint(20, int(16 + card->height() / 2))), cardColor, 10));
        // Compares the kind alone, as a status can also carry a message.
        QCOMPARE(view->find(u"dictationHUD.bars"_s)->isVisible(), status.kind == LiveTranscriptionStatus::Kind::listening);
    }

    void microphone_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("serious");
        QTest::addColumn<bool>("hovered");
        QTest::addRow("light") << false << false << false;
        QTest::addRow("dark") << true << false << false;
        QTest::addRow("hovered") << false << false << true;
        QTest::addRow("serious") << false << true << false;
        QTest::addRow("serious-dark") << true << true << false;
    }
    // Paints straight into an image with the overlay's drawing function, so no QML engine or
    // window is involved.
    void microphone() {
        QFETCH(bool, dark);
        QFETCH(bool, serious);
        QFETCH(bool, hovered);
        // The hovered button is a quarter larger: 26 * 1.25 = 32.5.
        const double side = hovered ? 32.5 : 26;
        QImage image = canvas(QSize(48, 48), dark ? QColor(0x1E, 0x1E, 0x24) : QColor(0xF4, 0xF4, 0xF6));
        QPainter painter(&image);
        painter.scale(scale, scale);
        // Centres the button: a side of 26 starts at (48 - 26) / 2 = 11, the hovered one at 7.75,
        // which leaves room for the growth.
        const QRectF bounds((48 - side) / 2, (48 - side) / 2, side, side);
        drawDictationButton(painter, bounds, serious, dark);
        // Painting must be finished before the image is saved and its pixels are read.
        painter.end();
        QVERIFY(!saveGallery(u"panels"_s, u"microphone"_s, QString::fromLatin1(QTest::currentDataTag()), image).isEmpty());
        // The serious sample lies a fifth of the side left of the centre: 24 - 5.2 = 18.8, rounded
        // to 19 and then doubled, so pixel (38, 48) is read.
        if (serious) {
            // The plain brand dot at the centre.
            QVERIFY(near(image.pixelColor((bounds.center() + QPointF(-side * 0.2, 0)).toPoint() * scale),
                         overlayBrandColor(dark), 40));
        } else {
            // The microphone dot in the top right corner, brand colour near its rim.
            const double d = dictationMicrophoneDotDiameter(side);
            // Halfway across the dot and 2.5 below the button's top edge. For a side of 26 the top
            // is 11, so y is 13.5, or pixel row 27. The diameter comes from the drawing code's own
            // function, so the sample follows if the dot's size changes.
            const QPointF rim(bounds.right() - d / 2, bounds.top() + 2.5);
            QVERIFY(near(image.pixelColor((rim * scale).toPoint()), overlayBrandColor(dark), 50));
        }
    }

    void cardPanel_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<bool>("above");
        // With y pointing up, the usable area runs from 40 to 680. This anchor has 560 - 40 = 520
        // below it and only 680 - 586 = 94 above, too little for a card 240 high. The next row is
        // the reverse: 110 below and 504 above.
        QTest::addRow("below") << QRectF(200, 560, 26, 26) << false;
        QTest::addRow("above") << QRectF(200, 150, 26, 26) << true;
    }
    void cardPanel() {
        QFETCH(QRectF, anchor);
        QFETCH(bool, above);
        // A 900 × 700 screen drawn at a third of its size, y up as the rules are.
        const std::vector<DisplayGeometry> displays{
            {1, QRectF(0, 0, 900, 700), QRectF(0, 0, 900, 700), QRectF(0, 40, 900, 640)}};
        // Starts with the opposite of the expected answer, so the comparison passes only if
        // frame() really writes it.
        bool opensAbove = !above;
        const auto frame = PanelPlacement::frame(anchor, QSizeF(392, 240), opensAbove, false, displays);
        QVERIFY(frame);
        QCOMPARE(opensAbove, above);
        // Whole-number division: 600 pixels wide, and 233 * 2 = 466 high.
        QImage image(900 / 3 * scale, 700 / 3 * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0xDD, 0xDD, 0xE4));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The divisor must be 3.0: with integers 2 / 3 would be 0 and nothing would be drawn.
        painter.scale(scale / 3.0, scale / 3.0);
        // Turns the y-up rectangles of the placement rules into the painter's y-down ones. The
        // anchor at y 560, 26 high, lands at 700 - 560 - 26 = 114 from the top.
        const auto flip = [](const QRectF &r) { return QRectF(r.x(), 700 - r.y() - r.height(), r.width(), r.height()); };
        painter.fillRect(flip(QRectF(0, 40, 900, 640)), QColor(0xF4, 0xF4, 0xF6));
        painter.fillRect(flip(QRectF(anchor.x() + 32, anchor.y() - 2, 400, 30)), Qt::white);
        drawBadge(painter, flip(anchor), OverlayBadgeStatus::fixes(2), false, false);
        painter.setPen(QPen(zuvColor(0x6B4EFF), 2));
        painter.setBrush(Qt::white);
        // Drawn last, so an overlap with the badge or the strip beside it would show the panel on
        // top. The picture's colours are not checked; the test rests on the frame and the side it
        // opens to.
        painter.drawRoundedRect(flip(*frame), 20, 20);
        painter.end();
        QVERIFY(!saveGallery(u"panels"_s, u"card-panel"_s, QString::fromLatin1(QTest::currentDataTag()), image).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(PanelsGalleryTest)

#include "tst_panels_gallery.moc"
