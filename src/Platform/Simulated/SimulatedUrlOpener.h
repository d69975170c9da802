// The test browser: keeps every URL it was asked to open and answers `opens`; `onOpen` runs
// after each (a test completes the session from there, or never).
#pragma once

#include "Platform/UrlOpener.h"

#include <QList>

#include <functional>

namespace dz {

class SimulatedUrlOpener final : public UrlOpener {
public:
    bool opens = true;
    QList<QUrl> opened;
    std::function<void(const QUrl &)> onOpen;

    bool openUrl(const QUrl &url) override {
        opened.append(url);
        if (opens && onOpen) {
            onOpen(url);
        }
        return opens;
    }
};

} // namespace dz
