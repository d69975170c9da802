// What every network path monitor must do, as one test class that takes a backend factory
// (see LoginItemServiceContract.h for the shape). A backend may have no path yet (no backend in
// a container, or no update so far); whatever it has, its answers agree with each other.
#pragma once

#include "Platform/NetworkPathMonitor.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class NetworkPathMonitorContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<NetworkPathMonitor>()>;
    explicit NetworkPathMonitorContract(Factory factory);

private Q_SLOTS:
    void answersAgreeWithTheCurrentPath();
    void updatesCarryTheCurrentPath();

private:
    Factory m_factory;
};

} // namespace dz::test
