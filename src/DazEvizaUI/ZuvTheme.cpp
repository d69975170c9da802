/*
 * Holds the colour table and the arithmetic that turns its entries into QColor values, and builds
 * the site's links. A named colour goes from its table row through zuvResolve, which picks the
 * light or dark number, to zuvColor, which unpacks it. The token names live in the same rows, so
 * lookups by name and by token cannot disagree. The links all derive from one parsed base address
 * and differ only in their path.
 */
#include "DazEvizaUI/ZuvTheme.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

struct ColorEntry {
    ZuvColorName name;
    const char16_t *token;
    ZuvColorPair pair;
};

// Rows must stand in the order of ZuvColorName, because entryOf uses the enum value as the index:
// cherry is value 13 and has to be row 13. A row out of place would give two names each other's
// colours.
constexpr std::array<ColorEntry, 16> colorTable{{
    {ZuvColorName::zuv, u"zuv", {0x6B4EFF, 0x8E76FF}},
    {ZuvColorName::zuvDeep, u"zuvDeep", {0x3A22B8, 0x5B43E0}},
    {ZuvColorName::zuvNight, u"zuvNight", {0x150B3D, 0x0D0726}},
    {ZuvColorName::zuvMint, u"zuvMint", {0x22C98E, 0x3BE3A6}},
    {ZuvColorName::mintDeep, u"mintDeep", {0x139466, 0x139466}},
    {ZuvColorName::textPrimary, u"textPrimary", {0x150B3D, 0xF7F2FF}},
    {ZuvColorName::textSecondary, u"textSecondary", {0x6E6590, 0xB9AEDC}},
    {ZuvColorName::card, u"card", {0xFFFFFF, 0x1C1240}},
    {ZuvColorName::lilac, u"lilac", {0xF1E8FF, 0x211546}},
    {ZuvColorName::lavender, u"lavender", {0xCFA1FC, 0x5A3FA8}},
    {ZuvColorName::sun, u"sun", {0xFFCF3F, 0xFFD95E}},
    {ZuvColorName::cream, u"cream", {0xFFF8EF, 0x120A30}},
    {ZuvColorName::fluff, u"fluff", {0xF28C3A, 0xFF9F52}},
    {ZuvColorName::cherry, u"cherry", {0xFF4F6E, 0xFF6B85}},
    {ZuvColorName::sky, u"sky", {0x3DB7F0, 0x5CC8F5}},
    {ZuvColorName::blush, u"blush", {0xFF8FB1, 0xFF8FB1}},
}};

const ColorEntry &entryOf(ZuvColorName name) {
    return colorTable[static_cast<std::size_t>(name)];
}

QUrl page(const char16_t *path) {
    // Works on a copy, so setting the path leaves the shared base address as it is.
    QUrl url = ZuvLinks::site();
    url.setPath(QString::fromUtf16(path));
    return url;
}

} // namespace

ZuvColorPair zuvColorPair(ZuvColorName name) {
    return entryOf(name).pair;
}

QString zuvColorTokenName(ZuvColorName name) {
    return QString::fromUtf16(entryOf(name).token);
}

// Compares the whole token, case included; an unknown one gives no value instead of a default
// colour.
std::optional<ZuvColorName> zuvColorNameFromToken(const QString &token) {
    for (const auto &entry : colorTable) {
        if (token == QStringView(entry.token)) {
            return entry.name;
        }
    }
    return std::nullopt;
}

QColor zuvColor(quint32 hex, qreal alpha) {
    // NaN is caught first because clamp would hand it back unchanged; it counts as fully opaque.
    const qreal a = std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0);
    // Masking drops the top byte: 0xFF4F6E gives 255, 79 and 110, and so does 0x80FF4F6E.
    QColor color = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    color.setAlphaF(static_cast<float>(a));
    return color;
}

QColor zuvResolve(ZuvColorPair pair, ZuvColorScheme scheme) {
    return zuvColor(scheme == ZuvColorScheme::dark ? pair.dark : pair.light);
}

QColor zuvNamedColor(ZuvColorName name, bool dark) {
    return zuvResolve(zuvColorPair(name), dark ? ZuvColorScheme::dark : ZuvColorScheme::light);
}

QColor zuvSaturated(const QColor &color, qreal saturation) {
    const qreal s = std::isnan(saturation) ? 1.0 : std::clamp(saturation, 0.0, 1.0);
    const QColor rgb = color.toRgb();
    // Rec. 709 luminance, as the toolkit's saturation filter keeps it.
    const qreal luma = 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
    // Moves a channel from the grey value towards its own by the share `s`. Pure red has a luma of
    // 0.2126, so at 0.5 red becomes 0.6063 and green and blue 0.1063. The weights add up to 1, so
    // a grey stays as it was.
    auto mix = [&](qreal channel) { return std::clamp(luma + s * (channel - luma), 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(mix(rgb.redF())), static_cast<float>(mix(rgb.greenF())),
                            static_cast<float>(mix(rgb.blueF())), rgb.alphaF());
}

namespace ZuvLinks {

// Also turns down an address with a user name or password. A port is not looked at, so one may be
// present.
bool isValidSite(const QUrl &url) {
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() &&
           (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment() &&
           url.userInfo().isEmpty();
}

const QUrl &site() {
    static const QUrl url = [] {
        QUrl parsed(QString::fromUtf8(DZ_SITE_URL), QUrl::StrictMode);
        Q_ASSERT(isValidSite(parsed)); // the build refuses anything else
        // A base ending in "/" and one without it become the same address, to which page adds its
        // own path.
        parsed.setPath(QString());
        return parsed;
    }();
    return url;
}

// The static is filled on the first call, which also sets up site() if nothing has asked for it
// yet, so the links can be requested in any order.
const QUrl &privacy() {
    static const QUrl url = page(u"/privacy");
    return url;
}

const QUrl &terms() {
    static const QUrl url = page(u"/terms");
    return url;
}

const QUrl &support() {
    static const QUrl url = page(u"/support");
    return url;
}

} // namespace ZuvLinks

} // namespace dz
