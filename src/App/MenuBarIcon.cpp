/*
 * Paints the status icon for a given state and packs it as pixel data for the status item. One
 * painting routine works in a fixed logical frame and is run anew for each pixel size, so the
 * shapes are not stretched from one bitmap. The face is rendered separately and passed in; without
 * it the icon still shows its disc or dot.
 */
#include "App/MenuBarIcon.h"

#include "DazEvizaUI/ZezizPose.h"
#include "DazEvizaUI/ZuvImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtEndian>

namespace dz::MenuBarIcon {

QImage make(bool napping, bool needsAttention, bool serious, const std::optional<QImage> &face, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(pixels / side, pixels / side);
    painter.setPen(Qt::NoPen);
    const QRectF frame(0, 0, side, side);
    const double opacity = napping ? dimmedOpacity : 1.0;
    // The disc takes the face's place. With neither a disc nor a usable face, the background stays
    // transparent.
    if (serious) {
        painter.setOpacity(opacity);
        painter.setBrush(QColor::fromRgb(discColor));
        painter.drawEllipse(frame.adjusted(discInset, discInset, -discInset, -discInset));
    } else if (face && !face->isNull()) {
        painter.setOpacity(opacity);
        painter.drawImage(frame, *face);
    }
    // Restored so that the attention dot keeps its full strength while the rest is dimmed.
    painter.setOpacity(1.0);
    if (needsAttention) {
        // The frame is drawn y-down here: the lower right corner is at the largest x and y.
        const QRectF dot(side - dotSide, side - dotSide, dotSide, dotSide);
        painter.setBrush(Qt::white);
        // The white ellipse reaches one unit beyond the dot on each side and is painted first,
        // which leaves a ring around it; what passes the frame's edge is cut off.
        painter.drawEllipse(dot.adjusted(-1, -1, 1, 1));
        painter.setBrush(QColor::fromRgb(dotColor));
        painter.drawEllipse(dot);
    }
    return image;
}

std::optional<QImage> face() {
    const QString path = zuvImagePath(ZuvImageKind::art, zezizAssetName(ZezizPose::face));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return std::nullopt;
    }
    // Relies on pixelSizes keeping its largest size last, so that make() never has to enlarge the
    // face.
    const int largest = pixelSizes.back();
    QImage image(largest, largest, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, largest, largest));
    return image;
}

StatusItemPixmap pixmap(const QImage &image) {
    // Converts premultiplied colours back to plain ones with separate alpha.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    StatusItemPixmap result{plain.width(), plain.height(), {}};
    // Four bytes for each pixel, so 22 by 22 takes 1936. The cast comes first so that the product
    // is not computed as int.
    result.argb.resize(qsizetype(plain.width()) * plain.height() * 4);
    auto *out = reinterpret_cast<uchar *>(result.argb.data());
    for (int y = 0; y < plain.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(plain.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            // Big-endian order puts alpha first on every host: 0x80FF0000 becomes the bytes 80 FF
            // 00 00.
            qToBigEndian(row[x], out);
            out += 4;
        }
    }
    return result;
}

QList<StatusItemPixmap> pixmaps(bool napping, bool needsAttention, bool serious, const std::optional<QImage> &face) {
    QList<StatusItemPixmap> list;
    for (const int pixels : pixelSizes) {
        list.append(pixmap(make(napping, needsAttention, serious, face, pixels)));
    }
    return list;
}

} // namespace dz::MenuBarIcon
