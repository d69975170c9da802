// The tone pad: a square on which the user drags toward more formal (right) or casual (left),
// shorter (top) or longer (bottom); the knob follows in half steps, and lifting anywhere but the
// centre hands the adjustment to the owner. Screen-reader users get four named actions instead
// (an accessible interface of our own: QML's Accessible cannot declare named actions).
//
//   ZuvTonePad { selected: card.lastAdjustment; onRelease: (f, l) => card.adjust(f, l) }
//
// The geometry is pure: pad points (x, y) lie in 0..1, 0 at the casual and shorter edges; an
// inset of 18 keeps the knob inside the square.
#pragma once

#include "DazEvizaCore/Generated/WritingRequest.h"

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace dz {

namespace ZuvTonePadGeometry {
inline constexpr double inset = 18;
// The snapped pad point of a point in the pad's own coordinates (each coordinate one of 0, 0.25,
// 0.5, 0.75, 1; points beyond the pad clamp to its edge; halfway between two steps goes away
// from the centre). A side of 36 or less divides by 1.
[[nodiscard]] QPointF snapped(QPointF local, QSizeF size);
// Where a pad point sits in the pad's own coordinates.
[[nodiscard]] QPointF localPoint(QPointF padPoint, QSizeF size);
} // namespace ZuvTonePadGeometry

struct ZuvTonePadAction {
    const char *name; // the English label, also the catalogue's key
    WritingAdjustment adjustment;
};
// "More formal", "More casual", "Shorter", "Longer": fixed adjustments, not relative to the
// selection.
extern const std::array<ZuvTonePadAction, 4> zuvTonePadActions;

// The pad's input and accessibility; ZuvTonePad.qml draws it.
class ZuvTonePadArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // null, or {formality, length}: the adjustment shown while nobody drags.
    Q_PROPERTY(QVariant selected READ selected WRITE setSelected NOTIFY selectedChanged)
    // The pad point of the knob: the drag's snapped point, else the selection's.
    Q_PROPERTY(QPointF shownPoint READ shownPoint NOTIFY shownPointChanged)
    Q_PROPERTY(bool dragging READ isDragging NOTIFY shownPointChanged)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY selectedChanged)
public:
    explicit ZuvTonePadArea(QQuickItem *parent = nullptr);

    [[nodiscard]] QVariant selected() const;
    void setSelected(const QVariant &selected);
    [[nodiscard]] std::optional<WritingAdjustment> selectedAdjustment() const { return m_selected; }
    void setSelectedAdjustment(std::optional<WritingAdjustment> adjustment);
    [[nodiscard]] QPointF shownPoint() const;
    [[nodiscard]] bool isDragging() const { return m_dragging.has_value(); }

    [[nodiscard]] static QString accessibleLabel();
    [[nodiscard]] static QString accessibleHint();
    [[nodiscard]] QString accessibleValue() const;
    [[nodiscard]] static QString actionTitle(const ZuvTonePadAction &action);

    // A drag in the pad's own coordinates; a NaN point is ignored (an end without a point ends
    // the drag and releases nothing).
    void dragTo(QPointF local);
    void endDrag(QPointF local);
    void cancelDrag();
    // One of the named actions (by its English name): releases its adjustment at once.
    bool performAction(const QString &name);

Q_SIGNALS:
    void selectedChanged();
    void shownPointChanged();
    void release(double formality, double length);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;

private:
    std::optional<WritingAdjustment> m_selected;
    std::optional<QPointF> m_dragging;
};

} // namespace dz
