// The one account store of the application: the signed-in account and its session token, the
// status line of the account screens, the browser sign-in providers the service offers, and the
// two callbacks through which the composition root follows account changes.
//
//   dz::SubscriptionStore store(dz::SubscriptionStore::Dependencies{
//       .secretStore = platform.secretStore, .clock = clock, .diagnosticLog = log,
//       .reporting = dz::AccountReporting::of(reporter)});
//   store.changed = [&] { configuration.setSignedIn(store.isSignedIn()); };
//   co_await store.refresh(false);       // returns at once while another refresh runs
//   co_await store.signOut();            // never fails; the outcome shows in account and message
//
// At launch it shows the last known account from a snapshot in the secret store, read by the
// constructor; every refresh waits for that read first, and a read that ends after anything
// has resolved the account (a load, a sign-in, a clear) is dropped, so a late snapshot never
// shows an account over a load that found none. Snapshot writes are decided at once and run
// one at a time in the order they were decided, so a removal never overtakes an earlier save.
//
// A QObject of the main thread. Its properties notify only on a real change; the change hooks
// of `account` and `message` run on every assignment. Operations are coroutines that may
// interleave at every co_await: only one refresh runs at a time, user operations are
// serialised by `busy`, and an account load drops its answer once `sessionRevision` moved.
// Destroying the store ends every request, secret-store wait and revocation it started;
// nothing of the store runs afterwards.
//
// The members are defined by concern: SubscriptionStoreState.cpp (construction, properties,
// change hooks, the snapshot), SubscriptionStoreRefresh.cpp (refresh and the account load),
// SubscriptionStoreOperations.cpp (user operations, sign-out, revocation, deletion, the
// session routine), SubscriptionStoreCatalog.cpp (sign-in options), and
// SubscriptionStoreReporting.cpp (failure reports and the access-state record).
#pragma once

#include "DazEvizaBilling/AccountError.h"
#include "DazEvizaBilling/AccountReporting.h"
#include "DazEvizaBilling/AccountWireTypes.h"
#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaBilling/SubscriptionAPI.h"
#include "DazEvizaBilling/SubscriptionAccessState.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/SharedTask.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "Platform/SecretStore.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

class DiagnosticLogStore;

// The account store's events; the one raised here is a completed sign-in.
struct SubscriptionEvent {
    enum class Kind { signedIn };
    Kind kind = Kind::signedIn;
    AuthProvider provider = AuthProvider::apple;
    bool created = false;

    static SubscriptionEvent signedIn(AuthProvider provider, bool created) { return {Kind::signedIn, provider, created}; }
    bool operator==(const SubscriptionEvent &) const = default;
};

// Records one failure of the account code: a cancellation never; with a log, at level info when
// it is a connectivity failure that the next refresh retries, else error, under `operation`
// with `metadata` and the error's attributes; without a log, straight to the reporter
// ("<operation>.offline" at info, or a failure capture).
void reportAccountFailure(const AccountError &error, const QString &operation, const QString &subsystem,
                          const DiagnosticFields &metadata, bool retriedOnNextRefresh, DiagnosticLogStore *log,
                          const AccountReporting &reporting, WallTime now);

class SubscriptionStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(QString accessState READ accessStateName NOTIFY accessStateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool hasResolvedInitialAccount READ hasResolvedInitialAccount NOTIFY hasResolvedInitialAccountChanged)
    Q_PROPERTY(bool offersGoogle READ offersGoogle NOTIFY webSignInProvidersChanged)

