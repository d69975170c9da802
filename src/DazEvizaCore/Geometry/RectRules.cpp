/*
 * Computes on rectangles that may be null, infinite, empty or of negative size. Operands are first
 * tested for null and then standardised, so the edge arithmetic in intersection and unionOf can
 * rely on ordinary minimum and maximum comparisons. Null results come from null(), which gives
 * them one form. The functions share no state beyond the two constants that define the infinite
 * rectangle.
 */
#include "DazEvizaCore/Geometry/RectRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dz::rects {

namespace {
// Starting at minus half the maximum lets the rectangle reach about as far above zero as below it.
// An origin of -DBL_MAX with the same size would end at zero.
constexpr double kInfiniteOrigin = -8.98846567431158e+307; // -DBL_MAX / 2
constexpr double kInfiniteSize = std::numeric_limits<double>::max();
} // namespace

QRectF null() {
    const double inf = std::numeric_limits<double>::infinity();
    return QRectF(inf, inf, 0, 0);
}

QRectF infinite() { return QRectF(kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize); }

bool isNull(const QRectF &rect) {
    // A positive infinity on one axis is enough; a negative infinity does not count, and the size
    // is not looked at.
    return (std::isinf(rect.x()) && rect.x() > 0) || (std::isinf(rect.y()) && rect.y() > 0);
}

bool isInfinite(const QRectF &rect) {
    // The comparison is exact, yet moving the infinite rectangle by an ordinary distance keeps it
    // infinite, because the sum rounds back to the same origin.
    return rect.x() == kInfiniteOrigin && rect.y() == kInfiniteOrigin && rect.width() == kInfiniteSize &&
           rect.height() == kInfiniteSize;
}

QRectF standardized(const QRectF &rect) {
    if (isNull(rect)) {
        return null();
    }
    double x = rect.x();
    double y = rect.y();
    double w = rect.width();
    double h = rect.height();
    if (w < 0) {
        // The origin moves before the sign flips: x = 10 with w = -4 becomes x = 6 with w = 4,
        // covering the same span.
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return QRectF(x, y, w, h);
}

bool isEmpty(const QRectF &rect) {
    if (isNull(rect)) {
        return true;
    }
    return rect.width() == 0 || rect.height() == 0;
}

double minX(const QRectF &rect) { return standardized(rect).x(); }
double minY(const QRectF &rect) { return standardized(rect).y(); }
double maxX(const QRectF &rect) {
    const QRectF s = standardized(rect);
    return s.x() + s.width();
}
double maxY(const QRectF &rect) {
    const QRectF s = standardized(rect);
    return s.y() + s.height();
}
double width(const QRectF &rect) { return std::abs(rect.width()); }
double height(const QRectF &rect) { return std::abs(rect.height()); }

QRectF intersection(const QRectF &a, const QRectF &b) {
    if (isNull(a) || isNull(b)) {
        return null();
    }
    const QRectF sa = standardized(a);
    const QRectF sb = standardized(b);
    const double x1 = std::max(sa.x(), sb.x());
    const double y1 = std::max(sa.y(), sb.y());
    const double x2 = std::min(sa.x() + sa.width(), sb.x() + sb.width());
    const double y2 = std::min(sa.y() + sa.height(), sb.y() + sb.height());
    // The comparisons are strict so that touching edges survive: spans 0 to 10 and 10 to 20 give
    // x1 = x2 = 10 and a width of 0. NaN needs its own tests because comparing with it yields
    // false.
    if (x2 < x1 || y2 < y1 || std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) {
        return null();
    }
    return QRectF(x1, y1, x2 - x1, y2 - y1);
}

QRectF unionOf(const QRectF &a, const QRectF &b) {
    if (isNull(a)) {
        return standardized(b);
    }
    if (isNull(b)) {
        return standardized(a);
    }
    const QRectF sa = standardized(a);
    const QRectF sb = standardized(b);
    // An empty operand that is not null still stretches the result, and so does any gap: 0 to 10
    // with 20 to 25 gives 0 to 25.
    const double x1 = std::min(sa.x(), sb.x());
    const double y1 = std::min(sa.y(), sb.y());
    const double x2 = std::max(sa.x() + sa.width(), sb.x() + sb.width());
    const double y2 = std::max(sa.y() + sa.height(), sb.y() + sb.height());
    return QRectF(x1, y1, x2 - x1, y2 - y1);
}

QRectF offsetBy(const QRectF &rect, double dx, double dy) {
    if (isNull(rect)) {
        return null();
    }
    // Only the origin moves; a negative size is passed on as it is.
    return QRectF(rect.x() + dx, rect.y() + dy, rect.width(), rect.height());
}

} // namespace dz::rects
