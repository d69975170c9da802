// The status image: 18 × 18 points of the mascot's face, or a violet disc in serious mode,
// dimmed to 0.45 while paused, with a red attention dot (on a white ring) in the lower right
// that is never dimmed. Drawn with QPainter at the pixel size a panel asks for.
//
//   QImage image = dz::MenuBarIcon::make(napping, needsAttention, serious, dz::MenuBarIcon::face(), 36);
//   QList<dz::StatusItemPixmap> sizes = dz::MenuBarIcon::pixmaps(napping, needsAttention, serious, face);
//
// A missing face leaves the image empty (transparent), plus the dot when it is asked for.
#pragma once

#include "Platform/StatusItem.h"

#include <QImage>
#include <QList>

#include <array>
#include <optional>

namespace dz {

namespace MenuBarIcon {

// The image's side in points; every length below is in points of this frame.
inline constexpr double side = 18.0;
inline constexpr double discInset = 4.0;
inline constexpr double dotSide = 7.0;
inline constexpr double dimmedOpacity = 0.45;
inline constexpr unsigned discColor = 0x6B4EFF;
inline constexpr unsigned dotColor = 0xFF4F6E;
// The sizes handed to the panel, in pixels.
inline constexpr std::array<int, 4> pixelSizes{18, 24, 36, 48};

// Premultiplied ARGB32, `pixels` square.
[[nodiscard]] QImage make(bool napping, bool needsAttention, bool serious, const std::optional<QImage> &face,
                          int pixels);
// The mascot's face artwork, rendered once at the largest size; absent when the artwork is missing.
[[nodiscard]] std::optional<QImage> face();
// ARGB32 in network byte order, as the status item carries it.
[[nodiscard]] StatusItemPixmap pixmap(const QImage &image);
[[nodiscard]] QList<StatusItemPixmap> pixmaps(bool napping, bool needsAttention, bool serious,
                                              const std::optional<QImage> &face);

} // namespace MenuBarIcon

} // namespace dz
