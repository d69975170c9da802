// test-needs: peer
// Delivery to GlitchTip's envelope endpoint, played by the local peer: a captured failure
// arrives once, scrubbed, with its tags and fingerprint; refused deliveries stay on disk and
// go out later; the queue keeps at most its maximum; flush gives up after its time-out.
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Reporting/NetworkEnvelopeTransport.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace dz;

namespace {

// The application's transport, on a network manager of the sender's own with the service
// clients' settings; its deadline runs on the test's clock.
std::shared_ptr<EnvelopeTransport> networkTransport(Clock &clock) {
    // Bundles the whole chain that a sender needs behind one pointer. The members refer to one
    // another, so the order of declaration matters: the manager is built first and destroyed last,
    // with http and transport living inside its lifetime.
    struct Owning final : EnvelopeTransport {
        // Only http is named here, yet the manager already exists: members are initialised in
        // declaration order, so the default initialiser of network has run by then. Declared below
        // http, it would be dereferenced before it was set.
        explicit Owning(Clock &clock) : http(*network, clock) {}
        std::unique_ptr<QNetworkAccessManager> network = makeServiceNetworkManager();
        QNetworkHttpTransport http;
        NetworkEnvelopeTransport transport{http};
        // Not a coroutine itself: it returns the inner transport's task as it is, so the work
        // refers to this object's members and the object has to outlive the exchange.
        QCoro::Task<EnvelopeResponse> post(EnvelopeRequest request, CancellationToken token) override {
            return transport.post(std::move(request), token);
        }
    };
    return std::make_shared<Owning>(clock);
}

QString dsnFor(const dz::test::Peer &peer) {
    return QStringLiteral("https://testkey@127.0.0.1:%1/t/%2/42").arg(peer.port()).arg(peer.tenant());
}

// Keeps the journal's order and matches the path exactly, trailing slash included. The journal's
// path carries no /t/ and tenant prefix, although the DSN has one.
QList<dz::test::PeerRequest> envelopeRequests(const dz::test::Peer &peer) {
    QList<dz::test::PeerRequest> found;
    for (const auto &request : peer.journal()) {
        if (request.path == QLatin1String("/api/42/envelope/")) {
            found.append(request);
        }
    }
    return found;
}

// Flattens the event items of all given envelopes into one list. A body that does not parse adds
// nothing, so it shows up in a test as a missing event; items of another type are passed over.
QList<QJsonObject> eventsIn(const QList<dz::test::PeerRequest> &requests) {
    QList<QJsonObject> events;
    for (const auto &request : requests) {
        const auto envelope = Envelope::parse(request.body);
        if (!envelope) {
            continue;
        }
        for (const auto &item : envelope->items) {
            if (item.header.value(QStringLiteral("type")).toString() == QLatin1String("event")) {
                // A payload that is not a JSON object still adds an entry, an empty object, so the
                // count stays honest and the field checks fail instead.
                events.append(QJsonDocument::fromJson(item.payload).object());
            }
        }
    }
    return events;
}

QJsonObject errorAnswer(int status) {
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), QStringLiteral("{}")}};
}

// The answer is taken by value, so the caller's object stays as it was. Inserting replaces a
// headers object that is already there instead of merging with it.
QJsonObject withRetryAfter(QJsonObject answer, const QString &value) {
    answer.insert(QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), value}});
    return answer;
}

} // namespace

