/*
 * Turns Qt's reachability, transport medium and metered readings into one NetworkPath. Any of the
 * three change signals leads to update(), which reads all three again, maps them through the
 * static path(), stores the result and emits it. Without a backend nothing is connected and no
 * path is ever stored.
 */
#include "Platform/Linux/QtNetworkPathMonitor.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNetworkPath, "dz.platform.network")

namespace dz {

QtNetworkPathMonitor::QtNetworkPathMonitor(QObject *parent) : NetworkPathMonitor(parent) {
    if (QNetworkInformation::loadDefaultBackend()) {
        m_information = QNetworkInformation::instance();
    }
    if (!m_information) {
        qCInfo(lcNetworkPath) << "no network information backend; the network path stays unknown";
        return;
    }
    connect(m_information, &QNetworkInformation::reachabilityChanged, this, &QtNetworkPathMonitor::update);
    connect(m_information, &QNetworkInformation::transportMediumChanged, this, &QtNetworkPathMonitor::update);
    connect(m_information, &QNetworkInformation::isMeteredChanged, this, &QtNetworkPathMonitor::update);
    // Nobody can be connected to pathUpdated yet, so the first reading is to be fetched through
    // currentPath().
    update();
}

std::optional<NetworkPath> QtNetworkPathMonitor::path(QNetworkInformation::Reachability reachability,
                                                      QNetworkInformation::TransportMedium medium, bool isMetered) {
    NetworkPath path;
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        path.status = NetworkPath::Status::unsatisfied;
        // Returns before the medium is looked at, so a disconnected path names no interface.
        return path;
    // A local network without internet access also counts as satisfied.
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        path.status = NetworkPath::Status::satisfied;
        break;
    }
    switch (medium) {
    case QNetworkInformation::TransportMedium::WiFi:
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::wifi};
        break;
    case QNetworkInformation::TransportMedium::Ethernet:
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::wiredEthernet};
        break;
    case QNetworkInformation::TransportMedium::Cellular:
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::cellular};
        break;
    default:
        path.usedInterfaceTypes = {NetworkPath::InterfaceType::other};
        break;
    }
    // Qt reports a single medium, so the available interfaces are simply the one in use.
    path.availableInterfaces = path.usedInterfaceTypes;
    path.isExpensive = isMetered;
    return path;
}

void QtNetworkPathMonitor::update() {
    auto next = path(m_information->reachability(), m_information->transportMedium(), m_information->isMetered());
    // An unknown reading keeps the last known path and emits nothing.
    if (!next) {
        return;
    }
    m_path = next;
    Q_EMIT pathUpdated(*next);
}

} // namespace dz
