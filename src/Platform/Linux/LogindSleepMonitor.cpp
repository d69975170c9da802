/*
 * Turns logind's announcement of a coming or finished sleep into the willSleep() and didWake()
 * signals of the base class. The constructor subscribes once, and from then on each message passes
 * through the shared decoder before one of the two signals is emitted. Nothing is remembered
 * between messages.
 */
#include "Platform/Linux/LogindSleepMonitor.h"

#include "Platform/Linux/LogindSignals.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSleepMonitor, "dz.platform.sleep")

namespace dz {

LogindSleepMonitor::LogindSleepMonitor(QObject *parent) : LogindSleepMonitor(QDBusConnection::systemBus(), parent) {}

LogindSleepMonitor::LogindSleepMonitor(const QDBusConnection &bus, QObject *parent) : WorkspaceSleepMonitor(parent) {
    // connect() is not const, so the const reference is copied; a QDBusConnection copy refers to
    // the same underlying connection, and the subscription outlives this local.
    QDBusConnection connection = bus;
    if (!connection.isConnected()) {
        qCInfo(lcSleepMonitor, "no system bus: sleep announcements are not followed");
        return;
    }
    // The whole message: its shape is checked here rather than trusted.
    const bool subscribed = connection.connect(QStringLiteral("org.freedesktop.login1"),
                                               QStringLiteral("/org/freedesktop/login1"),
                                               QStringLiteral("org.freedesktop.login1.Manager"),
                                               QStringLiteral("PrepareForSleep"), this,
                                               SLOT(prepareForSleep(QDBusMessage)));
    // A failed subscription is only logged: the object stays usable but emits neither signal.
    if (!subscribed) {
        qCInfo(lcSleepMonitor, "logind's sleep signal could not be followed");
    }
}

void LogindSleepMonitor::prepareForSleep(const QDBusMessage &message) {
    const std::optional<bool> starting = logind::decodePrepareForSleep(message.arguments());
    // The decoder has already logged the odd shape, so nothing is reported twice.
    if (!starting) {
        return;
    }
    // false is the wake after the sleep.
    if (*starting) {
        Q_EMIT willSleep();
    } else {
        Q_EMIT didWake();
    }
}

} // namespace dz
