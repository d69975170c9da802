// The kit's rounded type. Linux has no rounded system design, so the rounded face is Quicksand
// (Light, Regular, Medium, Bold: black, heavy and bold draw Bold; semibold and medium draw
// Medium), or the desktop's sans when Quicksand is not installed. Text styles keep the
// original's default sizes, scaled by the desktop font's pixel size over 13, so a user's
// larger desktop text makes the kit's text larger too.
//
//   QFont title = dz::zuvFont(dz::ZuvTextStyle::title, dz::ZuvWeight::heavy);
#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace dz {

enum class ZuvTextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
enum class ZuvWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// The style's size at the reference desktop size of 13 pixels.
[[nodiscard]] qreal zuvBaseSize(ZuvTextStyle style);
// The style's size for a desktop font of `desktopPixelSize`; a size of 0 or below, or NaN,
// counts as the reference 13.
[[nodiscard]] qreal zuvPixelSize(ZuvTextStyle style, qreal desktopPixelSize);

// Which Quicksand face a weight draws.
enum class QuicksandFace { light, regular, medium, bold };
[[nodiscard]] QuicksandFace quicksandFace(ZuvWeight weight);
[[nodiscard]] QString quicksandFamily(QuicksandFace face);

// The desktop font's size in pixels (from the application font).
[[nodiscard]] qreal desktopFontPixelSize();
// Whether Quicksand is installed (asked once).
[[nodiscard]] bool quicksandInstalled();

// The rounded font of a text style and weight, at the desktop-scaled size.
[[nodiscard]] QFont zuvFont(ZuvTextStyle style, ZuvWeight weight);
// The same font at an explicit pixel size (key caps and symbols use fixed sizes).
[[nodiscard]] QFont zuvFontOfSize(qreal pixelSize, ZuvWeight weight);

// The five named fonts.
[[nodiscard]] QFont zuvDisplay();
[[nodiscard]] QFont zuvTitle();
[[nodiscard]] QFont zuvHeadline();
[[nodiscard]] QFont zuvBody();
[[nodiscard]] QFont zuvCaption();

} // namespace dz
