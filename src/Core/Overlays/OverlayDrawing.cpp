/*
 * Paints the badge, the wavy underline and the replacement bubble, and builds from the same shapes
 * the regions that cut a window to them. The badge mask comes from actually drawing the badge, the
 * underline mask from stroking the same path with a wider pen, and the bubble mask from the same
 * rounded rectangle, so a change to a shape has to reach both sides. Pictures come from SVG
 * renderers kept in one cache for the whole process. Functions that change pen, brush or font save
 * and restore the caller's painter.
 */
#include "Core/Overlays/OverlayDrawing.h"

#include "DazEvizaUI/ZuvImage.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "DazEvizaUI/ZuvTypography.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QBitmap>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QColor pair(quint32 light, quint32 dark, bool isDark) { return zuvColor(isDark ? dark : light); }

// Anchored to the corner of largest x and y. A badge 26 wide gets a dot of 13.52 whose top left
// corner lies 12.48 from the badge's left edge.
QRectF countDotRect(const QRectF &bounds) {
    const double d = countDotDiameter(bounds.width());
    return QRectF(bounds.right() - d, bounds.bottom() - d, d, d);
}

// A renderer per picture, made on first use: the badge redraws at every hover.
QSvgRenderer *cachedRenderer(ZuvImageKind kind, const QString &name) {
    static QHash<std::pair<int, QString>, QSvgRenderer *> renderers;
    // The kind belongs to the key, so an illustration and a symbol of the same name do not replace
    // each other.
    const std::pair<int, QString> key{int(kind), name};
    if (const auto found = renderers.constFind(key); found != renderers.cend()) {
        return *found;
    }
    QSvgRenderer *renderer = nullptr;
    const QString path = zuvImagePath(kind, name);
    if (!path.isEmpty()) {
        // The application object is the parent and owns the renderer; callers only borrow the
        // pointer.
        renderer = new QSvgRenderer(path, QCoreApplication::instance());
        if (!renderer->isValid()) {
            delete renderer;
            renderer = nullptr;
        }
    }
    // A null is stored as well: a picture that is missing or invalid is looked up once, and later
    // calls get null without touching the file again.
    renderers.insert(key, renderer);
    return renderer;
}

QSvgRenderer *illustration(const QString &name) { return cachedRenderer(ZuvImageKind::art, name); }

QSvgRenderer *symbol(const QString &name) { return cachedRenderer(ZuvImageKind::symbol, name); }

} // namespace

QColor overlayBrandColor(bool dark) { return pair(0x6B4EFF, 0x8E76FF, dark); }
QColor overlayAlertColor(bool dark) { return pair(0xFF4F6E, 0xFF6B85, dark); }

// The floor of 12 takes over for badges narrower than about 23.1, which keeps the label readable
// on small ones.
double countDotDiameter(double width) { return std::max(0.52 * width, 12.0); }

QString countDotLabel(qint64 count) { return count < 10 ? QString::number(count) : u"9+"_s; }

QString badgeTooltip(const OverlayBadgeStatus &status) {
    const auto tr = [](const char *text) { return QCoreApplication::translate("OverlayBadge", text); };
    switch (status.kind) {
    case OverlayBadgeStatus::Kind::fixes:
        if (status.count == 1) {
            return tr("Zeziz flagged 1 issue — review");
        }
        return tr("Zeziz flagged %1 issues — review").arg(status.count);
    case OverlayBadgeStatus::Kind::error:
        // The message is plain text; arg() never interprets it.
        return tr("DazEviza error: %1").arg(status.message);
    case OverlayBadgeStatus::Kind::typing:
        return tr("DazEviza is waiting for you to finish typing");
    case OverlayBadgeStatus::Kind::processing:
        return tr("DazEviza is checking this field");
    case OverlayBadgeStatus::Kind::clear:
        return tr("DazEviza found no issues — rewrite with Zeziz");
    case OverlayBadgeStatus::Kind::userEdited:
        return tr("Your edited words are preserved — rewrite with Zeziz");
    // Leaves the switch for the text at the end, which also answers for a value outside the
    // enumeration, so the function returns a text on every path.
    case OverlayBadgeStatus::Kind::withheld:
        break;
    }
    return tr("Zeziz can’t fix this without breaking your list. Give it a read.");
}

