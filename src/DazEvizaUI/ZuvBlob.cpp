/*
 * Builds a closed, seeded outline and fills it as a QML item. A small shift-and-xor generator
 * feeds blobPoints(), which places the points around the centre; blobPath() joins them with cubic
 * curves, and paint() fills that path at the item's current size. Nothing is cached: a setter that
 * changes its value emits its signal and calls update(), and the outline is worked out afresh.
 */
#include "DazEvizaUI/ZuvBlob.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dz {

namespace {

double nextUnit(quint64 &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state % 10000) / 10000.0;
}

double clampedWobble(double wobble) {
    return std::isnan(wobble) ? 0.0 : std::clamp(wobble, 0.0, 1.0);
}

} // namespace

std::array<QPointF, blobPointCount> blobPoints(const QRectF &rect, qint64 seed, double wobble) {
    const QPointF centre = rect.center();
    const double radius = std::min(rect.width(), rect.height()) / 2;
    const double w = clampedWobble(wobble);
    // The low bit is forced on because a zero state would stay zero through every shift and xor,
    // giving 0 for each draw; seed 0 therefore starts from 1.
    quint64 state = (static_cast<quint64>(seed) * 0x9e3779b97f4a7c15ULL) | 1ULL;
    std::array<QPointF, blobPointCount> points;
    for (int k = 0; k < blobPointCount; ++k) {
        // Both draws happen whatever the wobble is, so each point keeps its own pair and the shape
        // moves smoothly. With a = 0.5, b = 0.9 and w = 0.5 the blend is 0.7 and the factor 0.934.
        const double a = nextUnit(state);
        const double b = nextUnit(state);
        const double factor = 0.78 + 0.22 * (a * (1 - w) + b * w);
        const double angle = static_cast<double>(k) / blobPointCount * 2 * std::numbers::pi;
        points[static_cast<std::size_t>(k)] =
            QPointF(centre.x() + radius * factor * std::cos(angle), centre.y() + radius * factor * std::sin(angle));
    }
    return points;
}

QPainterPath blobPath(const QRectF &rect, qint64 seed, double wobble) {
    QPainterPath path;
    // Written as negated comparisons so that a NaN side also gives an empty path.
    if (!(rect.width() > 0) || !(rect.height() > 0)) {
        return path;
    }
    const auto p = blobPoints(rect, seed, wobble);
    // The second modulo handles negative indices: at(-1) gives -1 % 9 = -1, then 8, the last
    // point.
    auto at = [&p](int i) { return p[static_cast<std::size_t>((i % blobPointCount + blobPointCount) % blobPointCount)]; };
    path.moveTo(p[0]);
    for (int k = 0; k < blobPointCount; ++k) {
        const QPointF c1 = at(k) + (at(k + 1) - at(k - 1)) / 6;
        const QPointF c2 = at(k + 1) - (at(k + 2) - at(k)) / 6;
        path.cubicTo(c1, c2, at(k + 1));
    }
    path.closeSubpath();
    return path;
}

ZuvBlobItem::ZuvBlobItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ZuvBlobItem::setSeed(int seed) {
    if (m_seed != seed) {
        m_seed = seed;
        Q_EMIT seedChanged();
        update();
    }
}

void ZuvBlobItem::setWobble(double wobble) {
    if (m_wobble != wobble) {
        m_wobble = wobble;
        Q_EMIT wobbleChanged();
        update();
    }
}

void ZuvBlobItem::setColor(const QColor &color) {
    if (m_color != color) {
        m_color = color;
        Q_EMIT colorChanged();
        update();
    }
}

void ZuvBlobItem::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(blobPath(QRectF(0, 0, width(), height()), m_seed, m_wobble), m_color);
}

} // namespace dz
