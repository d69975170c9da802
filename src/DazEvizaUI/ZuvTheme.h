// The kit's design tokens: sixteen named colours with a light and a dark value, the sky
// gradient, the layout metrics and the product site's links. Every view of the application
// takes its colours from here (QML through the `Zuv` attached type, C++ drawing directly), so
// one appearance change repaints everything alike.
//
//   const QColor brand = dz::zuvNamedColor(dz::ZuvColorName::zuv, appearance.isDark());
//   const QColor badge = dz::zuvColor(0xFF4F6E);          // only the low 24 bits count
//
// Colours are computed on each call; nothing is cached.
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace dz {

enum class ZuvColorName {
    zuv, zuvDeep, zuvNight, zuvMint, mintDeep, textPrimary, textSecondary, card,
    lilac, lavender, sun, cream, fluff, cherry, sky, blush,
};

inline constexpr std::array<ZuvColorName, 16> allZuvColorNames{
    ZuvColorName::zuv, ZuvColorName::zuvDeep, ZuvColorName::zuvNight, ZuvColorName::zuvMint,
    ZuvColorName::mintDeep, ZuvColorName::textPrimary, ZuvColorName::textSecondary, ZuvColorName::card,
    ZuvColorName::lilac, ZuvColorName::lavender, ZuvColorName::sun, ZuvColorName::cream,
    ZuvColorName::fluff, ZuvColorName::cherry, ZuvColorName::sky, ZuvColorName::blush,
};

// 0xRRGGBB values; the top byte is ignored wherever a value is used.
struct ZuvColorPair {
    quint32 light = 0;
    quint32 dark = 0;
    bool operator==(const ZuvColorPair &) const = default;
};

// What the desktop prefers, as the portal says it: no preference draws like light.
enum class ZuvColorScheme { noPreference, dark, light };

[[nodiscard]] ZuvColorPair zuvColorPair(ZuvColorName name);
[[nodiscard]] QString zuvColorTokenName(ZuvColorName name);
[[nodiscard]] std::optional<ZuvColorName> zuvColorNameFromToken(const QString &token);

// The colour of the low 24 bits of `hex` with `alpha` (0 to 1, clamped).
[[nodiscard]] QColor zuvColor(quint32 hex, qreal alpha = 1.0);
// The pair's value for a colour scheme: dark takes `dark`, light and no preference `light`.
[[nodiscard]] QColor zuvResolve(ZuvColorPair pair, ZuvColorScheme scheme);
[[nodiscard]] QColor zuvNamedColor(ZuvColorName name, bool dark);
// The colour at `saturation` (1 unchanged, 0 grey of the same luminance), alpha kept: how a
// disabled control is drawn, by colour math rather than an effect layer.
[[nodiscard]] QColor zuvSaturated(const QColor &color, qreal saturation);

// The fixed deep sun of key caps and highlights (same in both appearances).
inline constexpr quint32 sunDeepHex = 0xD9A514;
// The sky gradient's three stops, top-leading to bottom-trailing, fixed in both appearances.
inline constexpr std::array<quint32, 3> zuvSkyHex{0xCFA1FC, 0x8F6BFF, 0x5442B9};

namespace ZuvMetrics {
inline constexpr qreal tileRadius = 8;
inline constexpr qreal chipRadius = 14;
inline constexpr qreal inputRadius = 20;
inline constexpr qreal cardRadius = 28;
inline constexpr qreal buttonHeight = 56;
} // namespace ZuvMetrics

// The product site and its pages, from the build setting DAZEVIZA_SITE_URL (configure checks it
// is https with a host and no path). Made once, kept for the process.
namespace ZuvLinks {
const QUrl &site();
const QUrl &privacy();
const QUrl &terms();
const QUrl &support();
// Whether a base URL is acceptable: https, a host, no path beyond "/", no query or fragment.
bool isValidSite(const QUrl &url);
} // namespace ZuvLinks

} // namespace dz
