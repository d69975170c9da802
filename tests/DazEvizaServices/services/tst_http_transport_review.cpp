// test-needs: peer
// The real network step against the local peer: redirects never followed, the answer cap
// counted after gzip decoding, connections dropped or stalled past the deadline (on virtual
// time), untrusted certificates, closed ports, cancellation and the transport's own end while
// an exchange runs.
#include "support/Peer.h"
#include "support/TestMain.h"

#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

HttpExchange post(const QUrl &url, Duration timeout = seconds(30)) {
    HttpExchange exchange;
    exchange.method = "POST";
    exchange.request.setUrl(url);
    exchange.request.setRawHeader("Authorization", "Bearer peer-token");
    exchange.request.setRawHeader("Content-Type", "application/json");
    exchange.body = R"({"requestId":"x"})";
    exchange.timeout = timeout;
    return exchange;
}

} // namespace

class HttpTransportReviewTest : public QObject {
    Q_OBJECT

    std::optional<test::Peer> m_peer;
    std::unique_ptr<QNetworkAccessManager> m_manager;

    bool waitForJournal(int count, bool closed) {
        return QTest::qWaitFor(
            [&] {
                const auto journal = m_peer->journal();
                return journal.size() >= count && (!closed || journal.back().clientClosed);
            },
            10000);
    }

private Q_SLOTS:
    void init() {
        m_peer = test::Peer::fromEnvironment();
        if (!m_peer) {
            QSKIP("the local service peer is not running");
        }
        m_manager = makeServiceNetworkManager();
    }
    void cleanup() { m_manager.reset(); }

