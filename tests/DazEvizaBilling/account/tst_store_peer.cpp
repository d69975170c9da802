// test-needs: peer
// The account store as the application builds it (its own client and network manager, the
// "session" and "subscriber" items of a secret store) against the local service peer on a
// listener of the test's tenant: load, a new launch from the snapshot, sign-out with the
// revocation on the service, the native sign-in, and deletion.
#include "AccountTestSupport.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString tenantToken = u"tenant-session-4d1"_s;

QStringList tokens(const QJsonObject &sessions, const QString &kind) {
    QStringList found;
    for (const auto &value : sessions.value(kind).toArray()) {
        found.append(value.toString());
    }
    return found;
}

struct PeerFixture {
    Peer peer;
    QUrl base;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<SimulatedSecretStore> secrets = std::make_shared<SimulatedSecretStore>(clock);
    QList<SubscriptionEvent> events;

    explicit PeerFixture(Peer p) : peer(std::move(p)) {
        base = tenantPortURL(peer).value_or(QUrl());
        peer.setToken(tenantToken);
    }
    std::unique_ptr<SubscriptionStore> launch() {
        auto store = std::make_unique<SubscriptionStore>(SubscriptionStore::Dependencies{
            .secretStore = secrets, .clock = clock, .diagnosticLog = recorder.log, .baseURL = base});
        store->onEvent = [this](const SubscriptionEvent &event) { events.append(event); };
        settle();
        return store;
    }
    bool finish(QCoro::Task<> task) {
        auto running = start(StoreFixture::finished(std::move(task)));
        return finishInRealTime(running);
    }
    [[nodiscard]] std::optional<QByteArray> item(const QString &account) const {
        const auto found = secrets->item(SecretItemQuery{SessionCredentialStore::currentService(), account,
                                                         SessionCredentialStore::accessGroup()});
        return found ? found->data : std::nullopt;
    }
    [[nodiscard]] QJsonObject sessions() const { return peer.post(u"sessions"_s, {}).value_or(QJsonObject()); }
};

} // namespace

class AccountPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theAccountFromLoadToDeletion() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        PeerFixture f(*peer);
        QVERIFY(!f.base.isEmpty());
        SessionCredentialStore session(SessionCredentialStore::sessionAccount(), f.secrets);
        QVERIFY(test::run(session.save(tenantToken)));

        // Load: the account behind the token, the options, and the snapshot for the next launch.
        auto store = f.launch();
        QCOMPARE(store->accessState(), SubscriptionAccessState::checking);
        QVERIFY(f.finish(store->refresh(false)));
        QVERIFY2(store->isSignedIn(), qPrintable(store->message().value_or(QString())));
        QCOMPARE(store->account()->email, std::optional(u"reader@example.com"_s));
        QCOMPARE(store->webSignInProviders(), (QSet<AuthProvider>{AuthProvider::apple, AuthProvider::google}));
        QVERIFY(QTest::qWaitFor([&] { return store->cachedSnapshot().has_value(); }, 5000));
        QCOMPARE(f.item(SessionCredentialStore::subscriberAccount()), std::optional(store->cachedSnapshot()->toUtf8()));

        // A new launch shows the account before any request.
        store.reset();
        store = f.launch();
        QVERIFY(store->isSignedIn());
        QCOMPARE(store->accessState(), SubscriptionAccessState::available);

        // Sign-out: signed out at once, the token revoked on the service.
        QVERIFY(f.finish(store->signOut()));
        QVERIFY(!store->isSignedIn());
        QVERIFY(QTest::qWaitFor([&] { return store->pendingRevocations().isEmpty(); }, 15000));
        QVERIFY(tokens(f.sessions(), u"revoked"_s).contains(tenantToken));
        QCOMPARE(f.item(SessionCredentialStore::sessionAccount()), std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return !f.item(SessionCredentialStore::subscriberAccount()); }, 5000));

        // The native sign-in gives a new session of a new account.
        QVERIFY(f.finish(store->signInWithApple(u"peer-test-identity:ann"_s, u"nonce-1"_s)));
        QVERIFY2(store->isSignedIn(), qPrintable(store->message().value_or(QString())));
        QCOMPARE(store->account()->email, std::optional(u"ann@example.com"_s));
        QCOMPARE(f.events, QList<SubscriptionEvent>{SubscriptionEvent::signedIn(AuthProvider::apple, true)});
        const auto newToken = f.item(SessionCredentialStore::sessionAccount());
        QVERIFY(newToken);
        QVERIFY(tokens(f.sessions(), u"live"_s).contains(QString::fromUtf8(*newToken)));

        // Deletion: the service forgets the account and its session; the store shows the notice.
        QVERIFY(f.finish(store->deleteAccount()));
        QVERIFY(!store->isSignedIn());
        QCOMPARE(store->message(), std::optional(u"Your account has been deleted."_s));
        QVERIFY(tokens(f.sessions(), u"revoked"_s).contains(QString::fromUtf8(*newToken)));
        QVERIFY(f.finish(store->refresh(false)));
        QCOMPARE(store->accessState(), SubscriptionAccessState::signInRequired);
    }
};

DZ_TEST_MAIN(AccountPeerTest)
#include "tst_store_peer.moc"
