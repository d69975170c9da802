/*
 * Keeps one line of text in step with the platform's path monitor. Each path the monitor reports
 * is turned into text by the static functions and stored in m_state, the only state shared between
 * threads, which is read and written under m_lock.
 */
#include "DazEvizaServices/Network/NetworkPathWatcher.h"

namespace dz {

NetworkPathWatcher::NetworkPathWatcher(NetworkPathMonitor &monitor, QObject *parent) : QObject(parent) {
    // Connected before the current path is read, so no change can fall between the two. Without a
    // current path the text stays "unknown".
    connect(&monitor, &NetworkPathMonitor::pathUpdated, this, &NetworkPathWatcher::update);
    if (const auto path = monitor.currentPath()) {
        update(*path);
    }
}

QString NetworkPathWatcher::pathDescription() const {
    QMutexLocker locker(&m_lock);
    return m_state;
}

std::optional<NetworkPath::InterfaceType> NetworkPathWatcher::interfaceOf(const NetworkPath &path) {
    // The order decides when several are in use: cellular together with wired gives cellular.
    for (const auto type : {NetworkPath::InterfaceType::wifi, NetworkPath::InterfaceType::cellular,
                            NetworkPath::InterfaceType::wiredEthernet}) {
        if (path.usedInterfaceTypes.contains(type)) {
            return type;
        }
    }
    if (!path.availableInterfaces.isEmpty()) {
        return path.availableInterfaces.first();
    }
    return std::nullopt;
}

QString NetworkPathWatcher::description(const NetworkPath &path) {
    if (path.status != NetworkPath::Status::satisfied) {
        return QStringLiteral("none");
    }
    QString text;
    // A satisfied path that names no interface at all is described as "other".
    switch (interfaceOf(path).value_or(NetworkPath::InterfaceType::other)) {
    case NetworkPath::InterfaceType::wifi: text = QStringLiteral("wifi"); break;
    case NetworkPath::InterfaceType::cellular: text = QStringLiteral("cellular"); break;
    case NetworkPath::InterfaceType::wiredEthernet: text = QStringLiteral("wired"); break;
    case NetworkPath::InterfaceType::loopback:
    case NetworkPath::InterfaceType::other: text = QStringLiteral("other"); break;
    }
    if (path.isExpensive) {
        text += QStringLiteral("+expensive");
    }
    if (path.isConstrained) {
        text += QStringLiteral("+constrained");
    }
    return text;
}

void NetworkPathWatcher::update(const NetworkPath &path) {
    // Built before locking, so readers wait only for the assignment.
    const QString next = description(path);
    QMutexLocker locker(&m_lock);
    m_state = next;
}

} // namespace dz
