// Opens a web page in the user's default browser; answers whether the desktop took it.
// The caller decides which URLs may go here (the sign-in opens only its checked https page).
#pragma once

#include <QUrl>

namespace dz {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace dz