    void faults_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("expected"); // answer:STATUS[:large] | failure:CODE | cancelled
        QTest::addColumn<bool>("passDeadline");
        QTest::newRow("302 elsewhere") << QJsonObject{{u"status"_s, 302}, {u"headers"_s, QJsonObject{{u"Location"_s, u"https://127.0.0.1:1/steal"_s}}}}
                                       << QStringLiteral("answer:302") << false;
        QTest::newRow("307 same host") << QJsonObject{{u"status"_s, 307}, {u"headers"_s, QJsonObject{{u"Location"_s, u"/t/x/v2/other"_s}}}}
                                       << QStringLiteral("answer:307") << false;
        QTest::newRow("over the cap with length") << QJsonObject{{u"bodyBytes"_s, 5 * 1024 * 1024}}
                                                  << QStringLiteral("answer:200:large") << false;
        QTest::newRow("over the cap chunked") << QJsonObject{{u"bodyBytes"_s, 5 * 1024 * 1024}, {u"contentLength"_s, false}}
                                              << QStringLiteral("answer:200:large") << false;
        QTest::newRow("over the cap after gzip") << QJsonObject{{u"bodyBytes"_s, 5 * 1024 * 1024}, {u"gzip"_s, true}}
                                                 << QStringLiteral("answer:200:large") << false;
        QTest::newRow("error over the cap") << QJsonObject{{u"status"_s, 500}, {u"bodyBytes"_s, 5 * 1024 * 1024}}
                                            << QStringLiteral("answer:500:large") << false;
        QTest::newRow("at the cap") << QJsonObject{{u"bodyBytes"_s, 4 * 1024 * 1024}, {u"contentLength"_s, false}}
                                    << QStringLiteral("answer:200") << false;
        // Qt's HTTP/1 channel sends the request again, twice at most, when the connection closes
        // before any answer: the peer drops all three (see the journal check below).
        QTest::newRow("dropped before the answer") << QJsonObject{{u"drop"_s, u"before"_s}} << QStringLiteral("failure:-1005") << false;
        QTest::newRow("200 dropped mid-body") << QJsonObject{{u"drop"_s, u"midBody"_s}, {u"body"_s, u"0123456789"_s}}
                                              << QStringLiteral("failure:-1005") << false;
        QTest::newRow("500 dropped mid-body") << QJsonObject{{u"status"_s, 500}, {u"drop"_s, u"midBody"_s}, {u"body"_s, u"0123456789"_s}}
                                              << QStringLiteral("failure:-1005") << false;
        QTest::newRow("stalled before the head") << QJsonObject{{u"stall"_s, u"beforeHeaders"_s}} << QStringLiteral("failure:-1001") << true;
        QTest::newRow("stalled after the head") << QJsonObject{{u"stall"_s, u"afterHeaders"_s}} << QStringLiteral("failure:-1001") << true;
        QTest::newRow("stalled mid-body") << QJsonObject{{u"stall"_s, u"midBody"_s}, {u"body"_s, u"0123456789"_s}} << QStringLiteral("failure:-1001") << true;
    }
    void faults() {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, expected);
        QFETCH(bool, passDeadline);
        const bool dropBefore = answer.value(u"drop"_s) == u"before"_s;
        QVERIFY(m_peer->script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                               dropBefore ? QJsonArray{answer, answer, answer, answer, answer} : QJsonArray{answer}));
        ManualClock clock;
        QNetworkHttpTransport transport(*m_manager, clock);
        auto task = transport.send(post(m_peer->url(QStringLiteral("v2/corrections"))), {});
        if (passDeadline) {
            QVERIFY(waitForJournal(1, false));
            QTest::qWait(200); // let the head or half the body arrive where one is sent
            QVERIFY(!task.isReady());
            clock.advance(seconds(30));
        }
        QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 60000));
        const HttpOutcome outcome = QCoro::waitFor(std::move(task));
        const QStringList parts = expected.split(QLatin1Char(':'));
        if (parts.front() == u"answer") {
            const auto *got = std::get_if<HttpAnswer>(&outcome);
            QVERIFY2(got, qPrintable(expected));
            QCOMPARE(got->statusCode, parts.at(1).toLongLong());
            QCOMPARE(got->bodyTooLarge, parts.size() > 2);
            if (got->bodyTooLarge) {
                QVERIFY(got->body.isEmpty());
            }
        } else {
            const auto *failure = std::get_if<HttpTransportFailure>(&outcome);
            QVERIFY2(failure, qPrintable(expected));
            QCOMPARE(failure->urlErrorCode, parts.at(1).toLongLong());
        }
        // One request reached the peer; nothing was sent again (a redirect followed, say).
        QTest::qWait(100);
        const auto journal = m_peer->journal();
        if (dropBefore) {
            QCOMPARE(journal.size(), 1);
        } else {
            QCOMPARE(journal.size(), 1);
        }
        if (passDeadline) {
            QVERIFY(waitForJournal(1, true));
        }
    }

    // A body of many chunks goes out whole, once (the body the transport hands to Qt is read
    // once and never rewound).
    void largeBodyGoesOutWhole() {
        QVERIFY(m_peer->script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                               QJsonArray{QJsonObject{{u"status"_s, 200}, {u"body"_s, u"ok"_s}}}));
        ManualClock clock;
        QNetworkHttpTransport transport(*m_manager, clock);
        HttpExchange exchange = post(m_peer->url(QStringLiteral("v2/corrections")));
        exchange.body = QByteArray(3 * 1024 * 1024 + 17, 'z');
        const auto outcome = test::run(transport.send(exchange, {}));
        const auto *answer = std::get_if<HttpAnswer>(&outcome);
        QVERIFY(answer);
        QCOMPARE(answer->statusCode, 200);
        QCOMPARE(answer->body, QByteArray("ok"));
        const auto journal = m_peer->journal();
        QCOMPARE(journal.size(), 1);
        // The peer journals a body this large by its length and digest alone.
        QCOMPARE(journal.front().entry.value(u"bodyLength"_s).toInteger(), exchange.body.size());
        QCOMPARE(journal.front().entry.value(u"bodySha256"_s).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(exchange.body, QCryptographicHash::Sha256).toHex()));
    }

    void untrustedCertificate() {
        ManualClock clock;
        QNetworkHttpTransport transport(*m_manager, clock);
        const auto outcome = test::run(transport.send(post(m_peer->untrustedUrl(QStringLiteral("/v2/corrections"))), {}));
        const auto *failure = std::get_if<HttpTransportFailure>(&outcome);
        QVERIFY(failure);
        QCOMPARE(failure->urlErrorCode, qint64(-1202));
    }

    void closedPort() {
        QTcpServer reserve;
        QVERIFY(reserve.listen(QHostAddress::LocalHost));
        const quint16 port = reserve.serverPort();
        reserve.close();
        ManualClock clock;
        QNetworkHttpTransport transport(*m_manager, clock);
        const auto outcome = test::run(transport.send(post(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(port))), {}));
        const auto *failure = std::get_if<HttpTransportFailure>(&outcome);
        QVERIFY(failure);
        QCOMPARE(failure->urlErrorCode, qint64(-1004));
    }

    // Cancelled by the caller, or the transport itself gone, while the peer holds the answer:
    // Cancelled, and the peer sees the connection close.
    void endedWhileStalled_data() {
        QTest::addColumn<bool>("destroyTransport");
        QTest::newRow("caller cancels") << false;
        QTest::newRow("transport destroyed") << true;
    }
    void endedWhileStalled() {
        QFETCH(bool, destroyTransport);
        QVERIFY(m_peer->script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                               QJsonArray{QJsonObject{{u"stall"_s, u"afterHeaders"_s}}}));
        ManualClock clock;
        auto transport = std::make_unique<QNetworkHttpTransport>(*m_manager, clock);
        CancellationSource caller;
        auto task = transport->send(post(m_peer->url(QStringLiteral("v2/corrections"))), caller.token());
        QVERIFY(waitForJournal(1, false));
        if (destroyTransport) {
            transport.reset();
        } else {
            caller.cancel();
        }
        QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 10000));
        const HttpOutcome outcome = QCoro::waitFor(std::move(task));
        QVERIFY(std::holds_alternative<Cancelled>(outcome));
        QVERIFY(waitForJournal(1, true));
        clock.advance(seconds(60)); // the deadline's wait is gone with the exchange
        QCOMPARE(clock.pendingSleepers(), std::size_t(0));
    }
};

DZ_TEST_MAIN(HttpTransportReviewTest)
#include "tst_http_transport_review.moc"
