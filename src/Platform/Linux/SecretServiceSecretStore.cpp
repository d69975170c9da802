/*
 * Stores secrets through qtkeychain jobs, presented as coroutines that return status codes. Each
 * public operation takes one Context from startCall() and passes it to every read, write or remove
 * it makes, so all of its steps share one deadline. These helpers build a job and hand it to
 * finish(), which waits for the job, the deadline or the end of the store, whichever comes first.
 * An absent outcome means that no answer came in time, and callers report it as
 * interactionNotAllowed.
 */
#include "Platform/Linux/SecretServiceSecretStore.h"

#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <qt6keychain/keychain.h>

#include <QMetaObject>

#include <memory>

namespace dz {

namespace {
// Both the job's end and the deadline (and the store's end) end one wait on the clock: the
// job's end cancels it.
struct Waiting {
    CancellationSource ended;
    // Empty until the job ends; finish() tells an answered wait from an abandoned one by this.
    std::optional<QKeychain::Error> error;
    QByteArray data;
};

template <typename JobType>
JobType *makeJob(const QString &service, const QString &account) {
    // The job has no owner here: it deletes itself once finished, which lets it outlast the wait.
    // With the insecure fallback off, a missing keychain is an error and the secret is not written
    // in plain text.
    auto *job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}
} // namespace

SecretServiceSecretStore::SecretServiceSecretStore(Clock &clock, Duration callBound)
    : m_clock(clock), m_callBound(callBound) {}

SecretServiceSecretStore::~SecretServiceSecretStore() {
    // Wakes the operations still waiting; they then end without an outcome.
    m_lifetime.cancel();
}

// Only success and a missing entry are translated. Other qtkeychain codes pass through as their
// own numbers.
SecretStatusCode SecretServiceSecretStore::statusOf(int keychainError) {
    switch (keychainError) {
    case QKeychain::NoError:
        return SecretStatus::success;
    case QKeychain::EntryNotFound:
        return SecretStatus::itemNotFound;
    default:
        return keychainError;
    }
}

// The deadline is absolute. With a bound of 5 s, a first read that takes 2 s leaves 3 s for all
// the steps after it. The context carries the clock and the token as well, so finish() needs no
// member of a store that may be gone by then.
SecretServiceSecretStore::Context SecretServiceSecretStore::startCall() const {
    return Context{&m_clock, m_lifetime.token(), m_clock.monotonic() + m_callBound};
}

QCoro::Task<std::optional<SecretServiceSecretStore::Outcome>> SecretServiceSecretStore::finish(Context context,
                                                                                             QKeychain::Job *job) {
    auto waiting = std::make_shared<Waiting>();
    // The job outlives this wait when the deadline comes first; it then writes into the shared
    // state only. The cancellation that resumes the wait is queued, so the coroutine never runs
    // inside qtkeychain's signal.
    QObject::connect(job, &QKeychain::Job::finished, job, [waiting](QKeychain::Job *ended) {
        waiting->error = ended->error();
        // Only a read brings data back; for a write or a delete the bytes stay empty.
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(ended)) {
            waiting->data = read->binaryData();
        }
        QMetaObject::invokeMethod(
            threadContext(), [waiting] { waiting->ended.cancel(); }, Qt::QueuedConnection);
    });
    // Connected, like the job's signal, before the job starts, so neither ending can be missed.
    const CancellationRegistration storeGone =
        context.alive.onCancel([waiting] { waiting->ended.cancel(); });
    job->start();

    const Duration remaining = context.deadline - context.clock->monotonic();
    // The wait is skipped when the time is already used up or the job has already answered. The
    // job has been started in either case, so a write without an outcome may still take effect
    // later.
    if (remaining > Duration(0) && !waiting->error) {
        co_await context.clock->sleep(remaining, waiting->ended.token());
    }
    // The recorded error decides, not what ended the wait, so an answer that arrives right at the
    // deadline still counts. The end of the store overrides even a finished job.
    if (!waiting->error || context.alive.isCancelled()) {
        co_return std::nullopt;
    }
    co_return Outcome{statusOf(*waiting->error), waiting->data};
}

QCoro::Task<std::optional<SecretServiceSecretStore::Outcome>> SecretServiceSecretStore::read(Context context,
                                                                                           QString service,
                                                                                           QString account) {
    co_return co_await finish(context, makeJob<QKeychain::ReadPasswordJob>(service, account));
}

QCoro::Task<std::optional<SecretServiceSecretStore::Outcome>>
SecretServiceSecretStore::write(Context context, QString service, QString account, QByteArray data) {
    auto *job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(data);
    co_return co_await finish(context, job);
}

