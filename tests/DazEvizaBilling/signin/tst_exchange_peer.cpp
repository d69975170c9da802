// test-needs: peer
// The road of a browser sign-in against the local service peer, with the browser played by the
// test: a proof key, the start call, the authorization page's redirect fetched without following
// it, the callback check, and the exchange that the peer accepts only for the verifier of that
// code's challenge, once. The peer's redirect faults each end at the callback check.
#include "../account/AccountTestSupport.h"
#include "DazEvizaBilling/PKCE.h"
#include "DazEvizaBilling/WebSignInCallback.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "support/TestMain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

struct PeerSignIn {
    Peer peer;
    QUrl base;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<SimulatedSecretStore> secrets = std::make_shared<SimulatedSecretStore>(clock);
    QList<SubscriptionEvent> events;
    std::unique_ptr<SubscriptionStore> store;

    explicit PeerSignIn(Peer p) : peer(std::move(p)) {
        base = tenantPortURL(peer).value_or(QUrl());
        store = std::make_unique<SubscriptionStore>(SubscriptionStore::Dependencies{
            .secretStore = secrets, .clock = clock, .diagnosticLog = recorder.log, .baseURL = base});
        store->onEvent = [this](const SubscriptionEvent &event) { events.append(event); };
        settle();
    }
    ~PeerSignIn() {
        store.reset();
        settle();
    }

    template <typename T>
    std::optional<T> finish(QCoro::Task<T> task) {
        auto running = start(std::move(task));
        if (!QTest::qWaitFor([&] { return running.done(); }, 30000)) {
            return std::nullopt;
        }
        return std::move(running.value());
    }
    bool finish(QCoro::Task<> task) {
        auto running = start(StoreFixture::finished(std::move(task)));
        return finishInRealTime(running);
    }

    // What the browser is sent to by the authorization page: the Location of its redirect, or
    // nothing when the page does not redirect.
    static std::optional<QString> redirectOf(const QUrl &page) {
        QNetworkAccessManager manager;
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager.get(request);
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000)) {
            return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        reply->deleteLater();
        if (status != 302 || location.isEmpty()) {
            return std::nullopt;
        }
        return QString::fromUtf8(location);
    }

    // The start and the page; the callback URL as the browser would hand it back.
    struct Started {
        PKCE pkce;
        WebSignInStart start;
        std::optional<QString> callback;
    };
    std::optional<Started> startSignIn(AuthProvider provider) {
        auto pkce = PKCE::make();
        if (!pkce) {
            return std::nullopt;
        }
        auto start = finish(store->beginWebSignIn(provider, pkce->challenge));
        if (!start || !*start) {
            return std::nullopt;
        }
        Started started{*pkce, **start, std::nullopt};
        started.callback = redirectOf(started.start.url);
        return started;
    }
};

} // namespace

class WebSignInPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInTwiceThenTheCodeIsUsedUp() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        PeerSignIn f(*peer);
        QVERIFY(!f.base.isEmpty());

        auto first = f.startSignIn(AuthProvider::google);
        QVERIFY(first);
        // The page is on the peer itself: its host is the one the test configures as Google's.
        QVERIFY(isAllowedAuthorizationURL(first->start.url, u"127.0.0.1"_s));
        QVERIFY(first->callback);
        const auto code = authorizationCode(QUrl(*first->callback, QUrl::StrictMode), first->start.state);
        QVERIFY(code);
        QVERIFY(f.finish(f.store->finishWebSignIn(AuthProvider::google, *code, first->pkce.verifier)));
        QVERIFY2(f.store->isSignedIn(), qPrintable(f.store->message().value_or(QString())));
        QCOMPARE(f.store->account()->email, std::optional(u"google-reader@example.com"_s));
        QCOMPARE(f.events, QList<SubscriptionEvent>{SubscriptionEvent::signedIn(AuthProvider::google, true)});
        const auto session = f.secrets->item(SecretItemQuery{SessionCredentialStore::currentService(),
                                                             SessionCredentialStore::sessionAccount(),
                                                             SessionCredentialStore::accessGroup()});
        QVERIFY(session && session->data && session->data->startsWith("peer-session-"));
        // The token is a live session of the service.
        QVERIFY(f.finish(f.store->refresh(false)));
        QVERIFY(f.store->isSignedIn());

        // The same code again is refused: the service's message, the account kept.
        QVERIFY(f.finish(f.store->finishWebSignIn(AuthProvider::google, *code, first->pkce.verifier)));
        QCOMPARE(f.store->message(), std::optional(u"The sign-in could not be completed. Try again."_s));
        QVERIFY(f.store->isSignedIn());

        // A second sign-in of the same person: no new account.
        auto second = f.startSignIn(AuthProvider::google);
        QVERIFY(second && second->callback);
        const auto secondCode = authorizationCode(QUrl(*second->callback, QUrl::StrictMode), second->start.state);
        QVERIFY(secondCode);
        QVERIFY(f.finish(f.store->finishWebSignIn(AuthProvider::google, *secondCode, second->pkce.verifier)));
        QCOMPARE(f.events.last(), SubscriptionEvent::signedIn(AuthProvider::google, false));

        const QByteArray written = f.recorder.writtenBytes();
        QVERIFY(!written.contains(code->toUtf8()) && !written.contains(first->pkce.verifier.toUtf8()) &&
                !written.contains(session->data->constData()));
    }

    void anotherVerifierIsRefused() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        PeerSignIn f(*peer);
        auto started = f.startSignIn(AuthProvider::apple);
        QVERIFY(started && started->callback);
        const auto code = authorizationCode(QUrl(*started->callback, QUrl::StrictMode), started->start.state);
        QVERIFY(code);
        const auto other = PKCE::make();
        QVERIFY(f.finish(f.store->finishWebSignIn(AuthProvider::apple, *code, other->verifier)));
        QVERIFY(!f.store->isSignedIn());
        QCOMPARE(f.store->message(), std::optional(u"The sign-in could not be completed. Try again."_s));
        QVERIFY(f.events.isEmpty());
    }

    void theAuthorizationPagesFaults_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("outcome"); // "cancelled", "invalid", "no redirect"
        QTest::addRow("error") << u"error"_s << u"cancelled"_s;
        QTest::addRow("a wrong state") << u"wrongState"_s << u"invalid"_s;
        QTest::addRow("no state") << u"noState"_s << u"invalid"_s;
        QTest::addRow("two codes") << u"twoCodes"_s << u"invalid"_s;
        QTest::addRow("42 characters") << u"code42"_s << u"invalid"_s;
        QTest::addRow("44 characters") << u"code44"_s << u"invalid"_s;
        QTest::addRow("no redirect at all") << u"none"_s << u"no redirect"_s;
    }

    void theAuthorizationPagesFaults() {
        QFETCH(QString, mode);
        QFETCH(QString, outcome);
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        PeerSignIn f(*peer);
        QVERIFY(f.peer.post(u"web-sign-in"_s, QJsonObject{{u"redirect"_s, mode}}));
        auto started = f.startSignIn(AuthProvider::google);
        QVERIFY(started);
        if (outcome == u"no redirect"_s) {
            QCOMPARE(started->callback, std::nullopt);
            return;
        }
        QVERIFY(started->callback);
        const auto code = authorizationCode(QUrl(*started->callback, QUrl::StrictMode), started->start.state);
        QVERIFY(!code);
        const bool cancelled = std::holds_alternative<WebAuthenticationSessionError>(code.error());
        QCOMPARE(cancelled, outcome == u"cancelled"_s);
    }
};

DZ_TEST_MAIN(WebSignInPeerTest)
#include "tst_exchange_peer.moc"
