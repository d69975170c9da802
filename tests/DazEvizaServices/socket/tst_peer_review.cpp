// test-needs: peer
// Hostile frames and endings on a real socket: the local peer pushes what a broken or hostile
// service could send while a check waits. What cannot be decoded is logged and skipped; what
// breaks the WebSocket rules, or passes the 4 MiB bound, ends the socket and fails the check
// with the drop's error. Nothing crashes and no check is answered twice.
#include "SocketReviewFakes.h"

#include "../../support/LogRecorder.h"
#include "../../support/Peer.h"
#include "../../support/TestMain.h"

#include "DazEvizaServices/Socket/QtWebSocketConnection.h"

#include <QTest>

using namespace dz;
using namespace dz::test;
using namespace std::chrono;

namespace {

// Held as an int because the rows put it into JSON and also add one to it; at 4 MiB, 4194304,
// neither step can overflow.
constexpr int maximumBytes = int(QtWebSocketConnection::maximumIncomingBytes);

// The order the peer's "socket/send" takes for a text frame. The frame may still hold the %ID%
// mark, which the test body fills in before posting.
QJsonObject text(const QString &frame) { return {{QStringLiteral("text"), frame}}; }
// Bytes for the peer to write to the wire as they are, with no framing added. JSON strings can't
// carry arbitrary bytes, so they travel as base64, which is plain ASCII and survives fromLatin1
// unchanged.
QJsonObject raw(const QByteArray &bytes) { return {{QStringLiteral("raw"), QString::fromLatin1(bytes.toBase64())}}; }

// A server frame (unmasked) of the given opcode and payload, as the peer writes it on the wire.
QByteArray wireFrame(quint8 opcode, const QByteArray &payload) {
    // The first byte is the FIN bit plus the opcode, the second the length with the mask bit
    // clear. A length fits that single byte only up to 125, since 126 and 127 announce longer
    // length fields, so keep payloads short. Opcode 0x1 with the bytes c3 28 gives 81 02 c3 28.
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    frame.append(char(payload.size()));
    frame.append(payload);
    return frame;
}

} // namespace

