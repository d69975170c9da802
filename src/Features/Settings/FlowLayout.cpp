#include "Features/Settings/FlowLayout.h"

#include <cmath>
#include <limits>

namespace dz {

namespace {

// A child's ideal size. One that reports no number (or a negative or endless one) takes no room
// in that direction: a single such value would otherwise keep every later child in its row and
// place them all at no position.
QSizeF idealSize(const QQuickItem *child) {
    const auto length = [](qreal value) { return std::isfinite(value) && value > 0 ? value : 0; };
    return {length(child->implicitWidth()), length(child->implicitHeight())};
}

} // namespace

FlowLayout::FlowLayout(QQuickItem *parent) : QQuickItem(parent) {}

FlowLayout::~FlowLayout() {
    // The base destructor unparents the children, which tell of their visibility: by then this
    // is no FlowLayout any more.
    for (QQuickItem *child : childItems()) {
        disconnect(child, nullptr, this, nullptr);
    }
}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == m_spacing) {
        return;
    }
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    relayout();
}

QList<FlowLayout::Row> FlowLayout::arrange(const QList<QSizeF> &sizes, qreal width, qreal spacing) {
    QList<Row> rows{Row{}};
    for (qsizetype index = 0; index < sizes.size(); ++index) {
        const QSizeF size = sizes[index];
        if (!rows.last().indices.isEmpty() && rows.last().width + spacing + size.width() > width) {
            rows.append(Row{});
        }
        Row &row = rows.last();
        row.width += size.width() + (row.indices.isEmpty() ? 0 : spacing);
        row.height = std::max(row.height, size.height());
        row.indices.append(index);
    }
    return rows;
}

QSizeF FlowLayout::sizeThatFits(const QList<QSizeF> &sizes, std::optional<qreal> width, qreal spacing) {
    const QList<Row> rows = arrange(sizes, width.value_or(std::numeric_limits<qreal>::infinity()), spacing);
    qreal widest = 0;
    qreal height = 0;
    for (const Row &row : rows) {
        widest = std::max(widest, row.width);
        height += row.height;
    }
    height += spacing * qreal(rows.size() - 1);
    return {width.value_or(widest), height};
}

QList<QPointF> FlowLayout::place(const QList<QSizeF> &sizes, const QRectF &bounds, qreal spacing) {
    QList<QPointF> origins(sizes.size());
    qreal y = bounds.top();
    for (const Row &row : arrange(sizes, bounds.width(), spacing)) {
        qreal x = bounds.left();
        for (const qsizetype index : row.indices) {
            origins[index] = QPointF(x, y);
            x += sizes[index].width() + spacing;
        }
        y += row.height + spacing;
    }
    return origins;
}

QList<QQuickItem *> FlowLayout::laidOutChildren() const {
    QList<QQuickItem *> children;
    for (QQuickItem *child : childItems()) {
        // A Repeater is an item too, with no size; only what is shown takes a place.
        const QSizeF size = idealSize(child);
        if (child->isVisible() && (size.width() > 0 || size.height() > 0)) {
            children.append(child);
        }
    }
    return children;
}

void FlowLayout::watch(QQuickItem *child) {
    connect(child, &QQuickItem::implicitWidthChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &data) {
    if (change == ItemChildAddedChange) {
        watch(data.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        relayout();
    }
}

void FlowLayout::relayout() {
    // Many changes in one turn (a Repeater adding hundreds of chips) lay out once, at the polish
    // before the next frame; the window's polish pass then lets the column around follow.
    m_dirty = true;
    polish();
}

void FlowLayout::updateSize() {
    m_dirty = false;
    QList<QSizeF> sizes;
    for (QQuickItem *child : laidOutChildren()) {
        sizes.append(idealSize(child));
    }
    const std::optional<qreal> limit = widthValid() || width() > 0 ? std::optional(width()) : std::nullopt;
    setImplicitWidth(sizeThatFits(sizes, std::nullopt, m_spacing).width());
    setImplicitHeight(sizeThatFits(sizes, limit, m_spacing).height());
    const int rows = sizes.isEmpty() ? 0 : int(arrange(sizes, limit.value_or(std::numeric_limits<qreal>::infinity()), m_spacing).size());
    if (rows != m_rowCount) {
        m_rowCount = rows;
        Q_EMIT rowCountChanged();
    }
}

void FlowLayout::updatePolish() {
    if (m_dirty) {
        updateSize();
    }
    const QList<QQuickItem *> children = laidOutChildren();
    QList<QSizeF> sizes;
    for (QQuickItem *child : children) {
        sizes.append(idealSize(child));
    }
    const QList<QPointF> origins = place(sizes, QRectF(0, 0, width(), height()), m_spacing);
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(origins[i]);
        children[i]->setSize(sizes[i]);
    }
}

} // namespace dz
