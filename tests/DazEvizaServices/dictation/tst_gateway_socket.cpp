// test-needs: peer
// The gateway socket against the peer's gateway: credentials minted by the peer's token
// service, the exact start message, audio frames in order and one audio-done, every kind of
// server frame, a refused upgrade, a close without finish, cancels, and the pace that the event
// callback sets.
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionCredentials.h"
#include "DazEvizaServices/Transcription/GatewayTranscriptionSocket.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/LogRecorder.h"
#include "support/Peer.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;
using namespace dz;
using namespace dz::test;
using Kind = GatewayTranscriptionEvent::Kind;

namespace {

// Each test builds a Fixture, which gives the same session token to the client's credentials and
// to the peer, learns the tenant port, and mints gateway credentials for the socket. A test that
// wants other server frames than the default answer calls script before open, because entries can
// fire as soon as the connection opens. The socket's callbacks append to events and failures, the
// recorder keeps the diagnostics, and the peer's journal shows what arrived on its side. Waiting
// spins the event loop, so the callbacks run while a test waits.
const QString sessionToken = u"gateway-session-token-5d1"_s;

// Member order matters: http is built from the manager and the clock, and the recorder from the
// clock, so those must be declared first. Destruction runs in reverse, which releases the socket
// before the things it was given.
struct Fixture {
    Peer peer;
    int port = 0;
    ManualClock clock;
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport http{*manager, clock};
    MemoryCredentials credentials;
    // Optional because it needs base(), and the port in that URL is known only once the
    // constructor body has asked the peer.
    std::optional<TranscriptionTransport> transport;
    LogRecorder recorder{clock};
    QList<GatewayTranscriptionEvent> events;
    QStringList failures;
    // While set, the event callback waits for it before it returns.
    std::optional<OneShot<bool>> gate;
    std::shared_ptr<GatewayTranscriptionSocket> socket;

    explicit Fixture(Peer p) : peer(std::move(p)) {
        credentials.stored = std::optional<QString>(sessionToken);
        peer.setToken(sessionToken);
        const auto opened = peer.post(u"tenant"_s, {{u"port"_s, true}});
        // A failed post leaves port 0, so the trouble shows up later, when mint gets no
        // credentials.
        port = opened ? opened->value(u"port"_s).toInt() : 0;
        transport.emplace(TranscriptionTransport{http, credentials, base()});
    }
    // The socket's callbacks hold a raw pointer to this fixture. Cancelling here, while the
    // members still exist, ends a connection that a test left open, as the pace test does.
    // Cancelling a socket that has already been cancelled is allowed.
    ~Fixture() {
        if (socket) {
            socket->cancel();
        }
    }

    [[nodiscard]] QUrl base() const { return QUrl(u"https://127.0.0.1:%1/"_s.arg(port)); }

    // QVERIFY returns from this helper only. If the post fails, the test is marked as failed but
    // its caller still goes on to the next line.
    void script(const QJsonArray &scripts) { QVERIFY(peer.post(u"gateway"_s, {{u"scripts"_s, scripts}})); }

    // Ends the whole run when there is nothing to return: QVERIFY expands to a plain return and
    // cannot be used in a function with a result. The wait is limited to 20 seconds.
    GatewayTranscriptionCredentials mint() {
        auto running = start(GatewayTranscriptionCredentials::mint(base(), GatewayTranscriptionCredentials::defaultModel,
                                                                   *transport));
        if (!QTest::qWaitFor([&] { return running.done(); }, 20000) || !running.value()) {
            qFatal("the peer minted no credentials");
        }
        return *running.value();
    }

    void makeSocket(const QUrl &url, const QString &token) {
        socket = GatewayTranscriptionSocket::make(
            {url, token,
             [this](GatewayTranscriptionEvent event) -> QCoro::Task<> {
                 // Recorded before the wait, so a test can see the event while its callback is
                 // still held back.
                 events.append(event);
                 if (gate) {
                     // The local copy keeps the gate alive in the coroutine while it is suspended,
                     // even after the test has reset the fixture's member. Copies share one
                     // completion, so completing the test's own copy releases this wait.
                     const OneShot<bool> waiting = *gate;
                     co_await OneShot<bool>(waiting);
                 }
             },
             [this](QString message) -> QCoro::Task<> {
                 failures.append(message);
                 co_return;
             },
             recorder.log, QUuid::createUuid(), QUuid::createUuid(), clock});
    }