public:
    struct Dependencies {
        // Where the defaults below keep the "session" token and the "subscriber" snapshot.
        std::shared_ptr<SecretStore> secretStore;
        Clock &clock;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog{};
        AccountReporting reporting{};
        // Absent: a client on `baseURL` over a "session" token store that logs to the log.
        std::shared_ptr<SubscriptionAPI> api{};
        // Absent: the default client's base, DazEvizaEndpoints::api().
        std::optional<QUrl> baseURL{};
        // Absent: a "session" token store that logs to the log.
        std::shared_ptr<SessionCredentials> credentials{};
        // Absent: none when `credentials` was given (no snapshot is kept), else a "subscriber"
        // store without a log.
        std::shared_ptr<SessionCredentials> accountCache{};
    };

    static constexpr Duration catalogLifetime = std::chrono::seconds(3600);

    explicit SubscriptionStore(Dependencies dependencies, QObject *parent = nullptr);
    ~SubscriptionStore() override;
    SubscriptionStore(const SubscriptionStore &) = delete;
    SubscriptionStore &operator=(const SubscriptionStore &) = delete;

    // ---- state
    [[nodiscard]] const std::optional<SubscriberAccount> &account() const { return m_account; }
    [[nodiscard]] bool isSignedIn() const { return m_account.has_value(); }
    [[nodiscard]] SubscriptionAccessState accessState() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    // An account load has read the session token (or a sign-in or a clear happened).
    [[nodiscard]] bool accountLoaded() const { return m_accountLoaded; }
    // The last account load failed for another reason than an expired session.
    [[nodiscard]] bool accountLoadFailed() const { return m_accountLoadFailed; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    // The screens' status line; the browser sign-in runner writes it too.
    void setMessage(std::optional<QString> message);
    [[nodiscard]] const QSet<AuthProvider> &webSignInProviders() const { return m_webSignInProviders; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool hasResolvedInitialAccount() const { return m_hasResolvedInitialAccount; }
    [[nodiscard]] const std::optional<WallTime> &catalogLoadedAt() const { return m_catalogLoadedAt; }
    [[nodiscard]] qint64 sessionRevision() const { return m_sessionRevision; }
    [[nodiscard]] const QStringList &pendingRevocations() const { return m_pendingRevocations; }
    [[nodiscard]] const std::optional<QString> &cachedSnapshot() const { return m_cachedSnapshot; }
    [[nodiscard]] bool hasForgottenCache() const { return m_hasForgottenCache; }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_diagnosticLog; }
    // Whether the launch read of the snapshot has ended (applied or dropped).
    [[nodiscard]] bool hasRestored() const { return m_restore.isFinished(); }

    // Called after every account assignment, every finished account load and every finished
    // user operation.
    std::function<void()> changed;
    std::function<void(const SubscriptionEvent &)> onEvent;

    // ---- operations
    // Reloads the account; at once when another refresh runs (a reconcile request then makes
    // the running one load once more). Never fails. Cancelling `token` ends the passes.
    QCoro::Task<> refresh(bool reconcile, CancellationToken token = {});
    // Ends the catalog load in flight without a report (the application is quitting); the next
    // account load asks anew.
    void cancelCatalogLoad();
    // Records "store.started" and refreshes once.
    QCoro::Task<> start();
    QCoro::Task<> reloadCatalog();
    QCoro::Task<> signOut();
    QCoro::Task<> deleteAccount();
    // The start of a browser sign-in: the provider's authorization URL and the state its
    // callback must carry. Not guarded by `busy`; changes nothing and logs nothing of its own.
    QCoro::Task<AccountResult<WebSignInStart>> beginWebSignIn(AuthProvider provider, QString challenge);
    // The exchange of the callback's code and the proof key's verifier for the session token
    // and the account, as the user operation "web_sign_in.exchange". Never fails; the outcome
    // shows in `account`, `message` and `onEvent`.
    QCoro::Task<> finishWebSignIn(AuthProvider provider, QString code, QString verifier);
    // The native identity-token exchange (POST "/v2/auth/apple").
    QCoro::Task<> signInWithApple(QString identityToken, QString nonce);

    // A failure of an operation run for the store (the browser sign-in), reported as the
    // store's own are: to its log, or without one to the reporter; a cancellation never.
    void reportOperationFailure(const AccountError &error, const QString &operation, const QString &subsystem,
                                const DiagnosticFields &metadata) {
        reportFailure(error, operation, subsystem, metadata, false);
    }
    [[nodiscard]] const AccountReporting &reporting() const { return m_reporting; }

    // {"accountID", "provider"} of an account answer.
    [[nodiscard]] static DiagnosticFields responseMetadata(const SubscriberResponse &response);

Q_SIGNALS:
    void accountChanged();
    void accessStateChanged();
    void busyChanged();
    void messageChanged();
    void refreshingChanged();
    void hasResolvedInitialAccountChanged();
    void webSignInProvidersChanged();
    void catalogLoadedAtChanged();

private:
    using Operation = std::function<QCoro::Task<AccountResult<void>>()>;
    enum class SnapshotWrite { save, remove };
    struct PendingWrite {
        SnapshotWrite kind = SnapshotWrite::remove;
        QString text; // save: the snapshot text
    };

    // ---- state and snapshot
    [[nodiscard]] QString accessStateName() const { return QString(rawValue(accessState())); }
    [[nodiscard]] QString messageText() const { return m_message.value_or(QString()); }
    [[nodiscard]] QString accountEmail() const;
    [[nodiscard]] bool offersGoogle() const { return m_webSignInProviders.contains(AuthProvider::google); }
    void setAccount(std::optional<SubscriberAccount> account);
    void setBusy(bool busy);
    void setRefreshing(bool refreshing);
    void setAccountLoaded(bool loaded);
    void setAccountLoadFailed(bool failed);
    void setHasResolvedInitialAccount();
    void setWebSignInProviders(QSet<AuthProvider> providers);
    void setCatalogLoadedAt(std::optional<WallTime> at);
    void notifyAccessState(SubscriptionAccessState before);
    void callChanged();
    QCoro::Task<bool> restoreAccount();
    void accountResolved();
    // What the snapshot item holds once the queued writes land (cachedSnapshot, forgotten).
    [[nodiscard]] std::pair<std::optional<QString>, bool> expectedSnapshot() const;
    QCoro::Task<> writeSnapshots();
    void recordSnapshotFailure(const QString &name, const AccountError &error);

    // ---- refresh
    QCoro::Task<> loadAccount(bool reconcile, CancellationToken token);
    void finishPass();

    // ---- operations
    QCoro::Task<> perform(QString operation, QString subsystem, DiagnosticFields metadata, Operation body);
    void clearAccount();
    void revokePendingSessions();
    QCoro::Task<> revoke(QStringList batch);
    // Stores the token of an exchange answer and installs its account: the token first, then
    // the revision, then the account, so no observer sees an account whose token is not stored.
    QCoro::Task<AccountResult<void>> installSession(AuthProvider provider, SubscriberResponse response);
    [[nodiscard]] QString accountIDText() const;

    // ---- catalog
    QCoro::Task<> loadCatalog();
    QCoro::Task<bool> fetchCatalog(CancellationToken token);

    // ---- reporting
    void reportFailure(const AccountError &error, const QString &operation, const QString &subsystem,
                       const DiagnosticFields &metadata, bool retriedOnNextRefresh);
    void recordAccessState();
    void record(DiagnosticLogLevel level, const QString &subsystem, const QString &name,
                const LazyDiagnosticFields &metadata = {}, const LazyDiagnosticFields &content = {}) const;
    [[nodiscard]] QString millisecondsSince(Duration start) const;

    Clock &m_clock;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    AccountReporting m_reporting;
    std::shared_ptr<SessionCredentials> m_credentials;
    std::shared_ptr<SessionCredentials> m_accountCache;
    std::shared_ptr<SubscriptionAPI> m_api;

    std::optional<SubscriberAccount> m_account;
    bool m_busy = false;
    bool m_accountLoaded = false;
    bool m_accountLoadFailed = false;
    bool m_hasResolvedInitialAccount = false;
    std::optional<QString> m_lastAccessDiagnostic;
    QSet<AuthProvider> m_webSignInProviders;
    std::optional<QString> m_message;
    std::optional<QString> m_cachedSnapshot;
    bool m_hasForgottenCache = false;
    std::deque<PendingWrite> m_snapshotWrites;
    bool m_writingSnapshots = false;
    QStringList m_pendingRevocations;
    bool m_revoking = false;
    SharedTask<bool> m_catalogLoad;
    std::optional<WallTime> m_catalogLoadedAt;
    bool m_refreshing = false;
    bool m_pendingReconciliation = false;
    qint64 m_sessionRevision = 0;
    // Sign-ins whose token is being stored; the revision moves only once it is.
    int m_sessionsInstalling = 0;
    SharedTask<bool> m_restore;

    CancellationSource m_lifetime;
};

} // namespace dz
