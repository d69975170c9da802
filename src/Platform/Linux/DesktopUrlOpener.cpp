#include "Platform/Linux/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace dz {

bool DesktopUrlOpener::openUrl(const QUrl &url) {
    // Only web pages: another scheme here (file:, a custom handler) would start local programs.
    if (!url.isValid() || url.scheme() != QLatin1StringView("https")) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace dz
