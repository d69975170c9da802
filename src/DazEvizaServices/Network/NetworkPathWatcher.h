// A short text describing the machine's current network path ("wifi", "cellular+expensive",
// "none", ...), written into the correction socket's records under "network". It describes
// only; it never gates or triggers a request. Made once by the composition root over the
// platform's path monitor and passed to whoever logs it.
//
//   NetworkPathWatcher watcher(platform.networkPath);
//   metadata.insert(u"network"_s, watcher.pathDescription());   // any thread
#pragma once

#include "Platform/NetworkPathMonitor.h"

#include <QMutex>
#include <QObject>
#include <QString>

namespace dz {

class NetworkPathWatcher final : public QObject {
    Q_OBJECT
public:
    // Follows `monitor` (main thread) for the watcher's life; starts from its current path.
    explicit NetworkPathWatcher(NetworkPathMonitor &monitor, QObject *parent = nullptr);

    // "unknown" until the first path arrives. Callable from any thread.
    [[nodiscard]] QString pathDescription() const;

    // base ["+expensive"] ["+constrained"]; "none" for a path that is not satisfied.
    [[nodiscard]] static QString description(const NetworkPath &path);
    // Wi-Fi, cellular, then wired if the path uses one; else its first available interface.
    [[nodiscard]] static std::optional<NetworkPath::InterfaceType> interfaceOf(const NetworkPath &path);

private:
    void update(const NetworkPath &path);

    mutable QMutex m_lock;
    QString m_state = QStringLiteral("unknown");
};

} // namespace dz
