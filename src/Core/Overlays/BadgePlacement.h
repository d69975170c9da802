// Where the status badge goes beside a field, in AppKit coordinates: just after the end of the
// text when it is known (wrapping to the next line when the field's right edge is too close),
// else at the field's top-right corner, or beside a field too small to hold it. The text end
// that an application reports can jump back towards the line's start for a moment while it
// updates; BadgeAnchorContinuityPolicy keeps the badge where it was then.
//
//   auto previous = anchor && BadgeAnchorContinuityPolicy::matches(*anchor, session, field) ? anchor : std::nullopt;
//   auto end = BadgeAnchorContinuityPolicy::resolvedFrame(textEnd, previous, text.size());
//   QRectF badge = OverlayBadgePlacement::frame(field, end);
//
// Pure functions.
#pragma once

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

class FieldSession;

struct TextEndAnchor {
    std::int32_t processID = 0;
    QString bundleIdentifier;
    QString role;
    QRectF fieldFrame;
    QRectF textEndFrame;
    qint64 textLengthUTF16 = 0;

    friend bool operator==(const TextEndAnchor &, const TextEndAnchor &) = default;
};

namespace BadgeAnchorContinuityPolicy {

// Same process, application and role, and a field frame within 2 pt on each of x, y, width, height.
[[nodiscard]] bool matches(const TextEndAnchor &anchor, std::int32_t processID, const QString &bundleIdentifier,
                           const QString &role, const QRectF &fieldFrame);
[[nodiscard]] bool matches(const TextEndAnchor &anchor, const FieldSession &session, const QRectF &fieldFrame);
[[nodiscard]] std::optional<QRectF> resolvedFrame(const std::optional<QRectF> &candidate,
                                                  const std::optional<TextEndAnchor> &previous,
                                                  qint64 currentTextLengthUTF16);

} // namespace BadgeAnchorContinuityPolicy

namespace OverlayBadgePlacement {

inline constexpr double badgeSide = 26;

[[nodiscard]] QRectF frame(const QRectF &fieldFrame, const std::optional<QRectF> &textEndFrame);

} // namespace OverlayBadgePlacement

} // namespace dz
