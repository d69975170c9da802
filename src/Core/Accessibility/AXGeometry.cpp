/*
 * Works out which space a reported rectangle is in by trying it as it stands and shifted by a
 * known origin, and takes the first reading that overlaps a rectangle it should lie on.
 * elementGeometry places the field against its window; screenTextFrame then places text bounds
 * against that result. When no reading fits, the reported rectangle comes back unshifted, so a
 * result is a best guess and not proof of position. usableFrame judges shape alone.
 */
#include "Core/Accessibility/AXGeometry.h"

#include "DazEvizaCore/Geometry/RectRules.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString diagnosticName(const std::optional<AXCoordinateSpace> &space) {
    if (!space) {
        return u"unavailable"_s;
    }
    return *space == AXCoordinateSpace::windowLocal ? u"windowLocal"_s : u"screen"_s;
}

bool AXCoordinateNormalizer::overlapsUsably(const QRectF &a, const QRectF &b) {
    const QRectF shared = rects::intersection(a, b);
    return !rects::isNull(shared) && rects::width(shared) >= 1.0 && rects::height(shared) >= 1.0;
}

AXNormalizedElementGeometry AXCoordinateNormalizer::elementGeometry(const QRectF &elementFrame,
                                                                    const std::optional<QRectF> &windowFrame) {
    if (!windowFrame) {
        return {elementFrame, std::nullopt, AXCoordinateSpace::screen};
    }
    if (overlapsUsably(elementFrame, *windowFrame)) {
        return {elementFrame, windowFrame, AXCoordinateSpace::screen};
    }
    // Reads the frame as relative to the window's origin: with a window at (500, 300) sized 400 x
    // 200, a field at (20, 40) sized 100 x 20 misses it as reported but lands inside at (520,
    // 340).
    const QRectF shifted = rects::offsetBy(elementFrame, rects::minX(*windowFrame), rects::minY(*windowFrame));
    if (overlapsUsably(shifted, *windowFrame)) {
        return {shifted, windowFrame, AXCoordinateSpace::windowLocal};
    }
    return {elementFrame, windowFrame, AXCoordinateSpace::screen};
}

QRectF AXCoordinateNormalizer::screenTextFrame(const QRectF &textFrame,
                                               const std::optional<AXNormalizedElementGeometry> &geometry) {
    if (!geometry) {
        return textFrame;
    }
    const QRectF &element = geometry->frame;
    auto shiftedBy = [&](const QRectF &by) { return rects::offsetBy(textFrame, rects::minX(by), rects::minY(by)); };
    // An application that reported its field relative to the window probably does so for text too,
    // so this shift is tried before the unshifted reading. Overlapping the window is enough here,
    // while the later attempts must overlap the field itself.
    if (geometry->space == AXCoordinateSpace::windowLocal && geometry->windowFrame) {
        const QRectF shifted = shiftedBy(*geometry->windowFrame);
        if (overlapsUsably(shifted, element) || overlapsUsably(shifted, *geometry->windowFrame)) {
            return shifted;
        }
    }
    if (overlapsUsably(textFrame, element)) {
        return textFrame;
    }
    if (geometry->windowFrame) {
        const QRectF shifted = shiftedBy(*geometry->windowFrame);
        if (overlapsUsably(shifted, element)) {
            return shifted;
        }
    }
    // Last attempt: the text bounds may count from the field's own corner.
    const QRectF relative = shiftedBy(element);
    if (overlapsUsably(relative, element)) {
        return relative;
    }
    return textFrame;
}

std::optional<QRectF> AXTextBoundsPolicy::usableFrame(const QRectF &frame, bool allowsZeroWidth) {
    if (rects::isNull(frame) || rects::isInfinite(frame)) {
        return std::nullopt;
    }
    // The checks measure the standardized copy, but the caller gets the frame as it was passed in.
    const QRectF standard = rects::standardized(frame);
    if (!std::isfinite(standard.x()) || !std::isfinite(standard.y()) || !std::isfinite(standard.width()) ||
        !std::isfinite(standard.height())) {
        return std::nullopt;
    }
    if (!(standard.height() > 0)) {
        return std::nullopt;
    }
    if (allowsZeroWidth ? !(standard.width() >= 0) : !(standard.width() > 0)) {
        return std::nullopt;
    }
    return frame;
}

std::vector<std::pair<int, UTF16Range>> AXTextLeafAligner::leafRanges(UTF16Range range,
                                                                      const std::vector<UTF16Range> &leaves) {
    std::vector<std::pair<int, UTF16Range>> result;
    for (std::size_t index = 0; index < leaves.size(); ++index) {
        const UTF16Range &leaf = leaves[index];
        const std::int64_t start = std::max(range.location, leaf.location);
        const std::int64_t end = std::min(range.end(), leaf.end());
        // An empty range, or a leaf outside the range, gives zero or less and is skipped. Range 3
        // to 8 over leaves 0 to 5 and 5 to 10 gives leaf 0 with start 3, length 2, and leaf 1 with
        // start 0, length 3.
        if (end - start > 0) {
            result.emplace_back(int(index), UTF16Range{start - leaf.location, end - start});
        }
    }
    return result;
}

} // namespace dz
