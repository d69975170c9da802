// The network path of the simulated desktop: a test (or the headless demo) sets it, and the
// monitor delivers it as the system would.
#pragma once

#include "Platform/NetworkPathMonitor.h"

namespace dz {

class SimulatedNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    // Starts with no path, like a monitor whose first update has not come yet.
    explicit SimulatedNetworkPathMonitor(QObject *parent = nullptr);

    [[nodiscard]] std::optional<NetworkPath> currentPath() const override { return m_path; }

    // Delivers a new path (emitted even when it equals the last one, as the system does).
    void setPath(const NetworkPath &path);

private:
    std::optional<NetworkPath> m_path;
};

} // namespace dz
