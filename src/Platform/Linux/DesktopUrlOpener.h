// Opens a page in the user's default browser through the desktop (xdg-open behind Qt's
// desktop services). Needs the GUI application object.
#pragma once

#include "Platform/UrlOpener.h"

namespace dz {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace dz
