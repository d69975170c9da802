// Construction, the observable state and its change hooks, and the account snapshot.
#include "DazEvizaBilling/SubscriptionStore.h"

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/DazEvizaEndpoints.h"

namespace dz {

namespace {

// Sets up the store's collaborators, derives its access state and keeps a cached snapshot of the
// account between launches. Access state is not stored but computed from the account and two load
// flags, so a setter touching one of these compares the state before and after its assignment.
// Construction starts one snapshot read, which may supply an account before the real resolution
// arrives. Later resolutions queue saves or removals, and a single coroutine drains that queue in
// order. Coroutines here check a lifetime token after each wait, before they touch the store
// again.
QString idOrNone(const std::optional<SubscriberAccount> &account) {
    return account ? account->idText() : QStringLiteral("none");
}

// An absent account and an account without a provider both give "none".
QString providerName(const std::optional<SubscriberAccount> &account) {
    const auto provider = account ? account->provider() : std::nullopt;
    return provider ? QString(rawValue(*provider)) : QStringLiteral("none");
}

} // namespace

SubscriptionStore::SubscriptionStore(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_clock(dependencies.clock),
      m_diagnosticLog(std::move(dependencies.diagnosticLog)),
      m_reporting(std::move(dependencies.reporting)) {
    // Remembered before the move below empties the dependency, because the choice of cache asks
    // the same question again.
    const bool credentialsGiven = static_cast<bool>(dependencies.credentials);
    m_credentials = credentialsGiven ? std::move(dependencies.credentials)
                                     : std::make_shared<SessionCredentialStore>(
                                           SessionCredentialStore::sessionAccount(), dependencies.secretStore, m_diagnosticLog);
    // Credentials given without a cache leave the cache null. Restoring then returns false and
    // resolutions write nothing.
    if (dependencies.accountCache) {
        m_accountCache = std::move(dependencies.accountCache);
    } else if (!credentialsGiven) {
        // The snapshot store keeps no log: its failures are reported by the store's own events.
        m_accountCache = std::make_shared<SessionCredentialStore>(SessionCredentialStore::subscriberAccount(),
                                                                  dependencies.secretStore);
    }
    m_api = dependencies.api;
    if (!m_api) {
        // Its own token store over the same item, as the client reads the token itself.
        m_api = std::make_shared<SubscriptionAPI>(SubscriptionAPI::Dependencies{
            .baseURL = dependencies.baseURL.value_or(DazEvizaEndpoints::api()),
            .credentials = std::make_shared<SessionCredentialStore>(SessionCredentialStore::sessionAccount(),
                                                                    dependencies.secretStore, m_diagnosticLog),
            .clock = m_clock,
            .diagnosticLog = m_diagnosticLog,
            .reporting = m_reporting});
    }
    // Comes last because restoreAccount works on the cache chosen above.
    m_restore = SharedTask<bool>::start([this](CancellationToken) { return restoreAccount(); });
}

void SubscriptionStore::cancelCatalogLoad() { m_catalogLoad.cancel(); }

SubscriptionStore::~SubscriptionStore() {
    // The snapshot coroutines hold their own copy of this token. Once it is cancelled, a resumed
    // one returns without reading members that no longer exist.
    m_lifetime.cancel();
    m_catalogLoad.cancel();
    m_restore.cancel();
}

// MARK: observable state

SubscriptionAccessState SubscriptionStore::accessState() const {
    // The order decides mixed cases. A present account wins even after a failed load, so a
    // restored snapshot keeps access available. Without an account, a failure wins over the loaded
    // flag, so loaded and failed together give verificationFailed, not signInRequired.
    if (m_account) {
        return SubscriptionAccessState::available;
    }
    if (m_accountLoadFailed) {
        return SubscriptionAccessState::verificationFailed;
    }
    if (m_accountLoaded) {
        return SubscriptionAccessState::signInRequired;
    }
    return SubscriptionAccessState::checking;
}

QString SubscriptionStore::accountEmail() const {
    return m_account ? m_account->email.value_or(QString()) : QString();
}

// The caller must read the state before it changes a member; reading it afterwards would compare
// equal and lose the signal.
void SubscriptionStore::notifyAccessState(SubscriptionAccessState before) {
    if (accessState() != before) {
        Q_EMIT accessStateChanged();
    }
}

void SubscriptionStore::setAccount(std::optional<SubscriberAccount> account) {
    const SubscriptionAccessState before = accessState();
    // The old value is kept for the comparison and for the log fields further down.
    std::optional<SubscriberAccount> previous = std::exchange(m_account, std::move(account));
    const bool different = previous != m_account;
    if (different) {
        // Slots already see the new account. Replacing one account by another emits this signal
        // only, since the access state stays available; signing out emits both.
        Q_EMIT accountChanged();
        notifyAccessState(before);
    }
    // The hook runs on every assignment, equal or not.
    if (m_reporting.identify) {
        m_reporting.identify(m_account ? std::optional<QUuid>(m_account->id) : std::nullopt, true);
    }
    callChanged();
    if (different) {
        record(
            DiagnosticLogLevel::info, QStringLiteral("subscription"), QStringLiteral("account.changed"),
            [&] {
                return DiagnosticFields{
                    {QStringLiteral("previousAccountID"), idOrNone(previous)},
                    {QStringLiteral("accountID"), idOrNone(m_account)},
                    {QStringLiteral("provider"), providerName(m_account)},
                    {QStringLiteral("emailPresent"),
                     m_account && m_account->email ? QStringLiteral("true") : QStringLiteral("false")},
                };
            },
            [&] { return DiagnosticFields{{QStringLiteral("email"), accountEmail()}}; });
    }
}

void SubscriptionStore::setMessage(std::optional<QString> message) {
    const std::optional<QString> previous = std::exchange(m_message, std::move(message));
    if (previous == m_message) {
        return;
    }
    Q_EMIT messageChanged();
    // Clearing a message emits the signal but leaves no record, as there is no text to log.
    if (m_message) {
        record(DiagnosticLogLevel::debug, QStringLiteral("subscription"), QStringLiteral("message.shown"), {},
               [text = *m_message] { return DiagnosticFields{{QStringLiteral("message"), text}}; });
    }
}

void SubscriptionStore::setBusy(bool busy) {
    if (std::exchange(m_busy, busy) != busy) {
        Q_EMIT busyChanged();
    }
}

void SubscriptionStore::setRefreshing(bool refreshing) {
    if (std::exchange(m_refreshing, refreshing) != refreshing) {
        Q_EMIT refreshingChanged();
    }
}

void SubscriptionStore::setAccountLoaded(bool loaded) {
    // With no account and no failure, raising the flag moves the state from checking to
    // signInRequired and signals. With an account present the same call is silent.
    const SubscriptionAccessState before = accessState();
    m_accountLoaded = loaded;
    notifyAccessState(before);
}

void SubscriptionStore::setAccountLoadFailed(bool failed) {
    const SubscriptionAccessState before = accessState();
    m_accountLoadFailed = failed;
    notifyAccessState(before);
}

void SubscriptionStore::setHasResolvedInitialAccount() {
    // Only the first call signals. From then on restoreAccount discards a snapshot that is still
    // being read.
    if (!std::exchange(m_hasResolvedInitialAccount, true)) {
        Q_EMIT hasResolvedInitialAccountChanged();
    }
}

void SubscriptionStore::setWebSignInProviders(QSet<AuthProvider> providers) {
    if (m_webSignInProviders != providers) {
        m_webSignInProviders = std::move(providers);
        Q_EMIT webSignInProvidersChanged();
    }
}

void SubscriptionStore::setCatalogLoadedAt(std::optional<WallTime> at) {
    if (m_catalogLoadedAt != at) {
        m_catalogLoadedAt = at;
        Q_EMIT catalogLoadedAtChanged();
    }
}

void SubscriptionStore::callChanged() {
    if (changed) {
        changed();
    }
}

// MARK: the snapshot

QCoro::Task<bool> SubscriptionStore::restoreAccount() {
    // Token and cache are copied into the coroutine's frame before the wait, so both can be used
    // even if the store is destroyed meanwhile.
    const CancellationToken alive = m_lifetime.token();
    const std::shared_ptr<SessionCredentials> cache = m_accountCache;
    if (!cache) {
        co_return false;
    }
    // Taken before the wait: a different number afterwards means the session changed during the
    // read.
    const qint64 revision = m_sessionRevision;
    auto read = co_await cache->token();
    if (alive.isCancelled()) {
        co_return false;
    }
    if (!read) {
        recordSnapshotFailure(QStringLiteral("account.cache_read"), AccountError(read.error()));
        co_return false;
    }
    // Whatever resolved the account meanwhile (a load, a sign-in, a clear) knows better than
    // the snapshot of the last launch: its text is dropped, and the next resolution rewrites
    // or removes the item.
    if (!read->has_value() || m_hasResolvedInitialAccount || revision != m_sessionRevision) {
        co_return false;
    }
    const QString text = **read;
    auto snapshot = AccountSnapshot::decode(text.toUtf8());
    if (!snapshot) {
        co_return false; // ignored without a word
    }
    // Remembering the stored text lets accountResolved skip the write when the loaded account
    // encodes to the same text. The initial account is not marked as resolved here, so the
    // snapshot remains provisional.
    m_cachedSnapshot = text;
    setAccount(snapshot->account);
    co_return true;
}

// Replays the queued writes over the last known content of the item. With text A cached and a
// removal then a save of B queued, the result is B and true. An empty text with false means the
// content is unknown, not that the item is absent.
std::pair<std::optional<QString>, bool> SubscriptionStore::expectedSnapshot() const {
    std::optional<QString> text = m_cachedSnapshot;
    bool forgotten = m_hasForgottenCache;
    for (const PendingWrite &write : m_snapshotWrites) {
        if (write.kind == SnapshotWrite::save) {
            text = write.text;
        } else {
            text.reset();
            forgotten = true;
        }
    }
    return {text, forgotten};
}

void SubscriptionStore::accountResolved() {
    setHasResolvedInitialAccount();
    if (!m_accountCache) {
        return;
    }
    // Decided against what the item will hold once the writes already queued have landed, so
    // two equal resolutions in a row write once.
    const auto [expectedText, forgotten] = expectedSnapshot();
    if (!m_account) {
        // A removal is skipped only if one has already succeeded or is queued and no save follows
        // it. An empty text alone is not enough: the item may hold a snapshot that could not be
        // read or decoded.
        if (!expectedText && forgotten) {
            return;
        }
        m_snapshotWrites.push_back({SnapshotWrite::remove, {}});
    } else {
        QString text = AccountSnapshot::text(*m_account);
        if (expectedText == text) {
            return;
        }
        m_snapshotWrites.push_back({SnapshotWrite::save, std::move(text)});
    }
    // If the writer is already running, its loop picks up the new entry. A second writer would
    // break the one-at-a-time order.
    if (!m_writingSnapshots) {
        m_writingSnapshots = true;
        // A QCoro task starts at once and continues after its handle is dropped, so nothing has to
        // await it.
        [[maybe_unused]] auto writing = writeSnapshots();
    }
}

QCoro::Task<> SubscriptionStore::writeSnapshots() {
    const CancellationToken alive = m_lifetime.token();
    const std::shared_ptr<SessionCredentials> cache = m_accountCache;
    // One write at a time, in the order decided: a removal never overtakes an earlier save.
    while (!m_snapshotWrites.empty()) {
        // The entry is copied but stays queued during the write, so expectedSnapshot still counts
        // it for a resolution that arrives meanwhile.
        const PendingWrite write = m_snapshotWrites.front();
        SessionCredentialResult<void> written;
        if (write.kind == SnapshotWrite::save) {
            written = co_await cache->save(write.text);
        } else {
            written = co_await cache->remove();
        }
        // Must precede the pop, because the queue belongs to the store.
        if (alive.isCancelled()) {
            co_return;
        }
        // A failed write is popped too, so it cannot hold up the entries behind it.
        m_snapshotWrites.pop_front();
        if (!written) {
            // The state stays as it was, so the next resolution tries again.
            recordSnapshotFailure(QStringLiteral("account.cache_write"), AccountError(written.error()));
        } else if (write.kind == SnapshotWrite::save) {
            m_cachedSnapshot = write.text;
        } else {
            // Known content changes only after success, for removals as for saves. If a removal
            // fails, the old text remains and the next signed-out resolution queues another one.
            m_cachedSnapshot.reset();
            m_hasForgottenCache = true;
        }
    }
    // No wait lies between the last empty check and this line, so a resolution on the same thread
    // cannot add an entry in between and find no writer for it.
    m_writingSnapshots = false;
}

// Follows the same order as other failures: cancellations are silent, the log comes first, and the
// hook is used only without a log.
void SubscriptionStore::recordSnapshotFailure(const QString &name, const AccountError &error) {
    if (isCancellation(error)) {
        return;
    }
    const ReportedError reported = reportedError(error);
    if (m_diagnosticLog) {
        record(
            DiagnosticLogLevel::error, QStringLiteral("subscription"), name,
            [reported] { return GlitchTipReporter::errorAttributes(reported); },
            [&] { return DiagnosticFields{{QStringLiteral("errorDescription"), errorDescription(error)}}; });
    } else if (m_reporting.captureFailure) {
        m_reporting.captureFailure(reported, QStringLiteral("subscription"), name, {});
    }
}

} // namespace dz
