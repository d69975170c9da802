// The seeded wobbly blob: nine points on rays from the centre of the largest circle that fits
// the rectangle, at 78 % to just under 100 % of its radius, joined by a closed Catmull–Rom
// curve. The seed picks two outlines and `wobble` (0 to 1) blends each point's distance between
// them, so animating `wobble` morphs the shape.
//
//   painter.fillPath(dz::blobPath(rect, 3, 0.5), colour);
//
// The generator works in unsigned 64-bit arithmetic: a negative seed is taken modulo 2^64. A
// NaN wobble counts as 0 and values outside 0..1 are clamped; an empty rectangle has no blob.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace dz {

inline constexpr int blobPointCount = 9;

[[nodiscard]] std::array<QPointF, blobPointCount> blobPoints(const QRectF &rect, qint64 seed, double wobble);
[[nodiscard]] QPainterPath blobPath(const QRectF &rect, qint64 seed, double wobble);

// `ZuvBlob { seed: 2; wobble: 0.3; color: Zuv.lilac }` in QML: the blob filled over its item.
class ZuvBlobItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZuvBlob)
    // QML carries the seed as an int (callers pass small indices); the outline takes it as 64 bits.
    Q_PROPERTY(int seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(double wobble READ wobble WRITE setWobble NOTIFY wobbleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ZuvBlobItem(QQuickItem *parent = nullptr);

    [[nodiscard]] int seed() const { return m_seed; }
    void setSeed(int seed);
    [[nodiscard]] double wobble() const { return m_wobble; }
    void setWobble(double wobble);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void seedChanged();
    void wobbleChanged();
    void colorChanged();

private:
    int m_seed = 0;
    double m_wobble = 0;
    QColor m_color = Qt::black;
};

} // namespace dz
