// The visible lip of a raised button's base: the base capsule without the part the face covers.
// Drawn as its own shape so that a faded (disabled) button shows no base through its face,
// without an effect layer.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace dz {

class ZuvButtonLip : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal faceHeight READ faceHeight WRITE setFaceHeight NOTIFY shapeChanged)
    Q_PROPERTY(qreal depth READ depth WRITE setDepth NOTIFY shapeChanged)
    Q_PROPERTY(qreal faceOffset READ faceOffset WRITE setFaceOffset NOTIFY shapeChanged)
public:
    explicit ZuvButtonLip(QQuickItem *parent = nullptr);

    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal faceHeight() const { return m_faceHeight; }
    void setFaceHeight(qreal height);
    [[nodiscard]] qreal depth() const { return m_depth; }
    void setDepth(qreal depth);
    [[nodiscard]] qreal faceOffset() const { return m_faceOffset; }
    void setFaceOffset(qreal offset);

    // The base capsule (at `depth`) less the face capsule (at `faceOffset`), `width` wide.
    static QPainterPath lipPath(qreal width, qreal faceHeight, qreal depth, qreal faceOffset);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    template <typename T>
    void change(T &field, const T &value);

    QColor m_color = Qt::black;
    qreal m_faceHeight = 56;
    qreal m_depth = 5;
    qreal m_faceOffset = 0;
};

} // namespace dz
