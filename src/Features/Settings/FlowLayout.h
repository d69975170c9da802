// A wrapping row layout for the dictionary's chips: children keep their implicit size and fill
// rows from left to right; a child that does not fit after the last one starts a new row, and
// one wider than the whole width stands alone on its row, never shrunk.
//
//   FlowLayout { width: parent.width; spacing: 8; Repeater { model: words; ZuvChip { ... } } }
//
// The rule itself is the pure `arrange`, also used for the layout's own size: its implicit width
// is the widest row with no limit, its implicit height the rows' height at its current width
// (with no limit while it has none). Qt Quick's Flow is close, but it lets a row end differently.
// Main thread only.
#pragma once

#include <QList>
#include <QQuickItem>
#include <QSizeF>

#include <optional>

namespace dz {

class FlowLayout : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
public:
    struct Row {
        QList<qsizetype> indices;
        qreal width = 0;
        qreal height = 0;
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit FlowLayout(QQuickItem *parent = nullptr);
    ~FlowLayout() override;

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    [[nodiscard]] int rowCount() const { return m_rowCount; }

    // The rows of items of `sizes` (in order) within `width`.
    [[nodiscard]] static QList<Row> arrange(const QList<QSizeF> &sizes, qreal width, qreal spacing);
    // The size the items take within `width`, or with no limit when there is none: the width
    // given (else the widest row), and the rows' heights with `spacing` between rows.
    [[nodiscard]] static QSizeF sizeThatFits(const QList<QSizeF> &sizes, std::optional<qreal> width, qreal spacing);
    // The top-left corner of each item, rows laid from the top-left of `bounds`.
    [[nodiscard]] static QList<QPointF> place(const QList<QSizeF> &sizes, const QRectF &bounds, qreal spacing);

Q_SIGNALS:
    void spacingChanged();
    void rowCountChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    [[nodiscard]] QList<QQuickItem *> laidOutChildren() const;
    void watch(QQuickItem *child);
    void relayout();
    void updateSize();

    qreal m_spacing = 8;
    int m_rowCount = 0;
    bool m_dirty = false;
};

} // namespace dz
