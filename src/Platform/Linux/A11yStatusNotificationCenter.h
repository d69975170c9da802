// The broadcast notifications of a Linux session: "com.apple.accessibility.api" is the
// accessibility bus's org.a11y.Status changing (PropertiesChanged of /org/a11y/bus on the
// session bus), the one switch that stands for the Accessibility permission. Other names are
// accepted and never delivered.
//
//   A11yStatusNotificationCenter center(QDBusConnection::sessionBus());
//   center.addObserver(DistributedNotificationCenter::accessibilityAPI, [] { ... });
//
// Main thread.
#pragma once

#include "Platform/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <map>

namespace dz {

class A11yStatusNotificationCenter final : public QObject, public DistributedNotificationCenter {
    Q_OBJECT
public:
    explicit A11yStatusNotificationCenter(QDBusConnection sessionBus);
    ~A11yStatusNotificationCenter() override;

    ObserverToken addObserver(const QString &name, std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

private Q_SLOTS:
    void statusChanged(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    ObserverToken m_lastToken = 0;
    std::map<ObserverToken, std::pair<QString, std::function<void()>>> m_observers;
};

} // namespace dz
