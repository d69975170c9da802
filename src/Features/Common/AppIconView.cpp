/*
 * Serves icon requests as images. requestImage decodes the identifier and settles one square side,
 * then icon asks the index and renders what it finds, falling through to dashedSymbol whenever a
 * step yields nothing.
 */
#include "Features/Common/AppIconView.h"

#include "DazEvizaUI/ZuvImage.h"

#include <QIcon>

#include <algorithm>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

constexpr int defaultSide = 32;
constexpr int largestSide = 1024;

QImage dashedSymbol(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; filling it also leaves a blank image of full size if
    // the symbol does not load.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(zuvImagePath(ZuvImageKind::symbol, u"app.dashed"_s));
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    return image;
}

} // namespace

AppIconImageProvider::AppIconImageProvider(std::shared_ptr<ApplicationIcons> icons)
    : QQuickImageProvider(QQuickImageProvider::Image), m_icons(std::move(icons)) {}

QImage AppIconImageProvider::icon(const ApplicationIcons *icons, const QString &bundleIdentifier, int side) {
    const auto found = icons ? icons->iconFor(bundleIdentifier) : std::nullopt;
    if (found) {
        QIcon icon = found->kind == ApplicationIcon::Kind::themeName ? QIcon::fromTheme(found->value) : QIcon(found->value);
        if (!icon.isNull()) {
            QImage image = icon.pixmap(side, side).toImage();
            // An icon made from a file name is not null even when the file cannot be read, so the
            // rendered image is tested too.
            if (!image.isNull()) {
                return image;
            }
        }
    }
    return dashedSymbol(side);
}

QImage AppIconImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    const int asked = std::max(requestedSize.width(), requestedSize.height());
    // The longer side wins: 48 by 20 gives 48, an unset size gives 32, and 5000 is cut to 1024.
    const int side = std::clamp(asked > 0 ? asked : defaultSide, 1, largestSide);
    const QImage image = icon(m_icons.get(), QUrl::fromPercentEncoding(id.toUtf8()), side);
    // QIcon may return less than the side asked for, so the real size is reported.
    if (size) {
        *size = image.size();
    }
    return image;
}

} // namespace dz
