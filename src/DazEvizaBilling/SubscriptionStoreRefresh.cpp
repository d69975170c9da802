// The refresh and its passes: the catalog when due, the token check, the account request, and
// the outcome applied unless the session revision moved meanwhile.
#include "DazEvizaBilling/SubscriptionStore.h"

#include "DazEvizaCore/Concurrency/EitherCancellation.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QCoreApplication>

namespace dz {

namespace {

const QString subscription = QStringLiteral("subscription");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QString SubscriptionStore::millisecondsSince(Duration start) const {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonic() - start).count());
}

DiagnosticFields SubscriptionStore::responseMetadata(const SubscriberResponse &response) {
    const auto provider = response.account.provider();
    return {{QStringLiteral("accountID"), response.account.idText()},
            {QStringLiteral("provider"), provider ? QString(rawValue(*provider)) : QStringLiteral("none")}};
}

QCoro::Task<> SubscriptionStore::start() {
    record(DiagnosticLogLevel::info, subscription, QStringLiteral("store.started"));
    return refresh(false);
}

QCoro::Task<> SubscriptionStore::refresh(bool reconcile, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // Queued old sessions go first, also for a call that is then folded into a running one.
    revokePendingSessions();
    m_pendingReconciliation = m_pendingReconciliation || reconcile;
    if (m_refreshing) {
        record(DiagnosticLogLevel::debug, subscription, QStringLiteral("refresh.coalesced"),
               {{QStringLiteral("reconcile"), boolText(reconcile)}});
        co_return;
    }
    setRefreshing(true);
    const Duration startedAt = m_clock.monotonic();
    record(DiagnosticLogLevel::debug, subscription, QStringLiteral("refresh.started"),
           {{QStringLiteral("reconcile"), boolText(reconcile)}});

    // The launch read of the snapshot lands (or is dropped) before any load decides.
    const SharedTask<bool> restore = m_restore;
    co_await restore.result();
    if (alive.isCancelled()) {
        co_return;
    }
    do {
        const bool pass = std::exchange(m_pendingReconciliation, false);
        co_await loadAccount(pass, token);
        if (alive.isCancelled()) {
            co_return;
        }
    } while (m_pendingReconciliation && !token.isCancelled());

    setRefreshing(false);
    record(DiagnosticLogLevel::debug, subscription, QStringLiteral("refresh.completed"),
           {{QStringLiteral("durationMs"), millisecondsSince(startedAt)},
            {QStringLiteral("accessState"), accessStateName()}});
}

QCoro::Task<> SubscriptionStore::loadAccount(bool reconcile, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    if (!m_catalogLoadedAt || m_clock.wallTime() - *m_catalogLoadedAt >= catalogLifetime) {
        co_await loadCatalog();
        if (alive.isCancelled()) {
            co_return;
        }
    }

    const qint64 revision = m_sessionRevision;
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    auto stored = co_await credentials->token();
    if (alive.isCancelled()) {
        co_return;
    }

    std::optional<AccountError> failure;
    if (!stored) {
        failure = AccountError(stored.error());
    } else {
        if (revision != m_sessionRevision) {
            finishPass();
            co_return;
        }
        // From here on a failure of an earlier pass is no longer reported while the request runs.
        setAccountLoaded(true);
        setAccountLoadFailed(false);
        if (!stored->has_value()) {
            record(DiagnosticLogLevel::debug, subscription, QStringLiteral("account.signed_out"));
            setAccount(std::nullopt);
            accountResolved();
            finishPass();
            co_return;
        }

        const Duration requestedAt = m_clock.monotonic();
        const std::shared_ptr<SubscriptionAPI> api = m_api;
        const EitherCancellation cancellation(alive, token);
        auto answer = co_await api->request<SubscriberResponse>(QStringLiteral("/v2/account"), QStringLiteral("GET"),
                                                                 std::nullopt, true, std::nullopt, cancellation.token());
        if (alive.isCancelled()) {
            co_return;
        }
        if (answer) {
            if (revision == m_sessionRevision) {
                record(DiagnosticLogLevel::debug, subscription, QStringLiteral("account.loaded"), [&] {
                    DiagnosticFields fields = responseMetadata(*answer);
                    fields.insert(QStringLiteral("durationMs"), millisecondsSince(requestedAt));
                    fields.insert(QStringLiteral("reconcile"), boolText(reconcile));
                    return fields;
                });
                setAccount(answer->account);
                accountResolved();
            }
            finishPass();
            co_return;
        }
        failure = std::move(answer.error());
    }

    // A failure that arrives after a sign-in or sign-out belongs to a session that is gone.
    if (revision != m_sessionRevision) {
        finishPass();
        co_return;
    }
    // The secret store runs its calls in order: removing the expired token while a sign-in is
    // storing its own would remove the new one. The sign-in replaces the old token anyway.
    if (serviceStatus(*failure) == 401 && m_sessionsInstalling > 0) {
        finishPass();
        co_return;
    }
    if (serviceStatus(*failure) == 401) {
        record(DiagnosticLogLevel::info, QStringLiteral("auth"), QStringLiteral("session.expired"),
               {{QStringLiteral("accountID"), accountIDText()}});
        auto removed = co_await credentials->remove();
        if (alive.isCancelled()) {
            co_return;
        }
        if (!removed) {
            reportFailure(AccountError(removed.error()), QStringLiteral("credentials.remove"), subscription, {}, false);
        }
        // A sign-in that landed while the token was being removed keeps its new session.
        if (revision == m_sessionRevision) {
            clearAccount();
            setMessage(QCoreApplication::translate("SubscriptionStore", "Your session expired. Sign in again."));
        }
        finishPass();
        co_return;
    }

    setAccountLoaded(true);
    setAccountLoadFailed(true);
    reportFailure(*failure, QStringLiteral("account.refresh"), subscription, {}, true);
    // A cancelled load shows its description too; only its report is left out.
    setMessage(errorDescription(*failure));
    finishPass();
}

void SubscriptionStore::finishPass() {
    recordAccessState();
    callChanged();
}

} // namespace dz
