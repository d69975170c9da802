// test-needs: peer
// The error reporter's transport on the service clients' network step: a redirect is answered,
// never followed; a cookie the tracker sets is never sent back; the sender reads Retry-After as
// seconds or as a date, bounded to a day.
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace dz;
using namespace std::chrono;

namespace {

// The members are declared in the order they depend on one another: http refers to the manager and
// the clock, transport refers to http. Reordering them would bind references to objects not yet
// built.
struct Fixture {
    ManualClock clock;
    std::unique_ptr<QNetworkAccessManager> network = makeServiceNetworkManager();
    QNetworkHttpTransport http{*network, clock};
    NetworkEnvelopeTransport transport{http};

    // Turns the event loop until the exchange ends, so a test gets the answer as a plain value.
    // The 30 seconds run on the manual clock, which nothing here advances, and the empty token
    // gives no way to cancel.
    EnvelopeResponse post(const QUrl &url) {
        EnvelopeRequest request{url, "Sentry sentry_key=k", "{}\n", duration_cast<Duration>(seconds(30))};
        return QCoro::waitFor(transport.post(std::move(request), {}));
    }
};

} // namespace

class EnvelopeTransportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aRedirectIsAnsweredNotFollowed() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        // A 307 asks for the same method and body at the new address. That address is on the same
        // peer, so a followed redirect would show up as a second journal entry.
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/1/envelope/"),
                             QJsonArray{QJsonObject{{QStringLiteral("status"), 307},
                                                    {QStringLiteral("headers"),
                                                     QJsonObject{{QStringLiteral("Location"), peer->url(QStringLiteral("elsewhere")).toString()}}}}}));
        Fixture f;
        const auto response = f.post(peer->url(QStringLiteral("api/1/envelope/")));
        QCOMPARE(response.status, 307);
        QCOMPARE(peer->journal().size(), 1);
    }

    void cookiesAreNeverSentBack() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        const QJsonObject setsCookie{{QStringLiteral("status"), 200},
                                     {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Set-Cookie"), QStringLiteral("session=abc; Path=/")}}}};
        // Both answers set the cookie, but only the second request could return it. Path=/ covers
        // the address used, so an ordinary cookie jar would send it.
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/1/envelope/"), QJsonArray{setsCookie, setsCookie}));
        Fixture f;
        const QUrl url = peer->url(QStringLiteral("api/1/envelope/"));
        QCOMPARE(f.post(url).status, 200);
        QCOMPARE(f.post(url).status, 200);
        const auto journal = peer->journal();
        QCOMPARE(journal.size(), 2);
        QCOMPARE(journal.at(1).header(QStringLiteral("Cookie")), QString());
    }

    void retryAfterAsSecondsOrADate_data() {
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<qint64>("expectedSeconds");
        QTest::addRow("seconds") << "5" << qint64(5);
        // The date is turned into a wait by subtracting the clock's wall time, which stands at
        // midnight at the start of that day: 00:10:00 gives 600 seconds.
        QTest::addRow("a date ten minutes ahead") << "Thu, 01 Jan 2026 00:10:00 GMT" << qint64(600);
        // 172800 seconds is two days and is cut to 86400.
        QTest::addRow("two days is bounded to one") << "172800" << qint64(86400);
        QTest::addRow("unreadable: the sender's own delay") << "soon" << qint64(60);
    }
    void retryAfterAsSecondsOrADate() {
        QFETCH(QString, retryAfter);
        QFETCH(qint64, expectedSeconds);
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/42/envelope/"),
                             QJsonArray{QJsonObject{{QStringLiteral("status"), 429},
                                                    {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), retryAfter}}}}}));
        Fixture f;
        QTemporaryDir queue;
        const auto dsn = GlitchTipDsn::parse(QStringLiteral("https://testkey@127.0.0.1:%1/t/%2/42").arg(peer->port()).arg(peer->tenant()));
        QVERIFY(dsn);
        // The transport is a member of the fixture, so the deleter does nothing. The fixture is
        // declared before the sender and therefore outlives it.
        auto shared = std::shared_ptr<EnvelopeTransport>(&f.transport, [](EnvelopeTransport *) {});
        HttpEnvelopeSender sender(*dsn, queue.path(), 1000, f.clock, QStringLiteral("t"), shared);
        // Taken before submitting. The test never advances the clock, so the difference at the end
        // is exactly the pause the sender chose.
        const Duration start = f.clock.monotonic();
        sender.submit("{}\n");
        // Once the answer is in, the exchange's own deadline (30 s) is gone and the sender's pause
        // is the only sleeper.
        const Duration exchangeDeadline = start + duration_cast<Duration>(seconds(30));
        // Counting sleepers is not enough, since the exchange's deadline is a single sleeper as
        // well. The count also guards the dereference after it. A pause of 30 seconds could not be
        // told from that deadline, so no row may expect one.
        QVERIFY(QTest::qWaitFor(
            [&] { return f.clock.pendingSleepers() == 1 && *f.clock.nextDeadline() != exchangeDeadline; }, 10000));
        QCOMPARE(peer->journal().size(), 1);
        QCOMPARE(*f.clock.nextDeadline() - start, duration_cast<Duration>(seconds(expectedSeconds)));
    }
};

DZ_TEST_MAIN(EnvelopeTransportTest)
#include "tst_envelope_transport.moc"
