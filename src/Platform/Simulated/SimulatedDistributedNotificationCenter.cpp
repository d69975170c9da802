/*
 * Keeps observers by token and delivers a posted name from the event loop of the thread that
 * created the center, so no handler runs inside post() itself.
 */
#include "Platform/Simulated/SimulatedDistributedNotificationCenter.h"

#include <QMetaObject>

#include <vector>

namespace dz {

SimulatedDistributedNotificationCenter::SimulatedDistributedNotificationCenter() : m_context(std::make_unique<QObject>()) {}

SimulatedDistributedNotificationCenter::~SimulatedDistributedNotificationCenter() = default;

DistributedNotificationCenter::ObserverToken
SimulatedDistributedNotificationCenter::addObserver(const QString &name, std::function<void()> handler) {
    const ObserverToken token = ++m_lastToken;
    m_observers.emplace(token, std::make_pair(name, std::move(handler)));
    return token;
}

void SimulatedDistributedNotificationCenter::removeObserver(ObserverToken token) { m_observers.erase(token); }

void SimulatedDistributedNotificationCenter::post(const QString &name) {
    // Destroying the context object drops deliveries still queued for it, and with them the
    // captured this.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, name] {
            // Names are matched at delivery: an observer added between post() and delivery is
            // called too, one added by a handler is not called in this round.
            std::vector<ObserverToken> due;
            for (const auto &[token, observer] : m_observers) {
                if (observer.first == name) {
                    due.push_back(token);
                }
            }
            for (const ObserverToken token : due) {
                // A handler may remove observers: each is looked up again before it is called.
                if (const auto found = m_observers.find(token); found != m_observers.end()) {
                    // The copy keeps the handler alive while it runs, even if it removes its own
                    // observer.
                    const auto handler = found->second.second;
                    handler();
                }
            }
        },
        Qt::QueuedConnection);
}

} // namespace dz
