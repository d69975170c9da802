// The overlays as they are drawn, for visual review: build/gallery/overlays/<view>-<state>.png.
// Each picture is drawn by the same functions the windows paint with, at twice the size, over
// a field-like background; a few pixels are checked so a picture that lost its colour fails.
#include "Core/Overlays/OverlayDrawing.h"
#include "Core/Overlays/OverlayWindows.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QPainter>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

constexpr int scale = 2;

QImage canvas(QSize size, bool dark) {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(dark ? QColor(0x1E, 0x1E, 0x24) : QColor(0xF4, 0xF4, 0xF6));
    return image;
}

const QList<std::pair<QString, OverlayBadgeStatus>> &statuses() {
    static const QList<std::pair<QString, OverlayBadgeStatus>> all{
        {u"fixes0"_s, OverlayBadgeStatus::fixes(0)},      {u"fixes3"_s, OverlayBadgeStatus::fixes(3)},
        {u"fixes9"_s, OverlayBadgeStatus::fixes(9)},      {u"fixes10"_s, OverlayBadgeStatus::fixes(10)},
        {u"error"_s, OverlayBadgeStatus::error(u"x"_s)},  {u"typing"_s, OverlayBadgeStatus::typing()},
        {u"processing"_s, OverlayBadgeStatus::processing()}, {u"clear"_s, OverlayBadgeStatus::clear()},
        {u"userEdited"_s, OverlayBadgeStatus::userEdited()}, {u"withheld"_s, OverlayBadgeStatus::withheld()}};
    return all;
}

} // namespace

class OverlaysGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badges_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("serious");
        QTest::addColumn<bool>("hovered");
        QTest::addRow("light") << false << false << false;
        QTest::addRow("dark") << true << false << false;
        QTest::addRow("serious") << false << true << false;
        QTest::addRow("serious-dark") << true << true << false;
        QTest::addRow("hovered") << false << false << true;
    }
    void badges() {
        QFETCH(bool, dark);
        QFETCH(bool, serious);
        QFETCH(bool, hovered);
        const double side = hovered ? 32.5 : 26;
        const int cell = 44;
        QImage image = canvas(QSize(cell * int(statuses().size()), cell), dark);
        QPainter painter(&image);
        painter.scale(scale, scale);
        for (int i = 0; i < statuses().size(); ++i) {
            const QRectF bounds(i * cell + (cell - side) / 2, (cell - side) / 2, side, side);
            drawBadge(painter, bounds, statuses()[i].second, serious, dark);
        }
        painter.end();
        const QString path = test::saveGallery(u"overlays"_s, u"badge"_s, QString::fromLatin1(QTest::currentDataTag()), image);
        QVERIFY(!path.isEmpty());
        // The count dot of fixes(3) (second cell) is the alert colour near its centre.
        const double d = countDotDiameter(side);
        const QPointF dot(cell + (cell - side) / 2 + side - d / 2, (cell - side) / 2 + side - d / 2 - d * 0.3);
        QVERIFY(test::near(image.pixelColor((dot * scale).toPoint()), overlayAlertColor(dark), 40));
    }

    void underlineAndBubble_data() {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void underlineAndBubble() {
        QFETCH(bool, dark);
        QImage image = canvas(QSize(200, 60), dark);
        QPainter painter(&image);
        painter.scale(scale, scale);
        QFont text = QGuiApplication::font();
        text.setPixelSize(14);
        painter.setFont(text);
        painter.setPen(dark ? Qt::white : Qt::black);
        painter.drawText(QPointF(10, 20), u"I will recieve teh parcel"_s);
        // Under "recieve" (about x 46..96, baseline 20): the 6 pt strip straddles the lower edge.
        painter.save();
        painter.translate(46, 19);
        drawWavyUnderline(painter, QSizeF(50, 6), dark);
        painter.restore();
        // The bubble over "teh" on the second line.
        const QFont font = replacementFont(18);
        const QSizeF bubble = replacementFittingSize(u"the"_s, font, 24, 18);
        painter.save();
        painter.translate(60, 32);
        drawReplacementBubble(painter, bubble, u"the"_s, font, dark);
        painter.restore();
        painter.end();
        QVERIFY(!test::saveGallery(u"overlays"_s, u"underline-bubble"_s, QString::fromLatin1(QTest::currentDataTag()), image)
                     .isEmpty());
        // The zigzag's first rise crosses x = 1.5 pt at y 3.5 pt above the strip's bottom.
        const QPoint onLine = (QPointF(46 + 1.5, 19 + 6 - 3.5) * scale).toPoint();
        QVERIFY(test::near(image.pixelColor(onLine), overlayAlertColor(dark), 60));
    }

    void masksFollowWhatIsDrawn() {
        const QRegion underline = wavyUnderlineMask(QSize(30, 6));
        QVERIFY(underline.contains(QPoint(1, 3)));
        QVERIFY(!underline.contains(QPoint(0, 0)));
        QVERIFY(!underline.contains(QPoint(4, 5)));
        const QRegion badge = badgeMask(QSize(26, 26), OverlayBadgeStatus::typing(), false);
        QVERIFY(badge.contains(QPoint(13, 13)));
        QVERIFY(!badge.contains(QPoint(0, 0)));
        QVERIFY(badgeMask(QSize(26, 26), OverlayBadgeStatus::fixes(2), false).contains(QPoint(22, 22)));
        // Without a compositor a pixel inside the shape that the drawing leaves clear shows black:
        // the shape holds only what the badge covers, whatever it shows.
        for (const bool serious : {false, true}) {
            for (const OverlayBadgeStatus &status : {OverlayBadgeStatus::typing(), OverlayBadgeStatus::fixes(3)}) {
                QImage drawn(QSize(26, 26), QImage::Format_ARGB32_Premultiplied);
                drawn.fill(Qt::transparent);
                {
                    QPainter painter(&drawn);
                    drawBadge(painter, QRectF(0, 0, 26, 26), status, serious, false);
                }
                const QRegion shape = badgeMask(QSize(26, 26), status, serious);
                QVERIFY(!shape.isEmpty());
                for (int y = 0; y < 26; ++y) {
                    for (int x = 0; x < 26; ++x) {
                        if (shape.contains(QPoint(x, y))) {
                            QVERIFY2(qAlpha(drawn.pixel(x, y)) >= 96, qPrintable(u"%1,%2"_s.arg(x).arg(y)));
                        }
                    }
                }
            }
        }
        // The serious dot is half the badge: its corners are not part of it.
        QVERIFY(!badgeMask(QSize(26, 26), OverlayBadgeStatus::typing(), true).contains(QPoint(4, 13)));
    }

    void countDotLabels() {
        QCOMPARE(countDotLabel(0), u"0"_s);
        QCOMPARE(countDotLabel(9), u"9"_s);
        QCOMPARE(countDotLabel(10), u"9+"_s);
        QCOMPARE(countDotLabel(250), u"9+"_s);
        QCOMPARE(countDotDiameter(26), 13.52);
        QCOMPARE(countDotDiameter(10), 12.0);
        QCOMPARE(badgeTooltip(OverlayBadgeStatus::fixes(1)), u"Zeziz flagged 1 issue — review"_s);
        QCOMPARE(badgeTooltip(OverlayBadgeStatus::fixes(0)), u"Zeziz flagged 0 issues — review"_s);
        QCOMPARE(badgeTooltip(OverlayBadgeStatus::error(QString())), u"DazEviza error: "_s);
        QCOMPARE(wavyUnderlinePoints(0).size(), std::size_t(2)); // (0, 2) to (3, 5)
        QCOMPARE(wavyUnderlinePoints(0).back(), QPointF(3, 5));
    }
};

DZ_TEST_GUI_MAIN(OverlaysGalleryTest)
#include "tst_overlays_gallery.moc"
