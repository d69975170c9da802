// The secret store of the simulated desktop: items in memory, with a fault per operation that
// tests inject (a status the calls answer, a delay of virtual time, or a call that never
// answers).
//
//   dz::SimulatedSecretStore store(clock);
//   store.setFault(dz::SimulatedSecretStore::Operation::update, dz::SecretStoreFault::failing(-25293));
//   co_await store.update(query, attributes); // -25293, nothing changed
//
// Without a fault, calls answer at once, like an unlocked store. A delayed or hanging call
// waits on the injected clock (which must outlive the store); destroying the store ends such a
// wait and the call answers `interactionNotAllowed` without touching the store. Items and
// faults may be set from any thread; the calls run on one thread with an event loop.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/SecretStore.h"

#include <QList>
#include <QMutex>

#include <optional>

namespace dz {

struct SecretStoreFault {
    std::optional<SecretStatusCode> status; // answered instead of doing the operation
    Duration delay{0};                      // virtual time before the call goes on
    bool hang = false;                      // the call never answers
    std::optional<QString> service;         // only calls whose query names this service

    SecretStoreFault forService(QString name) const {
        SecretStoreFault narrowed = *this;
        narrowed.service = std::move(name);
        return narrowed;
    }

    static SecretStoreFault failing(SecretStatusCode status) { return {status, Duration(0), false, std::nullopt}; }
    static SecretStoreFault delayed(Duration delay) { return {std::nullopt, delay, false, std::nullopt}; }
    static SecretStoreFault hanging() { return {std::nullopt, Duration(0), true, std::nullopt}; }
};

class SimulatedSecretStore final : public SecretStore {
public:
    enum class Operation { copyMatching, update, add, deleteItem };

    struct Item {
        SecretItemQuery query;
        std::optional<QString> label;
        std::optional<SecretAccessibility> accessible;
        std::optional<QByteArray> data;
    };

    explicit SimulatedSecretStore(Clock &clock);
    ~SimulatedSecretStore() override;
    SimulatedSecretStore(const SimulatedSecretStore &) = delete;
    SimulatedSecretStore &operator=(const SimulatedSecretStore &) = delete;

    QCoro::Task<SecretCopyResult> copyMatching(SecretItemQuery query) override;
    QCoro::Task<SecretStatusCode> update(SecretItemQuery query, SecretItemAttributes attributes) override;
    QCoro::Task<SecretStatusCode> add(SecretItemQuery query, SecretItemAttributes attributes) override;
    QCoro::Task<SecretStatusCode> deleteItem(SecretItemQuery query) override;

    // Every later call of `operation` takes the fault until it is cleared (nullopt).
    void setFault(Operation operation, std::optional<SecretStoreFault> fault);

    // The items as stored, in the order they were added.
    [[nodiscard]] QList<Item> items() const;
    [[nodiscard]] std::optional<Item> item(const SecretItemQuery &query) const;
    // Puts an item in place as another program (or an earlier version) would have left it.
    void putItem(Item item);
    [[nodiscard]] int calls(Operation operation) const;

private:
    // Counts the call and applies its fault: the status to answer at once, if any.
    QCoro::Task<std::optional<SecretStatusCode>> enter(Operation operation, const QString &service);

    Clock &m_clock;
    CancellationSource m_lifetime;
    mutable QMutex m_mutex;
    QList<Item> m_items;
    std::optional<SecretStoreFault> m_faults[4];
    int m_calls[4] = {0, 0, 0, 0};
};

} // namespace dz
