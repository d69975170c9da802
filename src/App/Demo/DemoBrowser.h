// The browser of the headless demo: it fetches the authorization page from the local service
// without following its redirect, and hands the sign-in callback it is sent to back to the
// application as the desktop does, as a later launch's URL through the running instance. It
// prints and logs nothing of the callback.
//
//   auto browser = std::make_shared<dz::DemoBrowser>(instance);
//   options.urlOpener = browser;
#pragma once

#include "Platform/Simulated/SimulatedApplicationInstance.h"
#include "Platform/UrlOpener.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <memory>

namespace dz {

class DemoBrowser final : public QObject, public UrlOpener {
    Q_OBJECT
public:
    explicit DemoBrowser(std::shared_ptr<SimulatedApplicationInstance> instance, QObject *parent = nullptr);

    // Takes https pages only; the page is fetched once the event loop turns.
    bool openUrl(const QUrl &url) override;

private:
    std::shared_ptr<SimulatedApplicationInstance> m_instance;
    QNetworkAccessManager m_network;
};

} // namespace dz
