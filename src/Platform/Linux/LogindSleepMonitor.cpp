#include "Platform/Linux/LogindSleepMonitor.h"

#include <QDBusConnection>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSleepMonitor, "dz.platform.sleep")

namespace dz {

LogindSleepMonitor::LogindSleepMonitor(QObject *parent) : WorkspaceSleepMonitor(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCInfo(lcSleepMonitor, "no system bus: sleep announcements are not followed");
        return;
    }
    const bool subscribed = bus.connect(QStringLiteral("org.freedesktop.login1"),
                                        QStringLiteral("/org/freedesktop/login1"),
                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                        QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    if (!subscribed) {
        qCInfo(lcSleepMonitor, "logind's sleep signal could not be followed");
    }
}

void LogindSleepMonitor::prepareForSleep(bool starting) {
    // false is the wake after the sleep.
    if (starting) {
        Q_EMIT willSleep();
    } else {
        Q_EMIT didWake();
    }
}

} // namespace dz