void drawTintedSymbol(QPainter &painter, const QRectF &rect, const QString &symbolName, const QColor &color) {
    // An unknown symbol draws nothing, and an empty rectangle would give a layer without pixels to
    // paint on.
    QSvgRenderer *renderer = symbol(symbolName);
    if (!renderer || rect.isEmpty()) {
        return;
    }
    // Drawn black with clear cut-outs: tinted through a layer of its own.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Sized in device pixels and rounded up so that no fraction is lost: a side of 7.15 at ratio 2
    // needs 14.3 pixels and gets 15. drawImage() later scales the layer back into the rectangle.
    QImage layer(QSize(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn onto the target.
        QPainter tint(&layer);
        renderer->render(&tint, QRectF(QPointF(0, 0), layer.size()));
        // SourceIn keeps the alpha already in the layer and replaces only its colour, so the
        // cut-outs stay clear. Used directly on the target it would also recolour what was painted
        // there before.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(layer.rect(), color);
    }
    painter.drawImage(rect, layer);
}

void drawSeriousBadgeDot(QPainter &painter, const QRectF &rect, const QString &symbolName, bool dark) {
    // Both measures follow from the width alone, so the dot stays a circle in a rectangle that is
    // not square. A width of 26 gives a dot of 13 and a symbol of 7.15.
    const double d = rect.width() * 0.5;
    const QRectF circle(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(overlayBrandColor(dark));
    painter.drawEllipse(circle);
    if (!symbolName.isEmpty()) {
        const double side = 0.55 * d;
        drawTintedSymbol(painter, QRectF(circle.center().x() - side / 2, circle.center().y() - side / 2, side, side),
                         symbolName, Qt::white);
    }
    painter.restore();
}

void drawBadge(QPainter &painter, const QRectF &bounds, const OverlayBadgeStatus &status, bool serious, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (serious) {
        drawSeriousBadgeDot(painter, bounds, QString(), dark);
    } else if (QSvgRenderer *renderer = illustration(status.cuteImageName())) {
        renderer->render(&painter, bounds);
    }
    // Drawn after the picture, because the dot overlaps its corner and has to lie on top.
    if (status.kind == OverlayBadgeStatus::Kind::fixes) {
        const QRectF dot = countDotRect(bounds);
        painter.setPen(Qt::NoPen);
        painter.setBrush(overlayAlertColor(dark));
        painter.drawEllipse(dot);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1.5));
        // Inset by half the pen's width of 1.5, so the ring's outer edge meets the edge of the dot
        // instead of widening it.
        painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
        QFont font = QGuiApplication::font();
        // QFont needs a pixel size above zero, hence the lower bound. A dot of 13.52 gives 8.38,
        // rounded to 8.
        font.setPixelSize(std::max(1, int(std::lround(0.62 * dot.width()))));
        font.setWeight(QFont::Black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QString label = countDotLabel(status.count);
        const QSizeF natural = QFontMetricsF(font).size(Qt::TextSingleLine, label);
        painter.drawText(QRectF(dot.center() - QPointF(natural.width() / 2, natural.height() / 2), natural),
                         Qt::AlignCenter | Qt::TextSingleLine, label);
    }
    painter.restore();
}

QRegion badgeMask(QSize size, const OverlayBadgeStatus &status, bool serious) {
    if (size.isEmpty()) {
        return {};
    }
    // The shape is what the badge covers, taken from a drawing of it: the illustration does not
    // fill its circle, and without a compositor every pixel inside the shape that the drawing
    // leaves clear shows black.
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        // The light colours serve for both appearances, since the mask reads only the alpha of the
        // drawing.
        drawBadge(painter, QRectF(QPointF(0, 0), QSizeF(size)), status, serious, false);
    }
    // A threshold gives a solid area with a firm edge; dithering would scatter single pixels along
    // the half-transparent rim.
    return QRegion(QBitmap::fromImage(drawn.createAlphaMask(Qt::ThresholdAlphaDither)));
}

std::vector<QPointF> wavyUnderlinePoints(double width) {
    std::vector<QPointF> points{QPointF(0, 2)};
    double x = 0;
    bool up = true;
    // Tested before the step, so the last corner lies beyond the width and the line has no gap at
    // the end. A width of 7 gives x = 0, 3, 6, 9 at heights 2, 5, 2, 5. The width must be finite,
    // or the loop would not end.
    while (width >= x) {
        x += 3;
        points.emplace_back(x, up ? 5 : 2);
        up = !up;
    }
    return points;
}

