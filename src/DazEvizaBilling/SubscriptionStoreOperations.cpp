// The user operations under the busy gate, the clearing of the account, sign-out with the
// revocation of old sessions, deletion, and the routine that installs a new session.
#include "DazEvizaBilling/SubscriptionStore.h"

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <QCoreApplication>

namespace dz {

namespace {

// Runs the account operations a user starts, one at a time, and applies their results to the
// store. Sign-out, deletion and both sign-ins hand perform a coroutine body, and perform does the
// gating, the logging and the message for a failure; beginWebSignIn works outside that gate. The
// sign-ins end in installSession, sign-out and deletion in clearAccount. Both of these raise
// m_sessionRevision, by which loadAccount recognises an answer that belongs to an earlier session.
// After a wait the lifetime token is checked before the store is touched again.
const QString auth = QStringLiteral("auth");
const QString subscription = QStringLiteral("subscription");

} // namespace

QString SubscriptionStore::accountIDText() const {
    return m_account ? m_account->idText() : QStringLiteral("none");
}

// A call that finds the store busy is not queued: it is logged as skipped, its body does not run
// and the caller gets no error. An operation named "sign_out" logs "sign_out.started" and, on
// success, "sign_out.completed". The body is taken by value so that the lambda and its captures
// stay alive in this frame while the body is suspended.
QCoro::Task<> SubscriptionStore::perform(QString operation, QString subsystem, DiagnosticFields metadata,
                                         Operation body) {
    const CancellationToken alive = m_lifetime.token();
    if (m_busy) {
        DiagnosticFields skipped = metadata;
        skipped.insert(QStringLiteral("reason"), QStringLiteral("busy"));
        record(DiagnosticLogLevel::info, subsystem, operation + QStringLiteral(".skipped"), skipped);
        co_return;
    }
    // Nothing suspends between the check of m_busy and this line, so a second call cannot slip in
    // between.
    setBusy(true);
    setMessage(std::nullopt);
    // The monotonic clock keeps the duration right when the wall clock is changed during the
    // operation.
    const Duration startedAt = m_clock.monotonic();
    record(DiagnosticLogLevel::info, subsystem, operation + QStringLiteral(".started"), metadata);

    const AccountResult<void> outcome = co_await body();
    if (alive.isCancelled()) {
        co_return;
    }
    if (outcome) {
        record(
            DiagnosticLogLevel::info, subsystem, operation + QStringLiteral(".completed"),
            [&] {
                DiagnosticFields fields = metadata;
                fields.insert(QStringLiteral("durationMs"), millisecondsSince(startedAt));
                fields.insert(QStringLiteral("accessState"), accessStateName());
                return fields;
            },
            [&] { return DiagnosticFields{{QStringLiteral("message"), messageText()}}; });
    } else {
        DiagnosticFields failed = metadata;
        failed.insert(QStringLiteral("durationMs"), millisecondsSince(startedAt));
        reportFailure(outcome.error(), operation, subscription, failed, false);
        setMessage(errorDescription(outcome.error()));
    }
    // The gate opens before callChanged, so whoever is told of the change finds the operation
    // finished and its message in place.
    setBusy(false);
    recordAccessState();
    callChanged();
}

// Leaves the store in the state "loaded, with no account". The stored token is not touched here;
// callers deal with it first. The log entry comes first because accountIDText reads the account
// that is about to go.
void SubscriptionStore::clearAccount() {
    record(DiagnosticLogLevel::info, auth, QStringLiteral("account.cleared"),
           {{QStringLiteral("accountID"), accountIDText()}});
    setAccountLoaded(true);
    setAccountLoadFailed(false);
    // This also wipes the message, so a caller with something to tell the user must set it after
    // this call.
    setMessage(std::nullopt);
    // An account request begun at revision 5 finds 6 when it returns, and loadAccount drops its
    // answer instead of bringing the account back.
    ++m_sessionRevision;
    setAccount(std::nullopt);
    accountResolved();
}

QCoro::Task<> SubscriptionStore::signOut() {
    // The body captures this shared pointer, which keeps the credentials object alive across the
    // waits even if the store goes away.
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    return perform(QStringLiteral("sign_out"), auth, {{QStringLiteral("accountID"), accountIDText()}},
                     [this, credentials, alive = m_lifetime.token()]() -> QCoro::Task<AccountResult<void>> {
                         // A token that cannot be read is not queued; signing out goes on.
                         auto stored = co_await credentials->token();
                         if (alive.isCancelled()) {
                             co_return tl::unexpected(AccountError(Cancelled{}));
                         }
                         // Empty both when reading failed and when no token was stored; in either
                         // case there is nothing to revoke.
                         const std::optional<QString> token = stored ? *stored : std::nullopt;
                         auto removed = co_await credentials->remove();
                         if (alive.isCancelled()) {
                             co_return tl::unexpected(AccountError(Cancelled{}));
                         }
                         // If the token cannot be removed, sign-out fails as a whole: the account
                         // stays and nothing is queued for revocation.
                         if (!removed) {
                             co_return tl::unexpected(AccountError(removed.error()));
                         }
                         clearAccount();
                         if (token) {
                             m_pendingRevocations.append(*token);
                         }
                         // Called even without a new token, so that tokens left from an earlier
                         // failed run get another try. The run is not awaited, so signing out does
                         // not depend on the service answering.
                         revokePendingSessions();
                         co_return AccountResult<void>();
                     });
}

void SubscriptionStore::revokePendingSessions() {
    if (m_revoking || m_pendingRevocations.isEmpty()) {
        return;
    }
    // Set before the call, because revoke starts running at once and clears the flag itself when
    // it ends.
    m_revoking = true;
    // QCoro lets the coroutine run on after its task object is destroyed. The batch is passed as a
    // copy, so the queue may grow during the run.
    [[maybe_unused]] auto running = revoke(m_pendingRevocations);
}

QCoro::Task<> SubscriptionStore::revoke(QStringList batch) {
    const CancellationToken alive = m_lifetime.token();
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    // With A and B in the batch, A answered, B failed and C queued meanwhile, this list holds only
    // A, and B and C remain pending.
    QStringList revoked;
    for (const QString &token : batch) {
        // The old token is passed explicitly, since the secret store no longer holds it and may
        // already hold that of a newer session.
        auto answer = co_await api->request<RevocationAnswer>(QStringLiteral("/v2/auth/logout"), QStringLiteral("POST"),
                                                              SubscriptionAPI::Body{}, true, token, alive);
        if (alive.isCancelled()) {
            co_return;
        }
        // A 401: the service no longer knows the token, which is what revoking wanted.
        if (answer || serviceStatus(answer.error()) == 401) {
            revoked.append(token);
        } else {
            reportFailure(answer.error(), QStringLiteral("sign_out.revoke"), auth, {}, true);
        }
    }
    // Tokens queued during the run stay, as do the failed ones, for the next refresh.
    m_pendingRevocations.removeIf([&](const QString &token) { return revoked.contains(token); });
    // No new run starts from here, so a token that keeps failing does not cause an endless series
    // of requests.
    m_revoking = false;
}

QCoro::Task<> SubscriptionStore::deleteAccount() {
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    return perform(
        QStringLiteral("account.delete"), auth, {{QStringLiteral("accountID"), accountIDText()}},
        [this, credentials, api, alive = m_lifetime.token()]() -> QCoro::Task<AccountResult<void>> {
            // g++ 12: no initializer list inside a co_await expression.
            SubscriptionAPI::Body body;
            body.insert(QStringLiteral("confirmation"), QStringLiteral("DELETE"));
            auto deleted = co_await api->request<DeletionAnswer>(QStringLiteral("/v2/account/delete"),
                                                                 QStringLiteral("POST"), std::move(body), true,
                                                                 std::nullopt, alive);
            if (alive.isCancelled()) {
                co_return tl::unexpected(AccountError(Cancelled{}));
            }
            // When the service refuses, nothing local has changed yet: the account and its token
            // both stay.
            if (!deleted) {
                co_return tl::unexpected(std::move(deleted.error()));
            }
            // The service has deleted the account: it leaves the screen whatever the secret
            // store says. A token left behind meets a 401 at the next refresh, which removes it.
            auto removed = co_await credentials->remove();
            if (alive.isCancelled()) {
                co_return tl::unexpected(AccountError(Cancelled{}));
            }
            if (!removed) {
                reportFailure(AccountError(removed.error()), QStringLiteral("credentials.remove"), subscription, {},
                              false);
            }
            clearAccount();
            // Set after clearAccount, which empties the message; perform leaves it alone on
            // success.
            setMessage(QCoreApplication::translate("SubscriptionStore", "Your account has been deleted."));
            co_return AccountResult<void>();
        });
}

QCoro::Task<> SubscriptionStore::signInWithApple(QString identityToken, QString nonce) {
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    return perform(
        QStringLiteral("apple.sign_in"), auth, {{QStringLiteral("provider"), QStringLiteral("apple")}},
        [this, api, identityToken, nonce, alive = m_lifetime.token()]() -> QCoro::Task<AccountResult<void>> {
            SubscriptionAPI::Body body;
            body.insert(QStringLiteral("identityToken"), identityToken);
            body.insert(QStringLiteral("nonce"), nonce);
            auto answer = co_await api->request<SubscriberResponse>(QStringLiteral("/v2/auth/apple"),
                                                                    QStringLiteral("POST"), std::move(body), false,
                                                                    std::nullopt, alive);
            if (alive.isCancelled()) {
                co_return tl::unexpected(AccountError(Cancelled{}));
            }
            if (!answer) {
                co_return tl::unexpected(std::move(answer.error()));
            }
            // Recorded before installSession because the answer is moved into it. The entry
            // therefore says nothing about whether the token was saved.
            record(DiagnosticLogLevel::info, auth, QStringLiteral("sign_in.exchanged"), [&] {
                DiagnosticFields fields = responseMetadata(*answer);
                fields.insert(QStringLiteral("provider"), QStringLiteral("apple"));
                fields.insert(QStringLiteral("flow"), QStringLiteral("native"));
                return fields;
            });
            co_return co_await installSession(AuthProvider::apple, std::move(*answer));
        });
}

// Sets no busy state and no message; the caller receives the answer or the error directly. The
// store keeps nothing of the challenge, so the caller must hold on to the verifier that
// finishWebSignIn needs later.
QCoro::Task<AccountResult<WebSignInStart>> SubscriptionStore::beginWebSignIn(AuthProvider provider,
                                                                             QString challenge) {
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    const CancellationToken alive = m_lifetime.token();
    SubscriptionAPI::Body body;
    body.insert(QStringLiteral("challenge"), challenge);
    auto answer = co_await api->request<WebSignInStart>(
        QStringLiteral("/v2/auth/%1/web/start").arg(QString(rawValue(provider))), QStringLiteral("POST"),
        std::move(body), false, std::nullopt, alive);
    if (alive.isCancelled()) {
        co_return tl::unexpected(AccountError(Cancelled{}));
    }
    co_return answer;
}

QCoro::Task<> SubscriptionStore::finishWebSignIn(AuthProvider provider, QString code, QString verifier) {
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    const QString providerName = QString(rawValue(provider));
    // This function is not a coroutine and its locals end when it returns the task, so the body
    // captures copies of them.
    return perform(
        QStringLiteral("web_sign_in.exchange"), auth, {{QStringLiteral("provider"), providerName}},
        [this, api, provider, providerName, code, verifier,
         alive = m_lifetime.token()]() -> QCoro::Task<AccountResult<void>> {
            SubscriptionAPI::Body body;
            body.insert(QStringLiteral("code"), code);
            body.insert(QStringLiteral("verifier"), verifier);
            auto answer = co_await api->request<SubscriberResponse>(
                QStringLiteral("/v2/auth/%1/web/exchange").arg(providerName), QStringLiteral("POST"), std::move(body),
                false, std::nullopt, alive);
            if (alive.isCancelled()) {
                co_return tl::unexpected(AccountError(Cancelled{}));
            }
            if (!answer) {
                co_return tl::unexpected(std::move(answer.error()));
            }
            record(DiagnosticLogLevel::info, auth, QStringLiteral("sign_in.exchanged"), [&] {
                DiagnosticFields fields = responseMetadata(*answer);
                fields.insert(QStringLiteral("provider"), providerName);
                fields.insert(QStringLiteral("flow"), QStringLiteral("web"));
                return fields;
            });
            co_return co_await installSession(provider, std::move(*answer));
        });
}

// Saves the token first and shows the account only afterwards, so a failed save leaves the
// previous account and revision as they were.
QCoro::Task<AccountResult<void>> SubscriptionStore::installSession(AuthProvider provider, SubscriberResponse response) {
    const CancellationToken alive = m_lifetime.token();
    // An answer without a token is refused before any state changes.
    if (!response.token) {
        co_return tl::unexpected(AccountError(SubscriptionAPIError::invalidResponse()));
    }
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    // While this count is above zero, loadAccount does not remove the token on a 401, as that
    // removal could hit the one being saved here.
    ++m_sessionsInstalling;
    auto saved = co_await credentials->save(*response.token);
    if (alive.isCancelled()) {
        co_return tl::unexpected(AccountError(Cancelled{}));
    }
    // Lowered before the result is looked at, so that a failed save does not block the removal of
    // expired tokens for good.
    --m_sessionsInstalling;
    if (!saved) {
        co_return tl::unexpected(AccountError(saved.error()));
    }
    // No wait separates this from setAccount, so a load under the old revision cannot overwrite
    // the new account.
    ++m_sessionRevision;
    setAccount(response.account);
    setAccountLoaded(true);
    setAccountLoadFailed(false);
    setMessage(std::nullopt);
    accountResolved();
    if (onEvent) {
        // Sent once the new state is in place. A missing created flag counts as false.
        onEvent(SubscriptionEvent::signedIn(provider, response.created.value_or(false)));
    }
    co_return AccountResult<void>();
}

} // namespace dz
