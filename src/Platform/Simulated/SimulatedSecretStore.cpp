/*
 * Keeps secret items in a list and runs each operation in two steps: enter() counts the call and
 * plays any scripted fault, then the operation works on the list under the mutex. The mutex is not
 * held across a co_await, so other calls can proceed during a delay or a hang. Destroying the
 * store cancels m_lifetime, which ends the waits; a resumed operation checks its own token before
 * it touches a member.
 */
#include "Platform/Simulated/SimulatedSecretStore.h"

#include <QMutexLocker>

#include <chrono>

namespace dz {

namespace {
// A hang is a wait nobody lives to see end; the clock only needs a finite deadline.
constexpr Duration hangDuration = std::chrono::hours(24 * 365 * 100);

int indexOf(SimulatedSecretStore::Operation operation) {
    return static_cast<int>(operation);
}

// Returns the first match, or -1. It is also the only match, since add(), update() and putItem()
// keep each query to one item.
qsizetype find(const QList<SimulatedSecretStore::Item> &items, const SecretItemQuery &query) {
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].query == query) {
            return i;
        }
    }
    return -1;
}
} // namespace

SimulatedSecretStore::SimulatedSecretStore(Clock &clock) : m_clock(clock) {}

SimulatedSecretStore::~SimulatedSecretStore() {
    m_lifetime.cancel();
}

// A returned status ends the calling operation; nullopt lets it go on to the list. The reference
// to the service stays valid during the wait because it points into the caller's coroutine frame.
QCoro::Task<std::optional<SecretStatusCode>> SimulatedSecretStore::enter(Operation operation, const QString &service) {
    std::optional<SecretStoreFault> fault;
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls[indexOf(operation)];
        // Copied under the lock, so a setFault() during the wait affects later calls only. The
        // fault is not used up and applies again next time.
        fault = m_faults[indexOf(operation)];
    }
    // A fault without a service hits every service. One for another service causes no wait, though
    // the call has been counted.
    if (!fault || (fault->service && *fault->service != service)) {
        co_return std::nullopt;
    }
    // A hang overrides any delay set with it.
    const Duration wait = fault->hang ? hangDuration : fault->delay;
    if (wait > Duration(0)) {
        const CancellationToken alive = m_lifetime.token();
        if (co_await m_clock.sleep(wait, alive) == SleepResult::cancelled || alive.isCancelled()) {
            co_return SecretStatus::interactionNotAllowed; // the store is gone: touch nothing
        }
    }
    co_return fault->status;
}

QCoro::Task<SecretCopyResult> SimulatedSecretStore::copyMatching(SecretItemQuery query) {
    // Taken before the first suspension, since the store may be gone afterwards. The token and the
    // query, passed by value, live in the coroutine's frame and can still be used then.
    const CancellationToken alive = m_lifetime.token();
    // Any status ends the call here, even success, which would then come back without data.
    if (const auto status = co_await enter(Operation::copyMatching, query.service)) {
        co_return SecretCopyResult{*status, std::nullopt};
    }
    // Covers a store destroyed after enter() finished its work; locking m_mutex would then touch a
    // dead object.
    if (alive.isCancelled()) {
        co_return SecretCopyResult{SecretStatus::interactionNotAllowed, std::nullopt};
    }
    QMutexLocker lock(&m_mutex);
    const qsizetype index = find(m_items, query);
    if (index < 0) {
        co_return SecretCopyResult{SecretStatus::itemNotFound, std::nullopt};
    }
    co_return SecretCopyResult{SecretStatus::success, m_items[index].data};
}

QCoro::Task<SecretStatusCode> SimulatedSecretStore::update(SecretItemQuery query, SecretItemAttributes attributes) {
    const CancellationToken alive = m_lifetime.token();
    if (const auto status = co_await enter(Operation::update, query.service)) {
        co_return *status;
    }
    if (alive.isCancelled()) {
        co_return SecretStatus::interactionNotAllowed;
    }
    QMutexLocker lock(&m_mutex);
    const qsizetype index = find(m_items, query);
    if (index < 0) {
        co_return SecretStatus::itemNotFound;
    }
    // Changes are made on a copy, so a refused rename leaves the stored item whole.
    Item changed = m_items[index];
    if (attributes.service) {
        changed.query.service = *attributes.service;
        const qsizetype target = find(m_items, changed.query);
        // Finding the item itself is no conflict, so setting the service it already has succeeds.
        // Moving it onto another item's query is refused.
        if (target >= 0 && target != index) {
            co_return SecretStatus::duplicateItem;
        }
    }
    // Attributes that are not given keep their stored values.
    if (attributes.label) {
        changed.label = attributes.label;
    }
    if (attributes.accessible) {
        changed.accessible = attributes.accessible;
    }
    if (attributes.data) {
        changed.data = attributes.data;
    }
    m_items[index] = std::move(changed);
    co_return SecretStatus::success;
}

QCoro::Task<SecretStatusCode> SimulatedSecretStore::add(SecretItemQuery query, SecretItemAttributes attributes) {
    const CancellationToken alive = m_lifetime.token();
    if (const auto status = co_await enter(Operation::add, query.service)) {
        co_return *status;
    }
    if (alive.isCancelled()) {
        co_return SecretStatus::interactionNotAllowed;
    }
    QMutexLocker lock(&m_mutex);
    if (find(m_items, query) >= 0) {
        co_return SecretStatus::duplicateItem;
    }
    // The item is filed under the query's own service; attributes.service is not used here.
    m_items.append(Item{std::move(query), attributes.label, attributes.accessible, attributes.data});
    co_return SecretStatus::success;
}

QCoro::Task<SecretStatusCode> SimulatedSecretStore::deleteItem(SecretItemQuery query) {
    const CancellationToken alive = m_lifetime.token();
    if (const auto status = co_await enter(Operation::deleteItem, query.service)) {
        co_return *status;
    }
    if (alive.isCancelled()) {
        co_return SecretStatus::interactionNotAllowed;
    }
    QMutexLocker lock(&m_mutex);
    const qsizetype index = find(m_items, query);
    if (index < 0) {
        co_return SecretStatus::itemNotFound;
    }
    m_items.removeAt(index);
    co_return SecretStatus::success;
}

void SimulatedSecretStore::setFault(Operation operation, std::optional<SecretStoreFault> fault) {
    QMutexLocker lock(&m_mutex);
    m_faults[indexOf(operation)] = std::move(fault);
}

QList<SimulatedSecretStore::Item> SimulatedSecretStore::items() const {
    QMutexLocker lock(&m_mutex);
    return m_items;
}

std::optional<SimulatedSecretStore::Item> SimulatedSecretStore::item(const SecretItemQuery &query) const {
    QMutexLocker lock(&m_mutex);
    const qsizetype index = find(m_items, query);
    if (index < 0) {
        return std::nullopt;
    }
    return m_items[index];
}

// Bypasses enter(), so it counts no call and meets no fault, which lets a test seed items while
// faults are set. An existing item is replaced whole, not merged as in update().
void SimulatedSecretStore::putItem(Item item) {
    QMutexLocker lock(&m_mutex);
    const qsizetype index = find(m_items, item.query);
    if (index >= 0) {
        m_items[index] = std::move(item);
    } else {
        m_items.append(std::move(item));
    }
}

int SimulatedSecretStore::calls(Operation operation) const {
    QMutexLocker lock(&m_mutex);
    return m_calls[indexOf(operation)];
}

} // namespace dz
