// The machine's network path as the system's path monitor describes it: whether it is usable,
// over which kinds of interface, and whether it is expensive or constrained. Used only to
// describe the path in logs and to keep large uploads off expensive paths; it never gates a
// request.
//
//   connect(&monitor, &NetworkPathMonitor::pathUpdated, this, [](const dz::NetworkPath &p) { ... });
//   if (monitor.isExpensive()) deferUpload();
//
// The Linux backend reads QNetworkInformation: "Disconnected" is not satisfied; Wi-Fi,
// Ethernet and cellular media are those interface types, any other medium is "other"; a
// metered connection is expensive; nothing is ever constrained. Without a backend (a CI
// container) no path is ever delivered. The simulated backend delivers what a test sets.
#pragma once

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace dz {

struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };
    enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other };

    Status status = Status::unsatisfied;
    // The interface types the path uses.
    QList<InterfaceType> usedInterfaceTypes;
    // The interfaces available to it, first preferred.
    QList<InterfaceType> availableInterfaces;
    bool isExpensive = false;
    bool isConstrained = false;

    bool operator==(const NetworkPath &) const = default;
};

// Lives on the main thread; pathUpdated is emitted there.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkPathMonitor() override = default;

    // The latest path; absent until the first one arrives.
    [[nodiscard]] virtual std::optional<NetworkPath> currentPath() const = 0;
    // Whether the latest path is expensive (false while none is known).
    [[nodiscard]] bool isExpensive() const {
        const auto path = currentPath();
        return path && path->isExpensive;
    }

Q_SIGNALS:
    void pathUpdated(const dz::NetworkPath &path);
};

} // namespace dz

Q_DECLARE_METATYPE(dz::NetworkPath)