    // A refused connection comes back as the error value for the test to inspect. Only a connect
    // that never finishes within 20 seconds is fatal.
    tl::expected<void, URLLoadingError> connect() {
        auto running = start(socket->connect());
        if (!QTest::qWaitFor([&] { return running.done(); }, 20000)) {
            qFatal("the socket did not open");
        }
        return running.value();
    }

    // The local credentials are the minted gateway ones and hide the fixture member of the same
    // name, which holds the session token.
    void open() {
        const GatewayTranscriptionCredentials credentials = mint();
        makeSocket(credentials.webSocketURL, credentials.token);
        QVERIFY(connect());
    }

    void run(QCoro::Task<> task) {
        // Wraps a task without a result in one that yields true, so it can be started and polled
        // like the others. The lambda captures nothing and takes the task by value: the closure is
        // gone after this statement, while the parameter lives on in the coroutine's frame.
        auto running = start([](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
        QVERIFY(QTest::qWaitFor([&] { return running.done(); }, 20000));
    }

    // The gateway's journal entry of the upgrade, once the connection is over.
    QJsonObject gatewayEntry() {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const PeerRequest &request : peer.journal()) {
                    if (request.path == u"/v4/ai/transcription-model"_s) {
                        // No break here, so with several upgrades in the journal the last one
                        // wins.
                        found = request.entry;
                    }
                }
                // The peer keeps closeCode null while the connection is open, and a refused
                // upgrade is recognised by its refused key. After the time limit the entry is
                // returned as it stands, possibly empty, and the caller's comparisons then fail.
                return !found.isEmpty() && (!found.value(u"closeCode"_s).isNull() || found.contains(u"refused"_s));
            },
            20000);
        return found;
    }

    // Gives one element for each socket.closed event, so comparing with a list of one checks both
    // who ended the connection and that the end was logged once.
    QStringList closedInitiators() {
        QStringList initiators;
        for (const DiagnosticEvent &event : recorder.named(u"socket.closed"_s)) {
            initiators.append(event.metadata.value(u"initiator"_s));
        }
        return initiators;
    }
};

// Builds one script entry: when it fires, either a moment such as "open" or a number, and one
// action under key, such as json, text, close or stall.
QJsonObject at(const QJsonValue &when, const char *key, const QJsonValue &value) {
    return {{u"when"_s, when}, {QString::fromLatin1(key), value}};
}

} // namespace

class GatewaySocketTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamsStartAudioAndOneAudioDone() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        f.open();
        QVERIFY(!f.recorder.named(u"socket.start_message_sent"_s).isEmpty());
        for (const int size : {320, 640, 6}) {
            f.run(f.socket->sendAudio(QByteArray(size, '\x01')));
        }
        f.run(f.socket->finishAudio());
        // The second finishAudio and the audio after it must have no effect: the peer sees a
        // single audio-done and no frame of 100 bytes.
        f.run(f.socket->finishAudio());
        f.run(f.socket->sendAudio(QByteArray(100, '\x02')));
        // Three chunks of 320 + 640 + 6 = 966 bytes; the late 100 bytes are counted in neither
        // total.
        QCOMPARE(f.socket->sentAudioChunkCount(), 3);
        QCOMPARE(f.socket->sentAudioByteCount(), 966);
        QVERIFY(QTest::qWaitFor([&] { return f.socket->hasEnded(); }, 20000));

        const QJsonObject entry = f.gatewayEntry();
        QCOMPARE(entry.value(u"protocol"_s).toString(), u"ai-gateway-transcription.v1"_s);
        QVERIFY(entry.value(u"startOk"_s).toBool());
        const QJsonArray frames = entry.value(u"frames"_s).toArray();
        // One start message, three audio frames and one audio-done, in the order in which they
        // were sent.
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames[0][u"data"_s].toString(),
                 uR"({"type":"transcription-stream.start","inputAudioFormat":{"type":"audio/pcm","rate":16000}})"_s);
        QCOMPARE(frames[1][u"length"_s].toInt(), 320);
        QCOMPARE(frames[2][u"length"_s].toInt(), 640);
        QCOMPARE(frames[3][u"length"_s].toInt(), 6);
        QCOMPARE(frames[4][u"data"_s].toString(), uR"({"type":"transcription-stream.audio-done"})"_s);
        QCOMPARE(entry.value(u"audioDone"_s).toInt(), 1);
        QCOMPARE(entry.value(u"closeCode"_s).toInt(), 1000);

        // The peer's default answer: the words as deltas, then the whole text.
        QCOMPARE(f.events.size(), 5);
        // Four words make four deltas and the finish is the fifth event. Each delta after the
        // first brings its own leading space, so joining them gives the full text.
        QCOMPARE(f.events[0], GatewayTranscriptionEvent::delta(u"Hello"_s));
        QCOMPARE(f.events[3], GatewayTranscriptionEvent::delta(u" peer."_s));
        QCOMPARE(f.events[4], GatewayTranscriptionEvent::finished(u"Hello from the peer."_s));
        QCOMPARE(f.closedInitiators(), QStringList{u"server_finished"_s});
        QVERIFY(f.failures.isEmpty());
        // The token travels in the subprotocol alone and is never logged.
        for (const DiagnosticEvent &event : f.recorder.events()) {
            for (const QString &value : event.metadata) {
                QVERIFY(!value.contains(u"gw-"_s));
            }
        }
    }

    // Seven scripted frames give six events: two at open, three once the audio is in, then the
    // error. The error ends the socket, so the finish scripted after it is never reported. The
    // malformed and invalid frames before it are passed on as events and do not end the stream.
    void everyKindOfServerFrame() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        f.script(QJsonArray{QJsonArray{
            at(u"open"_s, "json", QJsonObject{{u"type"_s, u"stream-start"_s}}),
            at(u"open"_s, "json", QJsonObject{{u"type"_s, u"transcript-partial"_s}, {u"text"_s, u"hel"_s}}),
            at(4, "binaryJson", QJsonObject{{u"type"_s, u"transcript-final"_s}, {u"text"_s, u"Hello."_s}}),
            at(4, "text", u"{not json"_s),
            at(4, "json", QJsonObject{{u"type"_s, u"transcript-delta"_s}, {u"delta"_s, 5}}),
            at(u"audio-done"_s, "json",
               QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, QJsonObject{{u"message"_s, u"Quota used."_s}}}}),
            at(u"audio-done"_s, "json", QJsonObject{{u"type"_s, u"finish"_s}}),
        }});
        f.open();
        f.run(f.socket->sendAudio(QByteArray(4, '\0')));
        // All five events due before audio-done must be in before the audio is finished; this
        // keeps the error clearly last.
        QVERIFY(QTest::qWaitFor([&] { return f.events.size() >= 5; }, 20000));
        f.run(f.socket->finishAudio());
        QVERIFY(QTest::qWaitFor([&] { return f.socket->hasEnded(); }, 20000));
        QCOMPARE(f.events.size(), 6);
        QCOMPARE(f.events[0].kind, Kind::started);
        QCOMPARE(f.events[1], GatewayTranscriptionEvent::partial(u"hel"_s));
        // This frame was sent as binary, and it is parsed just like a text frame.
        QCOMPARE(f.events[2], GatewayTranscriptionEvent::finalText(u"Hello."_s));
        QCOMPARE(f.events[3], GatewayTranscriptionEvent::unrecognized(u"malformed_json"_s, u"{not json"_s));
        // Only the label is compared, because the raw text depends on how the peer writes its
        // JSON.
        QCOMPARE(f.events[4].type, u"transcript-delta.invalid_payload"_s);
        QCOMPARE(f.events[5], GatewayTranscriptionEvent::error(u"Quota used."_s));
        QCOMPARE(f.closedInitiators(), QStringList{u"server_error"_s});
        // An error frame from the server reaches the event callback alone; the failure callback is
        // for a broken connection.
        QVERIFY(f.failures.isEmpty());
    }

    void theCallbackSetsThePace() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        f.script(QJsonArray{QJsonArray{
            at(u"open"_s, "json", QJsonObject{{u"type"_s, u"transcript-delta"_s}, {u"delta"_s, u"a"_s}}),
            at(u"open"_s, "json", QJsonObject{{u"type"_s, u"transcript-delta"_s}, {u"delta"_s, u"b"_s}}),
        }});
        OneShot<bool> gate;
        // Set before open, because the first scripted frame can arrive as soon as the connection
        // is up.
        f.gate = gate;
        f.open();
        QVERIFY(QTest::qWaitFor([&] { return !f.events.isEmpty(); }, 20000));
        // The second frame is there; the first callback has not returned.
        QTest::qWait(200);
        QCOMPARE(f.events.size(), 1);
        // Reset before completing, so the second callback finds no gate and returns at once. The
        // first one still waits on its own copy, which the next line completes.
        f.gate.reset();
        gate.complete(true);
        QVERIFY(QTest::qWaitFor([&] { return f.events.size() == 2; }, 20000));
    }

    void aRefusedUpgradeFailsTheConnect() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        const GatewayTranscriptionCredentials credentials = f.mint();
        // The URL is the minted one and only the token is wrong, so the refusal can come from
        // nothing but the token.
        f.makeSocket(credentials.webSocketURL, u"never-minted"_s);
        const auto opened = f.connect();
        QVERIFY(!opened);
        // The error carries a negative loading code, not the HTTP status; the 401 is read from the
        // peer's journal below.
        QVERIFY(opened.error().code < 0);
        // The failure is returned by connect alone. Reporting it through the callback as well
        // would tell the caller twice.
        QVERIFY(f.failures.isEmpty());
        QVERIFY(f.recorder.named(u"socket.start_message_sent"_s).isEmpty());
        QCOMPARE(f.gatewayEntry().value(u"refused"_s).toInt(), 401);
    }

    void aCloseWithoutFinishFailsOnce() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        // 1011 is the WebSocket code for an internal server error. It arrives without a finish or
        // an error frame, so the socket must treat it as an interruption.
        f.script(QJsonArray{QJsonArray{at(u"open"_s, "close", 1011)}});
        f.open();
        QVERIFY(QTest::qWaitFor([&] { return !f.failures.isEmpty(); }, 20000));
        // Once the connection has failed, sending and finishing are quiet no-ops: no second
        // failure, and a chunk count that stays 0.
        f.run(f.socket->sendAudio(QByteArray(10, '\0')));
        f.run(f.socket->finishAudio());
        // Leaves time for a wrongly repeated report to arrive before the lists are compared.
        QTest::qWait(100);
        QCOMPARE(f.failures, QStringList{u"Transcription connection was interrupted."_s});
        QCOMPARE(f.closedInitiators(), QStringList{u"connection_failure"_s});
        QCOMPARE(f.recorder.named(u"socket.receive_failed"_s).size(), 1);
        QCOMPARE(f.socket->sentAudioChunkCount(), 0);
    }

    void cancelWhileReceivingLogsOnceAndReportsNothing() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        Fixture f(*peer);
        f.script(QJsonArray{QJsonArray{at(u"open"_s, "stall", true)}});
        f.open();
        f.socket->cancel();
        // The second cancel must change nothing, which the single client_cancel entry below
        // confirms.
        f.socket->cancel();
        // The receive loop ends only after cancel has returned, so its log entry has to be waited
        // for. It is logged at debug level because a cancel is an expected end.
        QVERIFY(QTest::qWaitFor([&] { return !f.recorder.named(u"socket.receive_ended"_s).isEmpty(); }, 20000));
        QCOMPARE(f.recorder.named(u"socket.receive_ended"_s).first().level, DiagnosticLogLevel::debug);
        QCOMPARE(f.closedInitiators(), QStringList{u"client_cancel"_s});
        QVERIFY(f.failures.isEmpty());
        // A cancel still closes the WebSocket properly: the peer sees 1000, a normal closure, and
        // not a dropped connection.
        QCOMPARE(f.gatewayEntry().value(u"closeCode"_s).toInt(), 1000);
    }
};

DZ_TEST_MAIN(GatewaySocketTest)
#include "tst_gateway_socket.moc"
