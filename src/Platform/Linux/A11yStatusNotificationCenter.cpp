/*
 * Turns the PropertiesChanged signal of the accessibility bus launcher on the session bus into
 * calls of the handlers kept in m_observers, in the order of their tokens.
 */
#include "Platform/Linux/A11yStatusNotificationCenter.h"

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace dz {

A11yStatusNotificationCenter::A11yStatusNotificationCenter(QDBusConnection sessionBus) : m_bus(std::move(sessionBus)) {
    m_bus.connect(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                  this, SLOT(statusChanged(QDBusMessage)));
}

A11yStatusNotificationCenter::~A11yStatusNotificationCenter() {
    m_bus.disconnect(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                     u"PropertiesChanged"_s, this, SLOT(statusChanged(QDBusMessage)));
}

DistributedNotificationCenter::ObserverToken A11yStatusNotificationCenter::addObserver(const QString &name,
                                                                                        std::function<void()> handler) {
    // Raised before use, so the first token is 1.
    const ObserverToken token = ++m_lastToken;
    m_observers.emplace(token, std::make_pair(name, std::move(handler)));
    return token;
}

void A11yStatusNotificationCenter::removeObserver(ObserverToken token) { m_observers.erase(token); }

void A11yStatusNotificationCenter::statusChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal covers other interfaces of this object too; its first argument names the one that
    // changed.
    if (arguments.isEmpty() || arguments.constFirst().toString() != u"org.a11y.Status") {
        return;
    }
    // Tokens are collected first: a handler that erased entries during the loop over the map could
    // invalidate its iterator.
    std::vector<ObserverToken> due;
    for (const auto &[token, observer] : m_observers) {
        if (observer.first == DistributedNotificationCenter::accessibilityAPI) {
            due.push_back(token);
        }
    }
    for (const ObserverToken token : due) {
        // A handler may remove observers: each is looked up again before it is called.
        if (const auto found = m_observers.find(token); found != m_observers.end()) {
            // A copy, because a handler that removes its own observer would otherwise destroy the
            // function while it runs.
            const auto handler = found->second.second;
            handler();
        }
    }
}

} // namespace dz
