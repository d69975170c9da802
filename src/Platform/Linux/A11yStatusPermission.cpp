/*
 * Switches the session's accessibility support on with one asynchronous Properties.Set call and
 * counts how often that was asked for.
 */
#include "Platform/Linux/A11yStatusPermission.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {
Q_LOGGING_CATEGORY(lcPermission, "dz.platform.linux.a11y_permission")
} // namespace

A11yStatusPermission::A11yStatusPermission(QDBusConnection sessionBus) : m_bus(std::move(sessionBus)) {}

void A11yStatusPermission::requestTrust() {
    // Counted before the connection is looked at, so a request without a session bus counts too.
    ++m_requests;
    if (!m_bus.isConnected()) {
        qCWarning(lcPermission) << "no session bus: the accessibility switch cannot be turned on";
        return;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    // Set takes the value as a variant, hence the QDBusVariant around the boolean.
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    // Nobody waits for the answer: the trust check learns the new value from PropertiesChanged.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *finished) {
        // The watcher has no parent, so this frees it; deleteLater waits for the event loop, which
        // leaves it valid for the lines below.
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            qCWarning(lcPermission) << "the accessibility bus launcher refused IsEnabled:" << reply.error().name();
        }
    });
}

} // namespace dz