QCoro::Task<std::optional<SecretServiceSecretStore::Outcome>> SecretServiceSecretStore::remove(Context context,
                                                                                             QString service,
                                                                                             QString account) {
    co_return co_await finish(context, makeJob<QKeychain::DeletePasswordJob>(service, account));
}

QCoro::Task<SecretCopyResult> SecretServiceSecretStore::copyMatching(SecretItemQuery query) {
    const Context context = startCall();
    const auto found = co_await read(context, query.service, query.account);
    if (!found) {
        co_return SecretCopyResult{SecretStatus::interactionNotAllowed, std::nullopt};
    }
    if (found->status != SecretStatus::success) {
        co_return SecretCopyResult{found->status, std::nullopt};
    }
    co_return SecretCopyResult{SecretStatus::success, found->data};
}

// Reads the item first, so that updating a missing one returns itemNotFound instead of creating it
// through the write.
QCoro::Task<SecretStatusCode> SecretServiceSecretStore::update(SecretItemQuery query, SecretItemAttributes attributes) {
    const Context context = startCall();
    const auto current = co_await read(context, query.service, query.account);
    if (!current) {
        co_return SecretStatus::interactionNotAllowed;
    }
    if (current->status != SecretStatus::success) {
        co_return current->status;
    }
    // A move without new data carries the current secret along.
    const QByteArray data = attributes.data.value_or(current->data);
    const QString service = attributes.service.value_or(query.service);
    if (service == query.service) {
        if (!attributes.data) {
            co_return SecretStatus::success; // label and accessibility have no counterpart here
        }
        const auto written = co_await write(context, service, query.account, data);
        co_return written ? written->status : SecretStatus::interactionNotAllowed;
    }

    // A move: the Secret Service cannot rename, so copy onto the new service unless an item is
    // there already, then delete the old one.
    const auto target = co_await read(context, service, query.account);
    if (!target) {
        co_return SecretStatus::interactionNotAllowed;
    }
    if (target->status == SecretStatus::success) {
        co_return SecretStatus::duplicateItem;
    }
    // Only a definite "not found" clears the way. Any other error leaves it open whether an item
    // is there, and the write could replace it.
    if (target->status != SecretStatus::itemNotFound) {
        co_return target->status;
    }
    const auto copied = co_await write(context, service, query.account, data);
    if (!copied) {
        co_return SecretStatus::interactionNotAllowed;
    }
    if (copied->status != SecretStatus::success) {
        co_return copied->status;
    }
    // Deleting comes last, so a failure at any earlier step leaves the old item in place. An old
    // item that has vanished in the meantime counts as success, since the move is then complete.
    const auto removed = co_await remove(context, query.service, query.account);
    if (!removed) {
        co_return SecretStatus::interactionNotAllowed;
    }
    // The copy stands either way; a legacy item that could not be deleted is found again as a
    // duplicate by the next move, which deletes it.
    co_return removed->status == SecretStatus::itemNotFound ? SecretStatus::success : removed->status;
}

// The lookup comes first because writing would silently replace an existing secret, while an add
// has to answer duplicateItem.
QCoro::Task<SecretStatusCode> SecretServiceSecretStore::add(SecretItemQuery query, SecretItemAttributes attributes) {
    const Context context = startCall();
    const auto existing = co_await read(context, query.service, query.account);
    if (!existing) {
        co_return SecretStatus::interactionNotAllowed;
    }
    if (existing->status == SecretStatus::success) {
        co_return SecretStatus::duplicateItem;
    }
    if (existing->status != SecretStatus::itemNotFound) {
        co_return existing->status;
    }
    // An add without data stores an empty secret.
    const auto written = co_await write(context, query.service, query.account, attributes.data.value_or(QByteArray()));
    co_return written ? written->status : SecretStatus::interactionNotAllowed;
}

QCoro::Task<SecretStatusCode> SecretServiceSecretStore::deleteItem(SecretItemQuery query) {
    const Context context = startCall();
    // The Secret Service reports deleting nothing as success.
    const auto existing = co_await read(context, query.service, query.account);
    if (!existing) {
        co_return SecretStatus::interactionNotAllowed;
    }
    if (existing->status != SecretStatus::success) {
        co_return existing->status;
    }
    // Uses whatever time the lookup left. An absent outcome here does not prove that the item is
    // still there, because the delete was already started.
    const auto removed = co_await remove(context, query.service, query.account);
    co_return removed ? removed->status : SecretStatus::interactionNotAllowed;
}

} // namespace dz
