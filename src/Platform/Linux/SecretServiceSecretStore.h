// The secret store of the Linux desktop: the freedesktop Secret Service (GNOME Keyring,
// KWallet) through qtkeychain, whose jobs the calls await on the main thread.
//
//   auto store = std::make_shared<dz::SecretServiceSecretStore>(clock);
//   const dz::SecretCopyResult found = co_await store->copyMatching(query);
//
// What the Secret Service cannot do is emulated: an update, an add or a delete first reads the
// item (qtkeychain's write replaces, and its delete succeeds, without telling whether something
// was there), and an update
// that changes the service copies the item to the new service and then deletes the old one.
// Items are keyed by service and account; the access group has no counterpart on this desktop
// and is not stored. Data is written as bytes, so what is not UTF-8 reads back unchanged; the
// plain-file fallback of qtkeychain stays off.
//
// Each call is bounded by `callBound` on the injected clock (which must outlive the store): a
// store that waits on its unlock dialog answers `interactionNotAllowed` then, and the job it
// left behind is ignored when it ends. Statuses other than the three of the interface are the
// `QKeychain::Error` values. Calls belong to the thread that made the store.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/SecretStore.h"

#include <chrono>
#include <optional>

namespace QKeychain {
class Job;
}

namespace dz {

class SecretServiceSecretStore final : public SecretStore {
public:
    static constexpr Duration defaultCallBound = std::chrono::seconds(10);

    explicit SecretServiceSecretStore(Clock &clock, Duration callBound = defaultCallBound);
    // Ends every wait; the calls then answer without touching the store.
    ~SecretServiceSecretStore() override;
    SecretServiceSecretStore(const SecretServiceSecretStore &) = delete;
    SecretServiceSecretStore &operator=(const SecretServiceSecretStore &) = delete;

    QCoro::Task<SecretCopyResult> copyMatching(SecretItemQuery query) override;
    QCoro::Task<SecretStatusCode> update(SecretItemQuery query, SecretItemAttributes attributes) override;
    QCoro::Task<SecretStatusCode> add(SecretItemQuery query, SecretItemAttributes attributes) override;
    QCoro::Task<SecretStatusCode> deleteItem(SecretItemQuery query) override;

    // The status a finished job answers with (`QKeychain::Error`, as an int): NoError is
    // success, EntryNotFound is itemNotFound, the rest keep their own value.
    static SecretStatusCode statusOf(int keychainError);

private:
    // What one job ended with; absent when it did not end before the deadline or the store
    // went away.
    struct Outcome {
        SecretStatusCode status = SecretStatus::success;
        QByteArray data;
    };
    // Everything a call's coroutine needs, copied into its frame so that no `this` is read
    // after a suspension.
    struct Context {
        Clock *clock = nullptr;
        CancellationToken alive;
        Duration deadline{0}; // on the clock's monotonic reading
    };
    [[nodiscard]] Context startCall() const;

    static QCoro::Task<std::optional<Outcome>> finish(Context context, QKeychain::Job *job);
    static QCoro::Task<std::optional<Outcome>> read(Context context, QString service, QString account);
    static QCoro::Task<std::optional<Outcome>> write(Context context, QString service, QString account,
                                                     QByteArray data);
    static QCoro::Task<std::optional<Outcome>> remove(Context context, QString service, QString account);

    Clock &m_clock;
    Duration m_callBound;
    CancellationSource m_lifetime;
};

} // namespace dz
