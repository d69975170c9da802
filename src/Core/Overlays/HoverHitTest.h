// Which underlined word the pointer is on: the words whose rectangle, grown by 3 pt above and
// below (not at the sides), holds the point; of those the smallest, and on equal areas the
// correction id that sorts first.
//
//   std::optional<QString> id = dz::HoverHitTest::correctionID(pointer, frames);
//
// AppKit coordinates. Pure.
#pragma once

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace dz::HoverHitTest {

[[nodiscard]] std::optional<QString> correctionID(QPointF at, const QHash<QString, QRectF> &in);

} // namespace dz::HoverHitTest
