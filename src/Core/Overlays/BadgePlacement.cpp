/*
 * Decides where the badge sits beside a field's text and when an earlier text-end position may
 * still be used. matches() tells whether a stored anchor belongs to the same field,
 * resolvedFrame() chooses between the new and the stored text end, and frame() turns a text end,
 * or none, into the badge's rectangle.
 */
#include "Core/Overlays/BadgePlacement.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "Models/FieldSession.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {

double midX(const QRectF &r) { return rects::minX(r) + rects::width(r) / 2; }
double midY(const QRectF &r) { return rects::minY(r) + rects::height(r) / 2; }

} // namespace

bool BadgeAnchorContinuityPolicy::matches(const TextEndAnchor &anchor, std::int32_t processID,
                                          const QString &bundleIdentifier, const QString &role,
                                          const QRectF &fieldFrame) {
    if (anchor.processID != processID || anchor.bundleIdentifier != bundleIdentifier || anchor.role != role) {
        return false;
    }
    const QRectF a = rects::standardized(anchor.fieldFrame);
    const QRectF b = rects::standardized(fieldFrame);
    // Each value is compared on its own, so a left edge moved from 100 to 102 still matches and
    // one at 103 does not.
    return std::abs(a.x() - b.x()) <= 2 && std::abs(a.y() - b.y()) <= 2 && std::abs(a.width() - b.width()) <= 2 &&
           std::abs(a.height() - b.height()) <= 2;
}

bool BadgeAnchorContinuityPolicy::matches(const TextEndAnchor &anchor, const FieldSession &session,
                                          const QRectF &fieldFrame) {
    return matches(anchor, session.processID, session.bundleIdentifier, session.elementRole, fieldFrame);
}

std::optional<QRectF> BadgeAnchorContinuityPolicy::resolvedFrame(const std::optional<QRectF> &candidate,
                                                                 const std::optional<TextEndAnchor> &previous,
                                                                 qint64 currentTextLengthUTF16) {
    if (!previous) {
        return candidate;
    }
    if (!candidate) {
        // With no new measurement, the old position holds only while the text length is unchanged.
        if (currentTextLengthUTF16 == previous->textLengthUTF16) {
            return previous->textEndFrame;
        }
        return std::nullopt;
    }
    const QRectF &old = previous->textEndFrame;
    // Midpoints up to the taller box's full height apart count as one line.
    const bool sameLine =
        std::abs(midY(*candidate) - midY(old)) <= std::max(rects::height(*candidate), rects::height(old));
    const bool barelyShrank = currentTextLengthUTF16 >= previous->textLengthUTF16 - 2;
    const bool jumpedLeft = rects::minX(*candidate) < rects::minX(old) - 14;
    // A leftward jump that the text length does not explain is rejected. With an old left edge of
    // 200 and length 50, a candidate at 180 is ignored at length 49 but accepted at 47.
    if (sameLine && barelyShrank && jumpedLeft) {
        return old;
    }
    return candidate;
}

QRectF OverlayBadgePlacement::frame(const QRectF &fieldFrame, const std::optional<QRectF> &textEndFrame) {
    const QRectF f = rects::standardized(fieldFrame);
    if (!textEndFrame) {
        // A field under 34 in either direction gets the badge outside its right edge instead of
        // over its content.
        if (f.width() < 34 || f.height() < 34) {
            return QRectF(rects::maxX(f) + 4, midY(f) - 13, badgeSide, badgeSide);
        }
        return QRectF(rects::maxX(f) - 30, rects::maxY(f) - 30, badgeSide, badgeSide);
    }
    const QRectF t = rects::standardized(*textEndFrame);
    // A text height of 18 gives a side of 24, and 60 gives 40.
    const double s = t.height() <= 0 ? badgeSide : std::clamp(t.height(), 24.0, 40.0);
    double x = rects::maxX(t) + 4;
    // A text end centred outside the field is followed as it is, without the limits below.
    if (!rectContainsPoint(f, QPointF(midX(t), midY(t)))) {
        return QRectF(x, midY(t) - s / 2, s, s);
    }
    double y = 0;
    // In a field from x 0 to 300 with text 20 high, a text end at 250 keeps the badge beside it
    // (254 + 24 is within 296); one at 280 does not, and the badge moves to x 4, clear of the
    // text's line.
    if (x + s <= rects::maxX(f) - 4) {
        y = midY(t) - s / 2;
    } else {
        x = rects::minX(f) + 4;
        y = rects::minY(t) - s - 2;
    }
    y = std::max(y, rects::minY(f) + 4);
    // Applied last, so in a field too short for both margins the maxY limit wins. std::clamp would
    // not do here, as it requires ordered bounds.
    y = std::min(y, rects::maxY(f) - s - 4);
    return QRectF(x, y, s, s);
}

} // namespace dz