// Two kinds of time meet in these tests: traffic to the peer takes real time and is polled for,
// while retry delays and time-outs run on a ManualClock that the tests advance by hand.
class EnvelopeDeliveryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A request still in flight when a test ends is aborted by its sender's destructor; its
    // waiter resumes from the event loop, so let it finish before the next test.
    void cleanup() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Takes a failure the whole way, from the reporter through the client and its sender to the
    // peer, then reads it back from the peer's journal.
    void capturedFailureArrivesOnceScrubbed() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        QTemporaryDir queue;
        ManualClock clock;
        // The factory is given the same directory that the last check lists, so a file left behind
        // by a delivered envelope would be found.
        EnvelopeClient client(clock, EnvelopeClient::httpSenderFactory(clock, queue.path(), networkTransport(clock)));
        GlitchTipEnvironment environment;
        environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), dsnFor(*peer));
        environment.shortVersion = QStringLiteral("2.0");
        environment.bundleVersion = QStringLiteral("5");
        GlitchTipReporter reporter(environment, client, clock, [] { return QStringLiteral("INSTALLATION"); });
        reporter.start(QStringLiteral("linux"));
        // Checked before anything is captured, so a refused configuration fails here and not later
        // as a missing request.
        QVERIFY(reporter.isEnabled());

        ReportedError error;
        error.type = QStringLiteral("dz::ServiceError");
        error.domain = QStringLiteral("dz.ServiceError");
        error.code = 7;
        // Carries two things that must not leave the machine: the query of the address and the
        // bearer token.
        error.message = QStringLiteral("GET https://svc.example/check?session=abc failed with Bearer s3cr3t");
        // The attributes mix a harmless value, which has to arrive as a tag, with a token under a
        // telling key and an address whose query holds a key.
        reporter.captureFailure(error, QStringLiteral("correction"), QStringLiteral("check"),
                                QJsonObject{{QStringLiteral("metadata.reason"), QStringLiteral("timeout")},
                                            {QStringLiteral("sessionToken"), QStringLiteral("tok-123")},
                                            {QStringLiteral("url"), QStringLiteral("https://svc.example/a?key=v")}});
        dz::test::run(reporter.flush());

        const auto requests = envelopeRequests(*peer);
        QVERIFY(!requests.isEmpty());
        // Only the number of events is fixed, not the number of envelopes, so the headers and the
        // scrubbing are checked on every request and not just on the one with the event.
        for (const auto &request : requests) {
            QVERIFY(request.header(QStringLiteral("X-Sentry-Auth")).contains(QLatin1String("sentry_key=testkey")));
            QCOMPARE(request.header(QStringLiteral("Content-Type")), QStringLiteral("application/x-sentry-envelope"));
            // One needle for each planted secret: s3cr3t and session=abc come from the message,
            // tok-123 and ?key= from the attributes. On failure the body itself is printed.
            QVERIFY2(!request.body.contains("s3cr3t") && !request.body.contains("tok-123") &&
                         !request.body.contains("session=abc") && !request.body.contains("?key="),
                     request.body.constData());
        }
        const auto events = eventsIn(requests);
        QCOMPARE(events.size(), 1);
        const auto event = events.first();
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        // The event's text is made from the operation, so check becomes check.failed; the error's
        // own message is not used for it.
        QCOMPARE(event.value(QStringLiteral("message")).toObject().value(QStringLiteral("formatted")).toString(),
                 QStringLiteral("check.failed"));
        // Subsystem, operation, domain and code, with the number 7 sent as the string 7. The
        // message is not part of it, so failures that differ only in their text share a
        // fingerprint. The extra parentheses keep the commas in the braces from splitting the
        // macro's arguments.
        QCOMPARE(event.value(QStringLiteral("fingerprint")).toArray(),
                 (QJsonArray{QStringLiteral("correction"), QStringLiteral("check"), QStringLiteral("dz.ServiceError"),
                             QStringLiteral("7")}));
        const auto tags = event.value(QStringLiteral("tags")).toObject();
        // The tags come from different places: subsystem and metadata.reason from the capture
        // call, component from the argument of start, installation.id from the callback given to
        // the reporter.
        QCOMPARE(tags.value(QStringLiteral("subsystem")).toString(), QStringLiteral("correction"));
        QCOMPARE(tags.value(QStringLiteral("metadata.reason")).toString(), QStringLiteral("timeout"));
        QCOMPARE(tags.value(QStringLiteral("component")).toString(), QStringLiteral("linux"));
        QCOMPARE(tags.value(QStringLiteral("installation.id")).toString(), QStringLiteral("INSTALLATION"));
        // Joined from the short version 2.0 and the bundle version 5.
        QCOMPARE(event.value(QStringLiteral("release")).toString(), QStringLiteral("DazEviza@2.0+5"));
        QCOMPARE(client.isRunning(), true);
        QCOMPARE(QDir(queue.path()).entryList(QDir::Files).size(), 0);
    }

    // The next attempt is due exactly the retry delay (or the server's Retry-After) after the
    // failed one: nothing earlier, and the kept envelope goes out once it is due.
    void refusedDeliveryIsKeptAndRetried_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<qint64>("delaySeconds");
        QTest::addRow("503 waits the retry delay") << errorAnswer(503) << qint64(60);
        QTest::addRow("429 with Retry-After waits what it says")
            << withRetryAfter(errorAnswer(429), QStringLiteral("5")) << qint64(5);
        QTest::addRow("unreadable Retry-After waits the retry delay")
            << withRetryAfter(errorAnswer(429), QStringLiteral("soon")) << qint64(60);
    }
    void refusedDeliveryIsKeptAndRetried() {
        QFETCH(QJsonObject, answer);
        QFETCH(qint64, delaySeconds);
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        // The script holds a single answer, so only the first POST is refused and the retry gets
        // the peer's ordinary reply.
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/42/envelope/"), QJsonArray{answer}));
        QTemporaryDir queue;
        ManualClock clock;
        const auto dsn = GlitchTipDsn::parse(dsnFor(*peer));
        QVERIFY(dsn);
        HttpEnvelopeSender sender(*dsn, queue.path(), 1000, clock, QStringLiteral("test"), networkTransport(clock));
        // A minimal envelope: an empty header line, an item header that announces two bytes, and
        // the two bytes {} as payload.
        sender.submit(QByteArray("{}\n{\"type\":\"event\",\"length\":2}\n{}\n"));
        dz::test::run(sender.flush(std::chrono::seconds(2)));
        // One request and one queued envelope together show that the flush ended with the refusal
        // and did not try again at once.
        QCOMPARE(envelopeRequests(*peer).size(), 1);
        QCOMPARE(sender.queuedCount(), 1);

        // The retry is the one wait left on the clock.
        QCOMPARE(clock.pendingSleepers(), std::size_t(1));
        // Reading the deadline is sound only because the line before has shown that a sleeper
        // exists.
        const Duration delay = *clock.nextDeadline() - clock.monotonic();
        // Compared in milliseconds, so a delay that is off by part of a second fails too: a
        // Retry-After of 5 has to give exactly 5000.
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), delaySeconds * 1000);

        // Moves the clock exactly onto the deadline. The second delivery then crosses a real
        // socket, which is why the next line polls.
        clock.advance(std::chrono::seconds(delaySeconds));
        QTRY_COMPARE_WITH_TIMEOUT(sender.queuedCount(), 0, 15000);
        QCOMPARE(envelopeRequests(*peer).size(), 2);
    }

    void malformedReportIsDroppedNotRetried() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QTemporaryDir queue;
        ManualClock clock;
        HttpEnvelopeSender sender(*GlitchTipDsn::parse(dsnFor(*peer)), queue.path(), 1000, clock, QStringLiteral("t"), networkTransport(clock));
        // No envelope at all, so sending it again could not succeed. The sender has to treat the
        // 400 as final and drop it, unlike the 429 and 503 above.
        sender.submit(QByteArray("not an envelope"));
        dz::test::run(sender.flush(std::chrono::seconds(2)));
        QCOMPARE(envelopeRequests(*peer).size(), 1); // the peer answered 400
        QCOMPARE(sender.queuedCount(), 0);
    }

    void queueKeepsAtMostItsMaximum() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        // The list of one-time answers is empty and the 503 is the standing one, so no envelope
        // can leave the queue by being delivered and the count shows the limit alone.
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/42/envelope/"), QJsonArray(), errorAnswer(503)));
        QTemporaryDir queue;
        ManualClock clock;
        HttpEnvelopeSender sender(*GlitchTipDsn::parse(dsnFor(*peer)), queue.path(), 1000, clock, QStringLiteral("t"), networkTransport(clock));
        // Five more than the maximum of 1000 passed to the sender, so five have to go. The test
        // does not say which ones.
        for (int i = 0; i < 1005; ++i) {
            sender.submit(QByteArray("{}\n{\"type\":\"event\",\"length\":2}\n{}\n"));
        }
        dz::test::run(sender.flush(std::chrono::seconds(2)));
        QCOMPARE(sender.queuedCount(), 1000);
    }

    void flushGivesUpAfterItsTimeout() {
        const auto peer = dz::test::Peer::fromEnvironment();
        QVERIFY(peer);
        QJsonObject slow = errorAnswer(200);
        // Holds the answer back well beyond the flush's two seconds, so the time-out is what ends
        // the wait.
        slow.insert(QStringLiteral("delay"), 20);
        QVERIFY(peer->script(QStringLiteral("POST"), QStringLiteral("/api/42/envelope/"), QJsonArray{slow}));
        QTemporaryDir queue;
        ManualClock clock;
        HttpEnvelopeSender sender(*GlitchTipDsn::parse(dsnFor(*peer)), queue.path(), 1000, clock, QStringLiteral("t"), networkTransport(clock));
        sender.submit(QByteArray("{}\n{\"type\":\"event\",\"length\":2}\n{}\n"));
        // The task starts running at the call, so its two seconds count from the clock's present
        // reading.
        auto flushing = sender.flush(std::chrono::seconds(2));
        // Waits until the envelope has reached the peer, so that the time-out strikes with a
        // delivery in flight.
        QTRY_COMPARE_WITH_TIMEOUT(envelopeRequests(*peer).size(), 1, 15000);
        QVERIFY(!flushing.isReady());
        // Tests both sides of the limit: at 1999 ms the flush still waits, and one more
        // millisecond makes the full 2000.
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(!flushing.isReady());
        clock.advance(std::chrono::milliseconds(1));
        // Checked with no turn of the event loop in between, so advancing the clock has to resume
        // the waiting flush directly.
        QVERIFY(flushing.isReady());
        QCOMPARE(sender.queuedCount(), 1); // still undelivered, kept for later
    }
};

DZ_TEST_MAIN(EnvelopeDeliveryTest)
#include "tst_envelope_delivery.moc"
