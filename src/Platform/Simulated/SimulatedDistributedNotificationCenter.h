// The simulated desktop's broadcast notifications: a test or the demo posts one by name and
// every observer of that name hears it at the main thread's next turn, as a broadcast from
// another process arrives.
//
//   SimulatedDistributedNotificationCenter center;
//   desktop.setTrusted(true);
//   center.post(DistributedNotificationCenter::accessibilityAPI);
//   QCoreApplication::processEvents();
//
// Main thread only.
#pragma once

#include "Platform/DistributedNotificationCenter.h"

#include <QObject>

#include <map>
#include <memory>

namespace dz {

class SimulatedDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    SimulatedDistributedNotificationCenter();
    ~SimulatedDistributedNotificationCenter() override;

    ObserverToken addObserver(const QString &name, std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

    void post(const QString &name);
    [[nodiscard]] int observerCount() const { return int(m_observers.size()); }

private:
    std::unique_ptr<QObject> m_context; // queued deliveries die with it
    ObserverToken m_lastToken = 0;
    std::map<ObserverToken, std::pair<QString, std::function<void()>>> m_observers;
};

} // namespace dz
