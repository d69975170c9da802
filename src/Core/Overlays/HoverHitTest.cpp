/*
 * Finds the word under the pointer by one pass over all frames, keeping the best match so far.
 */
#include "Core/Overlays/HoverHitTest.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"

namespace dz {

std::optional<QString> HoverHitTest::correctionID(QPointF at, const QHash<QString, QRectF> &in) {
    const QString *best = nullptr;
    double bestArea = 0;
    for (auto it = in.cbegin(); it != in.cend(); ++it) {
        const QRectF r = rects::standardized(it.value());
        if (!rectContainsPoint(QRectF(r.x(), r.y() - 3, r.width(), r.height() + 6), at)) {
            continue;
        }
        const double area = r.width() * r.height();
        // QHash has no fixed iteration order, so the id settles equal areas. Of two hits of 480
        // and 240 the second wins, whichever comes first.
        if (!best || area < bestArea || (area == bestArea && it.key() < *best)) {
            best = &it.key();
            bestArea = area;
        }
    }
    return best ? std::optional<QString>(*best) : std::nullopt;
}

} // namespace dz
