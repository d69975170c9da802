// The network path of the Linux desktop, from QNetworkInformation (NetworkManager's backend on
// a desktop). See NetworkPathMonitor.h for the mapping.
#pragma once

#include "Platform/NetworkPathMonitor.h"

#include <QNetworkInformation>

namespace dz {

class QtNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    // Loads the default backend; without one the monitor stays silent.
    explicit QtNetworkPathMonitor(QObject *parent = nullptr);

    [[nodiscard]] std::optional<NetworkPath> currentPath() const override { return m_path; }
    [[nodiscard]] bool hasBackend() const { return m_information != nullptr; }

    // The path for one reading of QNetworkInformation; absent while reachability is unknown.
    static std::optional<NetworkPath> path(QNetworkInformation::Reachability reachability,
                                           QNetworkInformation::TransportMedium medium, bool isMetered);

private:
    void update();

    QNetworkInformation *m_information = nullptr;
    std::optional<NetworkPath> m_path;
};

} // namespace dz
