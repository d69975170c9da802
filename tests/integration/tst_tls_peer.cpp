// test-needs: peer
// HTTPS against the local service peer after the TLS bootstrap: the trusted listener answers
// and journals the request with its headers; the listener with an unknown CA fails the
// handshake before any handler runs.
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QFile>

#include <QCoro/QCoroNetworkReply>

namespace {
// What is left of a reply once the reply itself is gone. The status stays 0 when no HTTP answer
// came, as after a failed handshake, because a missing attribute converts to 0.
struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Both parameters are references kept across the suspension, so they must live until the task
// ends. A temporary URL is fine in run(get(manager, peer->url(...))), because it lives until the
// whole expression is done.
QCoro::Task<Outcome> get(QNetworkAccessManager &manager, const QUrl &url) {
    QNetworkRequest request(url);
    request.setRawHeader("X-DazEviza-Test", "hello");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Resumes when the reply has finished, whether it succeeded or not. A network error doesn't
    // throw here; it is read from the reply and handed on in the outcome.
    co_await reply.get();
    co_return Outcome{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll()};
}
} // namespace

class TlsPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tenant is fresh, so the journal holds this one request and the count can be exact. The
    // URL sent is /t/TENANT/health, but the journal gives the path without the tenant prefix.
    void trustedPeerAnswersAndJournalsTheRequest() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        QNetworkAccessManager manager;
        const auto outcome = dz::test::run(get(manager, peer->url(QStringLiteral("health"))));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.status, 200);

        const auto journal = peer->journal();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().method, QStringLiteral("GET"));
        QCOMPARE(journal.first().path, QStringLiteral("/health"));
        // Sent as X-DazEviza-Test and looked up in lower case: the lookup must not depend on how
        // the name is written.
        QCOMPARE(journal.first().header(QStringLiteral("x-dazeviza-test")), QStringLiteral("hello"));
    }

    // Two answers are queued and a default is set, then three identical requests are sent: the
    // first gets the 503, the second the broken body, and the third, with the queue empty, the
    // default.
    void scriptedAnswersComeInOrderThenTheDefault() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->script(QStringLiteral("GET"), QStringLiteral("/v2/thing"),
                             QJsonArray{QJsonObject{{QStringLiteral("status"), 503},
                                                    {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), QStringLiteral("3")}}}},
                                        QJsonObject{{QStringLiteral("drop"), QStringLiteral("midBody")},
                                                    {QStringLiteral("body"), QStringLiteral("a body cut short")}}},
                             QJsonObject{{QStringLiteral("json"), QJsonObject{{QStringLiteral("ok"), true}}}}));
        QNetworkAccessManager manager;
        const auto url = peer->url(QStringLiteral("v2/thing"));
        QCOMPARE(dz::test::run(get(manager, url)).status, 503);
        // The connection breaks in the middle of the body, so the error is what counts here, not
        // the status.
        QVERIFY(dz::test::run(get(manager, url)).error != QNetworkReply::NoError);
        const auto last = dz::test::run(get(manager, url));
        QCOMPARE(last.status, 200);
        QCOMPARE(last.body, QByteArray(R"({"ok":true})"));
        // The dropped request is journaled too, and a request sent again by the client would raise
        // the count above three.
        QCOMPARE(peer->journal().size(), 3);
    }

    // Compares the process's default TLS configuration with the system's list, then looks for the
    // peer's CA in it. Replacing the default list instead of adding to it would fail the first
    // part.
    void systemAuthoritiesStayTrustedNextToThePeersCa() {
        const auto authorities = QSslConfiguration::defaultConfiguration().caCertificates();
        const auto system = QSslConfiguration::systemCaCertificates();
        for (const auto &certificate : system) {
            QVERIFY(authorities.contains(certificate));
        }
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QFile caFile(peer->caFile());
        QVERIFY(caFile.open(QIODevice::ReadOnly));
        const auto peerCa = QSslCertificate::fromData(caFile.readAll(), QSsl::Pem);
        // Exactly one certificate is expected in the file, so first() below is the peer's CA and
        // not one of a chain.
        QCOMPARE(peerCa.size(), 1);
        QVERIFY(authorities.contains(peerCa.first()));
    }

    // untrustedUrl() adds no tenant, so the path names it here. A request that got past the
    // handshake would then count for this tenant, and the empty journal below would show it.
    void untrustedCertificateFailsBeforeAnyHandler() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QNetworkAccessManager manager;
        const auto outcome = dz::test::run(
            get(manager, peer->untrustedUrl(QStringLiteral("/t/%1/health").arg(peer->tenant()))));
        QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(peer->journal().isEmpty());
    }
};

DZ_TEST_MAIN(TlsPeerTest)
#include "tst_tls_peer.moc"
