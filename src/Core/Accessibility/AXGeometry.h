// Rules for the rectangles other applications report through the Accessibility API, which
// arrive in inconsistent spaces: some applications report a field's frame relative to its
// window, some report text bounds relative to the field. These bring them into the API's global
// screen space (origin at the top left of the primary display, y down), refuse rectangles that
// cannot be drawn against, and map a text range onto the static-text leaves of a field.
//
//   auto geometry = AXCoordinateNormalizer::elementGeometry(fieldFrame, windowFrame);
//   QRectF onScreen = AXCoordinateNormalizer::screenTextFrame(reported, geometry);
//   if (auto usable = AXTextBoundsPolicy::usableFrame(onScreen, range.length == 0)) draw(*usable);
//
// Pure; any thread. Rectangle arithmetic follows the Accessibility API's rules (DazEvizaCore/
// Geometry/RectRules.h).
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace dz {

enum class AXCoordinateSpace { screen, windowLocal };

// "screen" or "windowLocal"; "unavailable" for no geometry at all.
[[nodiscard]] QString diagnosticName(const std::optional<AXCoordinateSpace> &space);

struct AXNormalizedElementGeometry {
    QRectF frame;                     // in screen space
    std::optional<QRectF> windowFrame; // as reported
    AXCoordinateSpace space = AXCoordinateSpace::screen;
    friend bool operator==(const AXNormalizedElementGeometry &, const AXNormalizedElementGeometry &) = default;
};

class AXCoordinateNormalizer {
public:
    AXCoordinateNormalizer() = delete;

    // Their intersection is not null and at least 1 point wide and 1 point high.
    [[nodiscard]] static bool overlapsUsably(const QRectF &a, const QRectF &b);
    [[nodiscard]] static AXNormalizedElementGeometry elementGeometry(const QRectF &elementFrame,
                                                                     const std::optional<QRectF> &windowFrame);
    [[nodiscard]] static QRectF screenTextFrame(const QRectF &textFrame,
                                                const std::optional<AXNormalizedElementGeometry> &geometry);
};

class AXTextBoundsPolicy {
public:
    AXTextBoundsPolicy() = delete;
    // The frame, unchanged, when it is finite, neither null nor infinite, higher than 0 and wider
    // than 0 (or at least 0 for a caret); else nothing.
    [[nodiscard]] static std::optional<QRectF> usableFrame(const QRectF &frame, bool allowsZeroWidth);
};

struct AXTextLeafAligner {
    // For each leaf (its range in the field's text) that shares at least one unit with `range`:
    // the leaf's index and the shared part, relative to the leaf's start. Leaf order kept.
    [[nodiscard]] static std::vector<std::pair<int, UTF16Range>> leafRanges(UTF16Range range,
                                                                            const std::vector<UTF16Range> &leaves);
};

} // namespace dz
