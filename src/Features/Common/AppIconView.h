// Another application's icon for AppIconView (QML): "image://appicon/<identifier>" is looked up
// in the platform's index (ApplicationIcons) and drawn from the icon theme or the file the
// desktop entry names, at the size the view asks for; an unknown application, or an icon that
// cannot be drawn, gives the dashed application symbol. The lookup reads only the index; the
// index is built and refreshed off the main thread by the platform.
#pragma once

#include "Platform/ApplicationIcons.h"

#include <QImage>
#include <QQuickImageProvider>

#include <memory>

namespace dz {

class AppIconImageProvider : public QQuickImageProvider {
public:
    explicit AppIconImageProvider(std::shared_ptr<ApplicationIcons> icons);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The icon of `bundleIdentifier` at `side` pixels, or the dashed symbol.
    static QImage icon(const ApplicationIcons *icons, const QString &bundleIdentifier, int side);

private:
    std::shared_ptr<ApplicationIcons> m_icons;
};

} // namespace dz
