/*
 * Paints the strip of a button's base that its face leaves uncovered. Each setter goes through
 * change(), which emits the shared shapeChanged signal only when the value differs; the
 * constructor ties that signal to update(), and paint() then rebuilds the path from the current
 * width and fields.
 */
#include "DazEvizaUI/ZuvButtonLip.h"

#include <QPainter>

namespace dz {

namespace {

QPainterPath capsule(const QRectF &rect) {
    QPainterPath path;
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

ZuvButtonLip::ZuvButtonLip(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ZuvButtonLip::shapeChanged, this, [this] { update(); });
}

template <typename T>
void ZuvButtonLip::change(T &field, const T &value) {
    if (field != value) {
        field = value;
        Q_EMIT shapeChanged();
    }
}

void ZuvButtonLip::setColor(const QColor &color) { change(m_color, color); }
void ZuvButtonLip::setFaceHeight(qreal height) { change(m_faceHeight, height); }
void ZuvButtonLip::setDepth(qreal depth) { change(m_depth, depth); }
void ZuvButtonLip::setFaceOffset(qreal offset) { change(m_faceOffset, offset); }

QPainterPath ZuvButtonLip::lipPath(qreal width, qreal faceHeight, qreal depth, qreal faceOffset) {
    if (!(width > 0) || !(faceHeight > 0)) {
        return {};
    }
    // With depth 5, face height 56 and offset 0, the base spans 5 to 61 and the face 0 to 56,
    // leaving a lip 5 high at the bottom. Once the offset equals the depth, nothing is left.
    return capsule(QRectF(0, depth, width, faceHeight)).subtracted(capsule(QRectF(0, faceOffset, width, faceHeight)));
}

void ZuvButtonLip::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(lipPath(width(), m_faceHeight, m_depth, m_faceOffset), m_color);
}

} // namespace dz