// Each test drives a real client against the peer, which is scripted over HTTP: post the "socket"
// script before the client connects, wait until the client reaches the wanted state, then push
// frames with "socket/send". The client's time comes from a ManualClock, while the waits on the
// network use real time.
class SocketPeerReview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row's pushes go out in order. invalidRecords is compared only where the socket stays;
    // streamed is compared in every row.
    void hostileFrameWhileACheckWaits_data() {
        QTest::addColumn<QJsonArray>("pushes");
        QTest::addColumn<bool>("socketStays");
        QTest::addColumn<int>("invalidRecords");
        QTest::addColumn<int>("streamed");

        // The rows are built before the test body creates its request, so the frames carry this
        // mark in place of the request's id.
        const QString id = QStringLiteral("%ID%");
        // Builds a correction frame through the real encoder, so that a row differs from a proper
        // frame only where it means to.
        const auto correction = [&](const QString &original) {
            Correction c;
            c.id = QStringLiteral("c1");
            c.rangeUTF16 = CorrectionRange{0, 3};
            c.original = original;
            CorrectionSocketEvent event;
            event.type = CorrectionSocketEventType::correction;
            event.correction = c;
            QString frame = QString::fromUtf8(*event.encode());
            // The event's own requestId holds a UUID and can't take the mark, so the member is
            // spliced in as text just behind the opening brace: {"requestId":"%ID%",... This needs
            // the encoder to start with the brace and to write at least one member after it.
            frame.insert(1, QStringLiteral(R"("requestId":"%1",)").arg(id));
            return frame;
        };

        QTest::newRow("text not JSON") << QJsonArray{text(QStringLiteral("notjson!"))} << true << 1 << 0;
        // The text before the NUL is complete JSON. A reader that stopped at the NUL, as C strings
        // do, would accept the frame; the row expects the frame to be refused as a whole.
        QTest::newRow("NUL after the event") << QJsonArray{text(QStringLiteral("{\"type\":\"ready\"}") + QChar(0))}
                                            << true << 1 << 0;
        QTest::newRow("unknown kind") << QJsonArray{text(QStringLiteral(R"({"type":"bonus","requestId":"%1"})").arg(id))}
                                      << true << 1 << 0;
        // The kind is known but response is an array, so the frame fails on the type of a member
        // and not on its kind.
        QTest::newRow("wrong types") << QJsonArray{text(QStringLiteral(R"({"type":"completed","requestId":"%1","response":[]})").arg(id))}
                                     << true << 1 << 0;
        QTest::newRow("lone surrogate escape")
            << QJsonArray{text(correction(QStringLiteral("@")).replace(QStringLiteral("\"@\""), QStringLiteral(R"("\udc00")")))}
            << true << 1 << 0;
        // The bytes ff and fe occur nowhere in UTF-8. WebSocket demands UTF-8 of text frames but
        // not of binary ones, so here the socket stays and the frame is merely skipped; the same
        // kind of fault in a text frame, further down, ends the socket.
        QTest::newRow("binary of invalid UTF-8")
            << QJsonArray{QJsonObject{{QStringLiteral("binary"), QString::fromLatin1(QByteArray("\xff\xfe{", 3).toBase64())}}}
            << true << 1 << 0;
        // The peer makes the text itself from the byte count. Exactly at the bound the frame is
        // still delivered and then fails to decode, hence one record; with one byte more the
        // socket ends instead.
        QTest::newRow("at the size bound") << QJsonArray{QJsonObject{{QStringLiteral("textBytes"), maximumBytes}}} << true
                                           << 1 << 0;
        QTest::newRow("one byte past the bound")
            << QJsonArray{QJsonObject{{QStringLiteral("textBytes"), maximumBytes + 1}}} << false << 0 << 0;
        // c3 opens a two-byte character, but 28 is "(" and can't continue it. A peer that sends
        // this in a text frame breaks the protocol.
        QTest::newRow("text frame of invalid UTF-8") << QJsonArray{raw(wireFrame(0x1, QByteArray("\xc3\x28", 2)))} << false
                                                     << 0 << 0;
        // Opcode 0x3 is reserved by the WebSocket protocol, so the receiver has to fail the
        // connection whatever the payload is.
        QTest::newRow("reserved opcode") << QJsonArray{raw(wireFrame(0x3, QByteArray("x")))} << false << 0 << 0;
        // The correction arrives before the ending, so the caller has heard one correction when
        // the check fails. What was streamed is not taken back.
        QTest::newRow("close mid-answer") << QJsonArray{text(correction(QStringLiteral("Ths"))),
                                                        QJsonObject{{QStringLiteral("close"), 1011}}}
                                          << false << 0 << 1;
        // The same as the row before, but the connection breaks without a close frame; the client
        // must report both endings alike.
        QTest::newRow("TCP abort mid-answer") << QJsonArray{text(correction(QStringLiteral("Ths"))),
                                                            QJsonObject{{QStringLiteral("abort"), true}}}
                                              << false << 0 << 1;
    }
    void hostileFrameWhileACheckWaits() {
        QFETCH(QJsonArray, pushes);
        QFETCH(bool, socketStays);
        QFETCH(int, invalidRecords);
        QFETCH(int, streamed);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(QStringLiteral("token-1")));
        // The peer stays silent on checks, so whatever ends the check comes from the pushes below.
        QVERIFY(peer->post(QStringLiteral("socket"), {{QStringLiteral("answer"), QStringLiteral("silent")}}));

        // This clock moves only when told to, so the check's 8 s can't run out during the real
        // waits and be mistaken for the effect of a frame.
        ManualClock clock;
        // Declared before the client, which gets a plain pointer to its log: the client is
        // destroyed first.
        LogRecorder recorder(clock);
        auto credentials = std::make_shared<MemoryCredentials>();
        CorrectionSocketClient client(CorrectionSocketClient::Dependencies{
            .baseURL = peer->baseUrl(),
            .credentials = credentials,
            .connector = QtWebSocketConnection::connector(clock),
            .clock = clock,
            .diagnosticLog = recorder.log.get()});

        const CorrectionRequest request = checkRequest();
        int heard = 0;
        auto check = start(client.corrections(request, 8.0, [&heard](const Correction &) { ++heard; }));
        QTRY_VERIFY_WITH_TIMEOUT(client.isOpen(), 10000);
        // An open socket is not enough: the frames must find the check registered, or those naming
        // its id would have nothing to belong to.
        QTRY_VERIFY_WITH_TIMEOUT(client.waitingCount() == 1, 10000);

        for (const auto &push : pushes) {
            QJsonObject order = push.toObject();
            if (order.contains(QStringLiteral("text"))) {
                // The id goes in without braces. Frames that lack the mark pass through unchanged.
                order.insert(QStringLiteral("text"), order.value(QStringLiteral("text")).toString().replace(
                                                         QStringLiteral("%ID%"), request.requestId.toString(QUuid::WithoutBraces)));
            }
            const auto answer = peer->post(QStringLiteral("socket/send"), order);
            QVERIFY(answer);
            // The peer must still have had one socket to send to. In rows with two pushes this
            // shows that the first one did not end it.
            QCOMPARE(answer->value(QStringLiteral("sockets")).toInt(), 1);
        }

        if (socketStays) {
            // Whatever the frames did, a check frame after them is still read: ask the peer for an
            // event that ends the check and see it arrive.
            CorrectionSocketEvent failed;
            failed.type = CorrectionSocketEventType::failed;
            failed.requestId = request.requestId;
            // queue_full maps to 503, an outcome that a drop can't produce (-1005), so the 503
            // below proves that this very event was read.
            failed.error = CorrectionSocketError{QStringLiteral("queue_full"), QStringLiteral("Busy."), std::nullopt};
            QVERIFY(peer->post(QStringLiteral("socket/send"), text(QString::fromUtf8(*failed.encode()))));
            QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
            QCOMPARE(outcome(check), QStringLiteral("http(503)"));
            QVERIFY(client.isOpen());
            // Frames arrive in order on one connection. As the failed event came last, the earlier
            // frames have been handled by now and the count is final.
            QCOMPARE(recorder.named(QStringLiteral("socket.event_invalid")).size(), invalidRecords);
        } else {
            // Nothing more is sent here: the drop alone has to end the check, well before its
            // budget, since the clock stands still.
            QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
            QCOMPARE(outcome(check), QStringLiteral("transport(-1005)"));
            QVERIFY(!client.isOpen());
            QCOMPARE(recorder.named(QStringLiteral("socket.dropped")).size(), 1);
        }
        QCOMPARE(heard, streamed);
        // On either path the finished check must have left the client's waiting list.
        QCOMPARE(client.waitingCount(), 0);
    }

    // The client goes while a real socket is being opened or waits on an answer; afterwards the
    // service answers, pushes frames and the opening bound passes. The socket is closed (1001
    // for an opening given up, 1000 for an open one) and nothing touches the dead client.
    void destroyedWhileARealSocketWaits_data() {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("closeCode");
        // -1 means that no close code is looked for: the upgrade was never answered, so there is
        // no WebSocket to close with a code.
        QTest::newRow("upgrade held") << QJsonObject{{QStringLiteral("upgrade"), QJsonObject{{QStringLiteral("hold"), true}}}}
                                      << -1;
        QTest::newRow("ready never sent") << QJsonObject{{QStringLiteral("first"), QStringLiteral("never")}} << 1001;
        QTest::newRow("check waiting") << QJsonObject{{QStringLiteral("answer"), QStringLiteral("silent")}} << 1000;
    }
    void destroyedWhileARealSocketWaits() {
        QFETCH(QJsonObject, script);
        QFETCH(int, closeCode);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(QStringLiteral("token-1")));
        QVERIFY(peer->post(QStringLiteral("socket"), script));
        ManualClock clock;
        // Held by pointer so that the test can destroy the client while the check still waits.
        auto client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = peer->baseUrl(),
            .credentials = std::make_shared<MemoryCredentials>(),
            .connector = QtWebSocketConnection::connector(clock),
            .clock = clock});
        const CorrectionRequest request = checkRequest();
        auto check = start(client->corrections(request, 8.0));
        // The peer's journal has an entry once the upgrade request has reached it, so the client
        // is not destroyed before it has even connected.
        const auto upgraded = [&] { return !peer->journal().isEmpty(); };
        QTRY_VERIFY_WITH_TIMEOUT(upgraded(), 10000);
        if (closeCode == 1000) {
            QTRY_VERIFY_WITH_TIMEOUT(client->waitingCount() == 1, 10000);
        } else {
            // Neither of these rows gets as far as a waiting check, so there is no client state to
            // poll and a short real pause has to do.
            QTest::qWait(200); // let the upgrade reach the state the row names
        }
        // The pending check outlives its client and must end as cancelled instead of waiting for
        // an answer for ever.
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
        QCOMPARE(outcome(check), QStringLiteral("cancelled"));

        // The result is not checked: the socket may be gone already, and then the peer has nobody
        // to send to.
        peer->post(QStringLiteral("socket/send"), text(completedFrame(request)));
        // Sets off whatever timer the opening or the check could have left on the clock.
        clock.advance(seconds(11));
        if (closeCode > 0) {
            // The close code reaches the peer some time later, so the journal is fetched anew on
            // each try. Until then the value is missing and reads as 0, which matches no expected
            // code.
            const auto closedWith = [&] {
                const auto journal = peer->journal();
                return journal.isEmpty() ? QJsonValue() : journal.last().entry.value(QStringLiteral("closeCode"));
            };
            QTRY_COMPARE_WITH_TIMEOUT(closedWith().toInt(), closeCode, 10000);
        }
        // Gives late callbacks a turn of the event loop while the test still runs, so that one
        // touching the dead client would show up here.
        QTest::qWait(100);
    }

    // The service ends the session (4401) while a check waits: the check hears sessionEnded and
    // no opening is tried again on this token.
    void sessionEndedMidAnswer() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        QVERIFY(peer->setToken(QStringLiteral("token-1")));
        QVERIFY(peer->post(QStringLiteral("socket"), {{QStringLiteral("answer"), QStringLiteral("silent")}}));
        ManualClock clock;
        LogRecorder recorder(clock);
        CorrectionSocketClient client(CorrectionSocketClient::Dependencies{
            .baseURL = peer->baseUrl(),
            .credentials = std::make_shared<MemoryCredentials>(),
            .connector = QtWebSocketConnection::connector(clock),
            .clock = clock,
            .diagnosticLog = recorder.log.get()});
        auto check = start(client.corrections(checkRequest(), 8.0));
        QTRY_VERIFY_WITH_TIMEOUT(client.waitingCount() == 1, 10000);
        QVERIFY(peer->post(QStringLiteral("socket/send"), {{QStringLiteral("close"), 4401}}));
        QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
        QCOMPARE(outcome(check), QStringLiteral("http(401)"));
        QCOMPARE(recorder.named(QStringLiteral("socket.session_ended")).size(), 1);
        // Taken after the session has ended; the second check must leave this number as it is,
        // which shows that its 401 came without a new upgrade.
        const int upgrades = int(peer->journal().size());
        auto again = start(client.corrections(checkRequest(), 8.0));
        QTRY_VERIFY_WITH_TIMEOUT(again.done(), 10000);
        QCOMPARE(outcome(again), QStringLiteral("http(401)"));
        QCOMPARE(int(peer->journal().size()), upgrades);
    }
};

DZ_TEST_MAIN(SocketPeerReview)
#include "tst_peer_review.moc"
