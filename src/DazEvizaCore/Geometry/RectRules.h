// Rectangle arithmetic with the rules of the Accessibility API's own rectangle type, which the
// field geometry, the text-bounds filters and the overlay placement are written against.
// QRectF alone gets three of them wrong for our purposes: it has no null rectangle (the result
// of intersecting disjoint rectangles), its union and intersection treat an empty operand as
// absent, and it leaves negative sizes alone.
//
//   QRectF both = dz::rects::intersection(field, webArea);
//   if (dz::rects::isNull(both) || dz::rects::isEmpty(both)) return std::nullopt;
//
// Contract:
// - the null rectangle has an infinite origin and a zero size; it is the intersection of two
//   disjoint rectangles and the identity of a union;
// - rectangles that only touch intersect in an empty rectangle that is not null;
// - every operation works on the standardised form (negative width or height turned into a
//   positive one by moving the origin);
// - the infinite rectangle covers every finite one.
#pragma once

#include <QRectF>

namespace dz::rects {

[[nodiscard]] QRectF null();
[[nodiscard]] QRectF infinite();

[[nodiscard]] bool isNull(const QRectF &rect);
[[nodiscard]] bool isInfinite(const QRectF &rect);
// Null, or a zero width or height once standardised.
[[nodiscard]] bool isEmpty(const QRectF &rect);

// The same rectangle with non-negative width and height; the null rectangle stays null.
[[nodiscard]] QRectF standardized(const QRectF &rect);

// The common part; the null rectangle when the two do not meet (or either is null). Touching
// rectangles give an empty, non-null rectangle on the shared edge.
[[nodiscard]] QRectF intersection(const QRectF &a, const QRectF &b);
// The smallest rectangle holding both; a null operand is ignored.
[[nodiscard]] QRectF unionOf(const QRectF &a, const QRectF &b);
// Moved by (dx, dy); the null rectangle stays null.
[[nodiscard]] QRectF offsetBy(const QRectF &rect, double dx, double dy);

// Edges of the standardised rectangle.
[[nodiscard]] double minX(const QRectF &rect);
[[nodiscard]] double minY(const QRectF &rect);
[[nodiscard]] double maxX(const QRectF &rect);
[[nodiscard]] double maxY(const QRectF &rect);
[[nodiscard]] double width(const QRectF &rect);
[[nodiscard]] double height(const QRectF &rect);

} // namespace dz::rects
