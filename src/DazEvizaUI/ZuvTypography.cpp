/*
 * Builds fonts from a text style and a weight. zuvFont scales the style's base size to the desktop
 * font and passes the pixels to zuvFontOfSize, which chooses family and weight. Both read the
 * application font on each call, so a font built earlier does not follow a later desktop change.
 * Only the answer about Quicksand being installed is kept.
 */
#include "DazEvizaUI/ZuvTypography.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

constexpr qreal referencePixelSize = 13;

// Used only without Quicksand: here the nine weights stay distinct, while quicksandFace folds them
// into four.
QFont::Weight qtWeight(ZuvWeight weight) {
    switch (weight) {
    case ZuvWeight::ultraLight: return QFont::ExtraLight;
    case ZuvWeight::thin: return QFont::Thin;
    case ZuvWeight::light: return QFont::Light;
    case ZuvWeight::regular: return QFont::Normal;
    case ZuvWeight::medium: return QFont::Medium;
    case ZuvWeight::semibold: return QFont::DemiBold;
    case ZuvWeight::bold: return QFont::Bold;
    case ZuvWeight::heavy: return QFont::ExtraBold;
    case ZuvWeight::black: return QFont::Black;
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets compilers
    // warn about an unhandled new weight.
    return QFont::Normal;
}

} // namespace

qreal zuvBaseSize(ZuvTextStyle style) {
    switch (style) {
    case ZuvTextStyle::largeTitle: return 26;
    case ZuvTextStyle::title: return 22;
    case ZuvTextStyle::title2: return 17;
    case ZuvTextStyle::title3: return 15;
    case ZuvTextStyle::headline: return 13;
    case ZuvTextStyle::body: return 13;
    case ZuvTextStyle::callout: return 12;
    case ZuvTextStyle::subheadline: return 11;
    case ZuvTextStyle::footnote: return 10;
    case ZuvTextStyle::caption: return 10;
    case ZuvTextStyle::caption2: return 10;
    }
    return referencePixelSize;
}

// A title on a 16 pixel desktop gets 22 * 16 / 13, about 27.08; zuvFontOfSize does the rounding.
qreal zuvPixelSize(ZuvTextStyle style, qreal desktopPixelSize) {
    const qreal desktop = (std::isnan(desktopPixelSize) || desktopPixelSize <= 0) ? referencePixelSize : desktopPixelSize;
    return zuvBaseSize(style) * desktop / referencePixelSize;
}

QuicksandFace quicksandFace(ZuvWeight weight) {
    switch (weight) {
    case ZuvWeight::ultraLight:
    case ZuvWeight::thin:
    case ZuvWeight::light:
        return QuicksandFace::light;
    case ZuvWeight::regular:
        return QuicksandFace::regular;
    case ZuvWeight::medium:
    case ZuvWeight::semibold:
        return QuicksandFace::medium;
    case ZuvWeight::bold:
    case ZuvWeight::heavy:
    case ZuvWeight::black:
        return QuicksandFace::bold;
    }
    return QuicksandFace::regular;
}

QString quicksandFamily(QuicksandFace face) {
    // fontconfig names the Light and Medium faces as families of their own.
    switch (face) {
    case QuicksandFace::light: return u"Quicksand Light"_s;
    case QuicksandFace::medium: return u"Quicksand Medium"_s;
    // Regular and Bold share a family, so the weight set in zuvFontOfSize has to tell them apart.
    case QuicksandFace::regular:
    case QuicksandFace::bold:
        return u"Quicksand"_s;
    }
    return u"Quicksand"_s;
}

qreal desktopFontPixelSize() {
    const QFont font = QGuiApplication::font();
    // A QFont holds either a pixel or a point size and reports -1 for the other. Points are
    // converted by the screen's density: 10 points at 96 dpi are about 13.3 pixels.
    if (font.pixelSize() > 0) {
        return font.pixelSize();
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return font.pointSizeF() > 0 ? font.pointSizeF() * dpi / 72.0 : referencePixelSize;
}

bool quicksandInstalled() {
    // A font installed while the program runs is not noticed until the next start.
    static const bool installed = QFontDatabase::families().contains(u"Quicksand"_s);
    return installed;
}

QFont zuvFontOfSize(qreal pixelSize, ZuvWeight weight) {
    QFont font = QGuiApplication::font();
    if (quicksandInstalled()) {
        const QuicksandFace face = quicksandFace(weight);
        // Families are tried in order: plain Quicksand steps in when the Light or Medium family is
        // absent, and the emoji font supplies glyphs the others lack.
        font.setFamilies({quicksandFamily(face), u"Quicksand"_s, u"Noto Color Emoji"_s});
        // The Light and Medium family names already select the face, so only Bold needs a weight.
        font.setWeight(face == QuicksandFace::bold ? QFont::Bold : QFont::Normal);
    } else {
        font.setWeight(qtWeight(weight));
    }
    // QFont takes whole pixels and rejects sizes of 0 or below, hence the minimum of 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    return font;
}

QFont zuvFont(ZuvTextStyle style, ZuvWeight weight) {
    return zuvFontOfSize(zuvPixelSize(style, desktopFontPixelSize()), weight);
}

QFont zuvDisplay() { return zuvFont(ZuvTextStyle::largeTitle, ZuvWeight::black); }
QFont zuvTitle() { return zuvFont(ZuvTextStyle::title, ZuvWeight::heavy); }
QFont zuvHeadline() { return zuvFont(ZuvTextStyle::headline, ZuvWeight::bold); }
QFont zuvBody() { return zuvFont(ZuvTextStyle::body, ZuvWeight::medium); }
QFont zuvCaption() { return zuvFont(ZuvTextStyle::footnote, ZuvWeight::semibold); }

} // namespace dz
