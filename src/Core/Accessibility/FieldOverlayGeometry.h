// The four measurements the overlays need of a field on screen, taken in one pass on the
// accessibility executor by AccessibilityService::overlayGeometry():
//
//   FieldOverlayGeometry geometry = service.overlayGeometry(element, text, base, compatibility, corrections);
//   if (auto found = geometry.correctionFrames.constFind(correction.id); found != geometry.correctionFrames.cend())
//       drawUnderline(*found);
//
// Every rectangle is in the Accessibility API's global space (points, origin at the top left of
// the primary display, y down), already brought into screen space. A correction that could not
// be measured has no entry; it never gets an empty rectangle.
#pragma once

#include <QHash>
#include <QRectF>
#include <QString>

#include <optional>

namespace dz {

struct FieldOverlayGeometry {
    std::optional<QRectF> fieldFrame;
    // Where a field inside a web page is actually visible; absent for native hosts.
    std::optional<QRectF> visibleContainerFrame;
    QHash<QString, QRectF> correctionFrames; // by correction id
    // The last character of the text, or the caret at its end.
    std::optional<QRectF> textEndFrame;

    friend bool operator==(const FieldOverlayGeometry &, const FieldOverlayGeometry &) = default;
};

} // namespace dz