namespace {

// Flips each corner against the height: in a window 6 high, the heights 2 and 5 become y = 4 and y
// = 1. The list holds at least its starting point, so front() is valid even for a negative width.
QPainterPath wavyPath(QSizeF size) {
    QPainterPath path;
    const std::vector<QPointF> points = wavyUnderlinePoints(size.width());
    // Its own coordinates are y up from the bottom edge; the window's are y down.
    path.moveTo(points.front().x(), size.height() - points.front().y());
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i].x(), size.height() - points[i].y());
    }
    return path;
}

} // namespace

void drawWavyUnderline(QPainter &painter, QSizeF size, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A change of this width has to be matched in wavyUnderlineMask(), whose pen must stay the
    // wider of the two.
    painter.setPen(QPen(overlayAlertColor(dark), 1.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wavyPath(size));
    painter.restore();
}

QRegion wavyUnderlineMask(QSize size) {
    if (size.isEmpty()) {
        return {};
    }
    // The pixels the stroke touches, with a pen a little wider than the drawn one so the
    // antialiased edge is not cut off.
    QImage shape(size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter painter(&shape);
    // 2.6 against the drawn 1.8 adds 0.4 on each side. Antialiasing stays off here, so a touched
    // pixel is fully opaque and passes the alpha threshold.
    painter.setPen(QPen(Qt::black, 2.6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(wavyPath(QSizeF(size)));
    // Painting has to be finished before the image is read for the mask.
    painter.end();
    return QRegion(QBitmap::fromImage(shape.createAlphaMask()));
}

// A word 20 high gives 15.6. The lower bound holds below a height of about 14.1, the upper one
// above about 35.9.
double replacementFontSize(double wordHeight) { return std::min(28.0, std::max(11.0, wordHeight * 0.78)); }

QFont replacementFont(double wordHeight) {
    QFont font = zuvFontOfSize(replacementFontSize(wordHeight), ZuvWeight::bold);
    font.setBold(true);
    return font;
}

QSizeF replacementFittingSize(const QString &replacement, const QFont &font, double minimumWidth, double wordHeight) {
    const QSizeF text = QFontMetricsF(font).size(Qt::TextSingleLine, replacement);
    // The 8 leaves 4 on each side, matching the left inset in drawReplacementBubble(); the 4 is
    // split by the vertical centring there. A text of 50 by 19 over a word 30 wide and 20 high
    // gives 58 by 24. Measure with the font that is later drawn.
    return QSizeF(std::max(minimumWidth, text.width()) + 8, std::max(wordHeight, text.height()) + 4);
}

// A third of the height leaves a straight piece on each side; from a height of 24 on, the radius
// stays at 8.
double replacementCornerRadius(double height) { return std::min(height / 3, 8.0); }

void drawReplacementBubble(QPainter &painter, QSizeF size, const QString &replacement, const QFont &font, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double radius = replacementCornerRadius(size.height());
    const QRectF all(QPointF(0, 0), size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(zuvNamedColor(ZuvColorName::card, dark));
    painter.drawRoundedRect(all, radius, radius);
    QColor mint = zuvNamedColor(ZuvColorName::zuvMint, dark);
    // At this alpha the mint only tints the card painted before it and could not cover what lies
    // beneath on its own.
    mint.setAlphaF(0.18);
    painter.setBrush(mint);
    painter.drawRoundedRect(all, radius, radius);
    painter.setFont(font);
    painter.setPen(zuvNamedColor(ZuvColorName::textPrimary, dark));
    const QFontMetricsF metrics(font);
    // drawText() at a point expects the baseline, so the ascent is added to the top of the centred
    // line. Height 24, text height 19 and ascent 15 give 2.5 + 15 = 17.5.
    const double textHeight = metrics.height();
    // Plain text: drawText never reads markup.
    painter.drawText(QPointF(4, (size.height() - textHeight) * 0.5 + metrics.ascent()), replacement);
    painter.restore();
}

QRegion replacementBubbleMask(QSize size) {
    QPainterPath path;
    const double radius = replacementCornerRadius(size.height());
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    // QRegion takes whole pixels, so the curve is flattened to a polygon and its points are
    // rounded.
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace dz
