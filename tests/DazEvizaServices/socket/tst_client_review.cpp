// The socket client's state machine on a scripted service and the manual clock, probed for
// answers that reach the wrong caller, waiters resumed twice or never, and work that outlives
// the client.
#include "SocketReviewFakes.h"

#include "../../support/LogRecorder.h"
#include "../../support/TestMain.h"

#include "Platform/Simulated/SimulatedSleepMonitor.h"

#include <QTest>

using namespace dz;
using namespace dz::test;
using namespace std::chrono;

namespace {

// start() for a QCoro::Task<void>.
struct Finished {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};
QCoro::Task<> finishing(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}
Finished startVoid(QCoro::Task<> task) {
    Finished finished;
    [[maybe_unused]] auto holder = finishing(std::move(task), finished.done);
    return finished;
}

// A streamed correction whose "original" is the given JSON text (which may hold escapes no
// QString would write).
QString correctionFrame(const QString &id, qint64 location, qint64 length, const QString &originalJSON) {
    Correction correction;
    correction.id = QStringLiteral("c1");
    correction.rangeUTF16 = CorrectionRange{location, length};
    correction.original = QStringLiteral("@ORIGINAL@");
    CorrectionSocketEvent event;
    event.type = CorrectionSocketEventType::correction;
    event.correction = correction;
    QString text = QString::fromUtf8(*event.encode());
    text.replace(QStringLiteral(R"("@ORIGINAL@")"), originalJSON);
    text.insert(1, QStringLiteral(R"("requestId":"%1",)").arg(id));
    return text;
}

struct Rig {
    explicit Rig(bool resumesInline = false) : service(clock, resumesInline) { client = make(); }
    // Whatever still waits hears the client go and finishes, so no coroutine outlives the test.
    ~Rig() {
        client.reset();
        settle();
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    std::unique_ptr<CorrectionSocketClient> make() {
        return std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://service.test/api/")),
            .credentials = credentials,
            .connector = service.connector(),
            .clock = clock,
            .diagnosticLog = recorder.log.get(),
            .sleepMonitor = &sleepMonitor});
    }

    // Opens the socket the way the coordinator does, and hands it back.
    std::shared_ptr<FakeSocket> open() {
        [[maybe_unused]] auto connecting = startVoid(client->connect());
        settle();
        return service.last();
    }

    ManualClock clock;
    FakeService service;
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    SimulatedSleepMonitor sleepMonitor;
    LogRecorder recorder{clock};
    std::unique_ptr<CorrectionSocketClient> client;
};

} // namespace

class SocketClientReview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A second request under an id that is already waiting fails at once and sends nothing;
    // the first keeps waiting and gets its own answer.
    void duplicateIdFailsAtOnceAndLeavesTheFirstWaiting_data() {
        QTest::addColumn<QString>("second");
        QTest::newRow("check after check") << QStringLiteral("check");
        QTest::newRow("write after check") << QStringLiteral("write");
        QTest::newRow("suggest after check") << QStringLiteral("suggest");
    }
    void duplicateIdFailsAtOnceAndLeavesTheFirstWaiting() {
        QFETCH(QString, second);
        Rig rig;
        const auto socket = rig.open();
        QVERIFY(socket);
        const CorrectionRequest request = checkRequest();
        auto first = start(rig.client->corrections(request, 8.0));
        settle();
        QCOMPARE(socket->sent.size(), 1);

        QString secondOutcome;
        if (second == QLatin1String("check")) {
            auto again = start(rig.client->corrections(request, 8.0));
            settle();
            QVERIFY(again.done());
            secondOutcome = outcome(again);
        } else if (second == QLatin1String("write")) {
            auto again = start(rig.client->write(writeRequest(request.requestId), 8.0));
            settle();
            QVERIFY(again.done());
            secondOutcome = outcome(again);
        } else {
            auto again = start(rig.client->suggestions(SuggestionRequest{}, request.requestId, 8.0));
            settle();
            QVERIFY(again.done());
            secondOutcome = outcome(again);
        }
        QCOMPARE(secondOutcome, QStringLiteral("invalidConfiguration"));
        QCOMPARE(socket->sent.size(), 1);
        QVERIFY(!first.done());

        socket->push(completedFrame(request));
        settle();
        QVERIFY(first.done());
        QCOMPARE(outcome(first), QStringLiteral("ok"));
        QCOMPARE(rig.client->waitingCount(), 0);
    }

    // Two requests under one id that both wait for the socket: the one that registers first
    // goes out, the other fails without a frame.
    void duplicateIdWhileOpeningSendsOneFrame() {
        Rig rig;
        rig.service.plans.push_back(FakeService::Plan::slow(seconds(2)));
        const CorrectionRequest request = checkRequest();
        auto first = start(rig.client->corrections(request, 8.0));
        auto second = start(rig.client->corrections(request, 8.0));
        settle();
        rig.clock.advance(seconds(2));
        settle();
        QCOMPARE(QSet<QString>({outcome(first), outcome(second)}),
                 QSet<QString>({QStringLiteral("pending"), QStringLiteral("invalidConfiguration")}));
        QCOMPARE(rig.service.last()->sent.size(), 1);
        rig.service.last()->push(completedFrame(request));
        settle();
        QCOMPARE(QSet<QString>({outcome(first), outcome(second)}),
                 QSet<QString>({QStringLiteral("ok"), QStringLiteral("invalidConfiguration")}));
    }

    // A request that ended leaves its timer running; when the id comes back (a retry that
    // reuses it) that timer must not fail the newcomer, nor send "cancel" for it.
    void endedRequestsTimerSparesTheIdsNextRequest_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("kind");
        QTest::newRow("check answered") << QStringLiteral("answered") << QStringLiteral("check");
        QTest::newRow("check failed by the service") << QStringLiteral("failed") << QStringLiteral("check");
        QTest::newRow("check cancelled") << QStringLiteral("cancelled") << QStringLiteral("check");
        QTest::newRow("write answered") << QStringLiteral("answered") << QStringLiteral("write");
        QTest::newRow("write cancelled") << QStringLiteral("cancelled") << QStringLiteral("write");
        // The caller cancels just after the answer was handled: the cancel is still on its way
        // when the id's next request registers.
        QTest::newRow("check answered, then cancelled") << QStringLiteral("answered, then cancelled")
                                                        << QStringLiteral("check");
        QTest::newRow("write answered, then cancelled") << QStringLiteral("answered, then cancelled")
                                                        << QStringLiteral("write");
    }
    void endedRequestsTimerSparesTheIdsNextRequest() {
        QFETCH(QString, ending);
        QFETCH(QString, kind);
        Rig rig;
        const auto socket = rig.open();
        const CorrectionRequest request = checkRequest();
        const WritingRequest rewrite = writeRequest(request.requestId);
        const bool isCheck = kind == QLatin1String("check");

        CancellationSource caller;
        Running<CorrectionClientResult<CorrectionResponse>> firstCheck;
        Running<CorrectionClientResult<WritingResponse>> firstWrite;
        if (isCheck) {
            firstCheck = start(rig.client->corrections(request, 5.0, {}, caller.token()));
        } else {
            firstWrite = start(rig.client->write(rewrite, 5.0, caller.token()));
        }
        settle();
        rig.clock.advance(seconds(1));
        const bool lateCancel = ending == QLatin1String("answered, then cancelled");
        if (lateCancel) {
            rig.client->handle(isCheck ? completedFrame(request) : writtenFrame(rewrite));
            caller.cancel();
        } else if (ending == QLatin1String("answered")) {
            socket->push(isCheck ? completedFrame(request) : writtenFrame(rewrite));
        } else if (ending == QLatin1String("failed")) {
            socket->push(QStringLiteral(R"({"type":"failed","requestId":"%1","error":{"code":"queue_full","message":"Busy."}})")
                             .arg(request.requestId.toString(QUuid::WithoutBraces)));
        } else {
            caller.cancel();
        }
        if (!lateCancel) {
            settle();
            QVERIFY(isCheck ? firstCheck.done() : firstWrite.done());
        }

        // The same id again, with a longer time-out, past the first one's deadline.
        Running<CorrectionClientResult<CorrectionResponse>> secondCheck;
        Running<CorrectionClientResult<WritingResponse>> secondWrite;
        if (isCheck) {
            secondCheck = start(rig.client->corrections(request, 8.0));
        } else {
            secondWrite = start(rig.client->write(rewrite, 8.0));
        }
        settle();
        if (lateCancel) {
            QCOMPARE(isCheck ? outcome(firstCheck) : outcome(firstWrite), QStringLiteral("ok"));
            QVERIFY(!socket->commandTypes().contains(QStringLiteral("cancel")));
        }
        const qsizetype framesBefore = socket->sent.size();
        rig.clock.advance(seconds(5));
        settle();
        QVERIFY(!(isCheck ? secondCheck.done() : secondWrite.done()));
        QCOMPARE(socket->sent.size(), framesBefore);
        QCOMPARE(socket->pings, 0);

        socket->push(isCheck ? completedFrame(request) : writtenFrame(rewrite));
        settle();
        QCOMPARE(isCheck ? outcome(secondCheck) : outcome(secondWrite), QStringLiteral("ok"));
    }

    // A connector may settle before it ever suspends (a socket that cannot even be attempted, a
    // transport that answers from a cache). The caller that started the opening still gets its
    // outcome at once, not a time-out when its deadline passes.
    void openingThatEndsAtOnceAnswersItsCaller_data() {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("status"); // of a refusal; 0: a transport failure
        QTest::addColumn<QString>("expected");
        QTest::newRow("opens") << true << 0 << QStringLiteral("pending");
        QTest::newRow("fails") << false << 0 << QStringLiteral("transport(-1003)");
        QTest::newRow("refused with 426") << false << 426 << QStringLiteral("http(426)");
    }
    void openingThatEndsAtOnceAnswersItsCaller() {
        QFETCH(bool, opens);
        QFETCH(int, status);
        QFETCH(QString, expected);
        Rig rig;
        if (!opens) {
            rig.service.plans.push_back(FakeService::Plan::failing(
                status ? CorrectionAPIError::http(status, QStringLiteral("No"), std::nullopt)
                       : CorrectionAPIError::transport(-1003)));
        }
        auto check = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        auto connecting = startVoid(rig.client->connect());
        settle();
        QVERIFY(*connecting.done);
        QCOMPARE(outcome(check), expected);
        QCOMPARE(rig.service.upgrades.size(), 1);
        if (opens) {
            QVERIFY(rig.client->isOpen());
            QCOMPARE(rig.service.last()->commandTypes(), QStringList{QStringLiteral("check")});
        }
    }

    // A drop while only an opening runs is a drop, not a failed opening: every waiter hears the
    // drop's error, no back-off starts, nothing says the opening failed, and the next request
    // opens at once. Whether the connector hears the cancel later (a queued end) or inside the
    // cancel itself (a sleep on the clock) must not matter.
    void dropDuringOpeningIsNotAFailedOpening_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("endsInline");
        QTest::addColumn<QString>("expected");
        for (const bool endsInline : {false, true}) {
            const char *how = endsInline ? "connector ends inside the cancel" : "connector ends later";
            QTest::addRow("closed, %s", how) << QStringLiteral("closed") << endsInline << QStringLiteral("cancelled");
            QTest::addRow("suspended, %s", how) << QStringLiteral("suspended") << endsInline
                                                << QStringLiteral("transport(-1005)");
            QTest::addRow("signed_out, %s", how) << QStringLiteral("signed_out") << endsInline
                                                 << QStringLiteral("cancelled");
        }
    }
    void dropDuringOpeningIsNotAFailedOpening() {
        QFETCH(QString, reason);
        QFETCH(bool, endsInline);
        QFETCH(QString, expected);
        Rig rig;
        // The sleep observer comes with the first socket: open and lose one first.
        rig.open();
        rig.client->disconnect();
        rig.recorder.clear();

        rig.service.plans.push_back(
            endsInline ? FakeService::Plan::slow(seconds(5)) : FakeService::Plan::hanging());
        auto waiting = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QVERIFY(rig.client->isOpening());

        if (reason == QLatin1String("closed")) {
            rig.client->disconnect();
        } else if (reason == QLatin1String("suspended")) {
            rig.sleepMonitor.postWillSleep();
        } else {
            rig.credentials->stored = std::optional<QString>();
            auto refused = start(rig.client->corrections(checkRequest(), 8.0));
            settle();
            QCOMPARE(outcome(refused), QStringLiteral("signInRequired"));
        }
        settle();
        QVERIFY(waiting.done());
        QCOMPARE(outcome(waiting), expected);
        QCOMPARE(rig.service.cancelledOpenings, 1);
        QVERIFY(!rig.client->isOpening());
        QVERIFY(!rig.client->reconnectNotBefore());
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.connect_failed")).size(), 0);
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.") + reason).size(), 1);

        // Nothing holds the next opening back.
        rig.credentials->stored = std::optional<QString>(QStringLiteral("token-1"));
        const qsizetype upgrades = rig.service.upgrades.size();
        auto next = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(rig.service.upgrades.size(), upgrades + 1);
        QVERIFY(rig.client->isOpen());
        QVERIFY(!next.done());
    }

    // A drop names one reason and hands its error to every waiter, even when closing the
    // connection ends its reading loop inside the close() call.
    void dropKeepsItsOwnReasonWhenTheCloseEndsTheReadInline_data() {
        QTest::addColumn<bool>("endsInline");
        QTest::newRow("read ends later") << false;
        QTest::newRow("read ends inside close()") << true;
    }
    void dropKeepsItsOwnReasonWhenTheCloseEndsTheReadInline() {
        QFETCH(bool, endsInline);
        Rig rig(endsInline);
        const auto socket = rig.open();
        QVERIFY(rig.client->isOpen());
        auto check = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        rig.client->disconnect();
        settle();
        QCOMPARE(outcome(check), QStringLiteral("cancelled"));
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.closed")).size(), 1);
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.dropped")).size(), 0);
        QCOMPARE(socket->closeCalls, 1);
    }

    // Sleep drops what is open as "suspended" (-1005), once; with nothing open or opening it
    // writes nothing; and the client that has gone hears nothing.
    void sleepDropsOnlyWhatIsOpen_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("records");
        QTest::newRow("socket open, check waiting") << QStringLiteral("open") << 1;
        QTest::newRow("nothing open") << QStringLiteral("closed") << 0;
        QTest::newRow("client gone") << QStringLiteral("gone") << 0;
    }
    void sleepDropsOnlyWhatIsOpen() {
        QFETCH(QString, state);
        QFETCH(int, records);
        Rig rig;
        const auto socket = rig.open();
        auto check = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        if (state != QLatin1String("open")) {
            rig.client->disconnect();
            settle();
        }
        if (state == QLatin1String("gone")) {
            rig.client.reset();
            settle();
        }
        rig.recorder.clear();
        rig.sleepMonitor.postWillSleep();
        settle();
        rig.sleepMonitor.postWillSleep();
        settle();
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.suspended")).size(), records);
        QCOMPARE(rig.recorder.events().size(), records);
        QVERIFY(socket->closed());
        QCOMPARE(outcome(check), state == QLatin1String("open") ? QStringLiteral("transport(-1005)")
                                                                : QStringLiteral("cancelled"));
        if (rig.client) {
            QVERIFY(!rig.client->isOpen());
        }
    }

    // Failed openings back off 1, 2, 4, 8, 16, then 30 s on the monotonic clock; the wall clock
    // set back by hours changes nothing, and a call inside the delay fails without an upgrade.
    void backOffRunsOnTheMonotonicClock() {
        Rig rig;
        const QList<int> expected{1, 2, 4, 8, 16, 30, 30};
        for (const int delay : expected) {
            rig.service.plans.push_back(FakeService::Plan::failing(CorrectionAPIError::transport(-1004)));
            auto attempt = start(rig.client->corrections(checkRequest(), 8.0));
            settle();
            QCOMPARE(outcome(attempt), QStringLiteral("transport(-1004)"));
            QVERIFY(rig.client->reconnectNotBefore());
            QCOMPARE(duration_cast<seconds>(*rig.client->reconnectNotBefore() - rig.clock.monotonic()).count(), delay);

            rig.clock.setWallTime(rig.clock.wallTime() - hours(5));
            const qsizetype upgrades = rig.service.upgrades.size();
            auto inside = start(rig.client->corrections(checkRequest(), 8.0));
            settle();
            QCOMPARE(outcome(inside), QStringLiteral("transport(-1004)"));
            QCOMPARE(rig.service.upgrades.size(), upgrades);
            rig.clock.advance(seconds(delay));
        }
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.connect_failed")).size(), expected.size());
    }

    // A refused upgrade keeps the client away for 300 s of monotonic time, whatever the wall
    // clock does, and a different token lifts it at once.
    void refusalWindow_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("426") << 426;
    }
    void refusalWindow() {
        QFETCH(int, status);
        Rig rig;
        rig.service.plans.push_back(
            FakeService::Plan::failing(CorrectionAPIError::http(status, QStringLiteral("No"), std::nullopt)));
        auto refused = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(outcome(refused), QStringLiteral("http(%1)").arg(status));
        QVERIFY(!rig.client->reconnectNotBefore());

        rig.clock.setWallTime(rig.clock.wallTime() + hours(2));
        rig.clock.advance(seconds(299));
        auto inside = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(outcome(inside), QStringLiteral("invalidConfiguration"));
        QCOMPARE(rig.service.upgrades.size(), 1);

        rig.clock.setWallTime(rig.clock.wallTime() - hours(24));
        rig.clock.advance(seconds(1));
        auto after = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(rig.service.upgrades.size(), 2);
        QVERIFY(!after.done());

        // Refused again; another account's token opens at once.
        rig.client->disconnect();
        settle();
        rig.service.plans.push_back(
            FakeService::Plan::failing(CorrectionAPIError::http(status, QStringLiteral("No"), std::nullopt)));
        auto again = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(outcome(again), QStringLiteral("http(%1)").arg(status));
        rig.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        auto other = start(rig.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(rig.service.upgrades.size(), 4);
        QVERIFY(rig.client->isOpen());
    }

    // The keep-alive: the first ping 20 s after the opening; a pong that never comes drops the
    // socket 10 s later and fails the waiting request with -1001; a late pong changes nothing.
    // Request time-outs in a row start one probe.
    void keepAliveMissedPongDropsOnce() {
        Rig rig;
        const auto socket = rig.open();
        rig.clock.advance(seconds(19));
        settle();
        QCOMPARE(socket->pings, 0);
        rig.clock.advance(seconds(1));
        settle();
        QCOMPARE(socket->pings, 1);

        auto check = start(rig.client->corrections(checkRequest(), 20.0));
        settle();
        rig.clock.advance(seconds(10));
        settle();
        QCOMPARE(outcome(check), QStringLiteral("transport(-1001)"));
        QVERIFY(socket->closed());
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.dropped")).size(), 1);

        socket->answerPing();
        rig.clock.advance(seconds(60));
        settle();
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.dropped")).size(), 1);
        QCOMPARE(socket->pings, 1);
    }

    void timeOutsInARowProbeOnce() {
        Rig rig;
        const auto socket = rig.open();
        auto one = start(rig.client->corrections(checkRequest(), 1.0));
        auto two = start(rig.client->corrections(checkRequest(), 2.0));
        auto three = start(rig.client->suggestions(SuggestionRequest{}, QUuid::createUuid(), 3.0));
        settle();
        rig.clock.advance(seconds(3));
        settle();
        QCOMPARE(outcome(one), QStringLiteral("transport(-1001)"));
        QCOMPARE(outcome(two), QStringLiteral("transport(-1001)"));
        QCOMPARE(outcome(three), QStringLiteral("transport(-1001)"));
        QCOMPARE(socket->pings, 1);
        QCOMPARE(socket->commandTypes(), (QStringList{QStringLiteral("check"), QStringLiteral("check"),
                                                      QStringLiteral("suggest"), QStringLiteral("cancel"),
                                                      QStringLiteral("cancel")}));
        socket->answerPing();
        settle();
        QVERIFY(rig.client->isOpen());
        QCOMPARE(rig.recorder.named(QStringLiteral("socket.ping")).size(), 1);
    }

    // The client goes while something of it still waits; then time passes, frames arrive, the
    // pong comes and the connection ends. The callers hear Cancelled, the socket is closed, and
    // nothing touches the dead client (ASan watches).
    void destroyedWhileWaiting_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("opening") << QStringLiteral("opening");
        QTest::newRow("check waiting") << QStringLiteral("check");
        QTest::newRow("write waiting") << QStringLiteral("write");
        QTest::newRow("pong outstanding") << QStringLiteral("ping");
        QTest::newRow("idle socket") << QStringLiteral("idle");
    }
    void destroyedWhileWaiting() {
        QFETCH(QString, state);
        Rig rig;
        std::shared_ptr<FakeSocket> socket;
        const CorrectionRequest request = checkRequest();
        Running<CorrectionClientResult<CorrectionResponse>> check;
        Running<CorrectionClientResult<WritingResponse>> rewrite;
        int streamed = 0;
        if (state == QLatin1String("opening")) {
            rig.service.plans.push_back(FakeService::Plan::slow(seconds(5)));
            check = start(rig.client->corrections(request, 8.0));
            settle();
        } else {
            socket = rig.open();
            if (state == QLatin1String("check")) {
                check = start(rig.client->corrections(request, 8.0, [&streamed](const Correction &) { ++streamed; }));
            } else if (state == QLatin1String("write")) {
                rewrite = start(rig.client->write(writeRequest(request.requestId), 8.0));
            } else if (state == QLatin1String("ping")) {
                rig.clock.advance(seconds(20));
            }
            settle();
        }

        rig.client.reset();
        settle();
        if (state == QLatin1String("check")) {
            QCOMPARE(outcome(check), QStringLiteral("cancelled"));
        } else if (state == QLatin1String("write")) {
            QCOMPARE(outcome(rewrite), QStringLiteral("cancelled"));
        } else if (state == QLatin1String("opening")) {
            QCOMPARE(outcome(check), QStringLiteral("cancelled"));
        }

        rig.clock.advance(seconds(60));
        settle();
        if (socket) {
            socket->push(completedFrame(request));
            socket->answerPing();
            socket->end(CorrectionAPIError::transport(-1005));
            settle();
            QVERIFY(socket->closed());
            QCOMPARE(socket->sent.size(), state == QLatin1String("idle") || state == QLatin1String("ping") ? 0 : 1);
        }
        // An opening that finishes after the client went is closed, not kept.
        for (const auto &opened : rig.service.sockets) {
            QVERIFY(opened->closed());
        }
        QCOMPARE(streamed, 0);
        QCOMPARE(rig.clock.pendingSleepers(), std::size_t(0));
    }

    // A token read that is still out when the client goes: the read comes back to a dead client.
    void destroyedDuringTheTokenRead() {
        struct SlowCredentials final : SessionCredentials {
            OneShot<bool> release;
            QCoro::Task<tl::expected<std::optional<QString>, SessionCredentialError>> token() override {
                [[maybe_unused]] const bool go = co_await release;
                co_return std::optional<QString>(QStringLiteral("token-1"));
            }
            QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
            QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
        };
        ManualClock clock;
        FakeService service(clock);
        auto credentials = std::make_shared<SlowCredentials>();
        auto client = std::make_unique<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://service.test/")),
            .credentials = credentials,
            .connector = service.connector(),
            .clock = clock});
        auto check = start(client->corrections(checkRequest(), 8.0));
        settle();
        client.reset();
        credentials->release.complete(true);
        settle();
        QVERIFY(check.done());
        QCOMPARE(outcome(check), QStringLiteral("cancelled"));
        QVERIFY(service.upgrades.isEmpty());
    }

    // Frames that are not events, or events of no use: one "socket.event_invalid" for what
    // cannot be decoded, nothing for the rest; the waiting check is neither resumed nor
    // disturbed, and its own answer still comes through afterwards.
    void hostileFramesLeaveTheWaiterAlone_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("invalidRecords");
        const QString id = QStringLiteral("%ID%");
        QTest::newRow("eight bytes of non-JSON") << QStringLiteral("notjson!") << 1;
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("NUL inside") << QStringLiteral("{\"type\":\"ready\"}") + QChar(0) << 1;
        QTest::newRow("unknown type") << QStringLiteral(R"({"type":"surprise","requestId":"%1"})").arg(id) << 1;
        QTest::newRow("requestId a number") << QStringLiteral(R"({"type":"completed","requestId":7})") << 1;
        QTest::newRow("requestId not a UUID") << QStringLiteral(R"({"type":"completed","requestId":"x"})") << 1;
        QTest::newRow("array") << QStringLiteral("[1,2,3]") << 1;
        QTest::newRow("deep nesting") << QString(QStringLiteral("[")).repeated(100000) << 1;
        QTest::newRow("lone surrogate in a correction")
            << correctionFrame(id, 0, 1, QStringLiteral(R"("\ud800")")) << 1;
        QTest::newRow("correction far outside the text")
            << correctionFrame(id, std::numeric_limits<qint64>::min() + 1, std::numeric_limits<qint64>::max(),
                               QStringLiteral(R"("T")"))
            << 0;
        QTest::newRow("retry far in the future, written for a check")
            << QStringLiteral(R"({"type":"written","requestId":"%1","error":{"code":"x","message":"y","retryAfterSeconds":9223372036854775807}})")
                   .arg(id)
            << 0;
        QTest::newRow("a number past 64 bits")
            << QStringLiteral(R"({"type":"suggested","requestId":"%1","timing":{"totalMs":1e300}})").arg(id) << -1;
        QTest::newRow("ready for the id") << QStringLiteral(R"({"type":"ready","requestId":"%1"})").arg(id) << 0;
        QTest::newRow("no requestId") << QStringLiteral(R"({"type":"completed"})") << 0;
    }
    void hostileFramesLeaveTheWaiterAlone() {
        QFETCH(QString, frame);
        QFETCH(int, invalidRecords);
        Rig rig;
        const auto socket = rig.open();
        const CorrectionRequest request = checkRequest();
        int streamed = 0;
        auto check = start(rig.client->corrections(request, 8.0, [&streamed](const Correction &) { ++streamed; }));
        settle();
        socket->push(frame.replace(QStringLiteral("%ID%"), request.requestId.toString(QUuid::WithoutBraces)));
        settle();
        QVERIFY(!check.done());
        QVERIFY(rig.client->isOpen());
        QCOMPARE(streamed, 0);
        if (invalidRecords >= 0) {
            QCOMPARE(rig.recorder.named(QStringLiteral("socket.event_invalid")).size(), invalidRecords);
        }
        socket->push(completedFrame(request));
        settle();
        QCOMPARE(outcome(check), QStringLiteral("ok"));
    }

    // The service's retry date is bounded to an hour after now, also for values that would
    // overflow the date arithmetic; a negative one gives none.
    void serverErrorBoundsTheRetryDate_data() {
        QTest::addColumn<qint64>("retryAfterSeconds");
        QTest::addColumn<qint64>("expectedSeconds"); // -1: no date
        QTest::newRow("30 s") << qint64(30) << qint64(30);
        QTest::newRow("exactly an hour") << qint64(3600) << qint64(3600);
        QTest::newRow("an hour and a second") << qint64(3601) << qint64(3600);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << qint64(3600);
        QTest::newRow("negative") << qint64(-5) << qint64(-1);
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << qint64(-1);
    }
    void serverErrorBoundsTheRetryDate() {
        QFETCH(qint64, retryAfterSeconds);
        QFETCH(qint64, expectedSeconds);
        const WallTime now = ManualClock::defaultStart();
        const auto error = CorrectionSocketClient::serverError(
            CorrectionSocketError{QStringLiteral("rate_limited"), QStringLiteral("Slow down."), retryAfterSeconds}, now);
        QCOMPARE(*error.statusCode(), qint64(429));
        if (expectedSeconds < 0) {
            QVERIFY(!error.retryAfter());
        } else {
            QVERIFY(error.retryAfter());
            QCOMPARE(duration_cast<seconds>(*error.retryAfter() - now).count(), expectedSeconds);
        }
    }

    // Ranges at the limits of 64 bits never match and never overflow (UBSan watches).
    void matchesAtTheLimits_data() {
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("expected");
        constexpr qint64 top = std::numeric_limits<qint64>::max();
        constexpr qint64 bottom = std::numeric_limits<qint64>::min();
        // The text is "Ths is a tset" (13 units).
        QTest::newRow("fits") << qint64(0) << qint64(0) << qint64(3) << QStringLiteral("Ths") << true;
        QTest::newRow("fits after the base") << qint64(100) << qint64(109) << qint64(4) << QStringLiteral("tset") << true;
        QTest::newRow("ends at the text's end") << qint64(0) << qint64(10) << qint64(3) << QStringLiteral("set") << true;
        QTest::newRow("one past the end") << qint64(0) << qint64(11) << qint64(3) << QStringLiteral("et") << false;
        QTest::newRow("other original") << qint64(0) << qint64(0) << qint64(3) << QStringLiteral("The") << false;
        QTest::newRow("below the base") << qint64(100) << qint64(99) << qint64(3) << QStringLiteral("Ths") << false;
        QTest::newRow("location bottom, base top") << top << bottom << qint64(1) << QStringLiteral("T") << false;
        QTest::newRow("location top, base bottom") << bottom << top << qint64(1) << QStringLiteral("T") << false;
        QTest::newRow("location top, base zero") << qint64(0) << top << qint64(1) << QStringLiteral("T") << false;
        QTest::newRow("length top") << qint64(0) << qint64(1) << top << QStringLiteral("hs") << false;
        QTest::newRow("length bottom") << qint64(0) << qint64(1) << bottom << QStringLiteral("hs") << false;
        QTest::newRow("zero length") << qint64(0) << qint64(0) << qint64(0) << QString() << false;
    }
    void matchesAtTheLimits() {
        QFETCH(qint64, base);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, original);
        QFETCH(bool, expected);
        CorrectionRequest request = checkRequest(QStringLiteral("Ths is a tset"));
        request.segmentBaseUTF16Offset = base;
        Correction correction;
        correction.rangeUTF16 = CorrectionRange{location, length};
        correction.original = original;
        QCOMPARE(CorrectionSocketClient::matches(correction, request), expected);
    }

    // "networkMs" is never negative, however large or small the service's total.
    void timingNeverGoesNegative_data() {
        QTest::addColumn<qint64>("totalMs");
        QTest::addColumn<QString>("networkMs");
        QTest::newRow("smaller than the latency") << qint64(200) << QStringLiteral("300");
        QTest::newRow("larger than the latency") << qint64(900) << QStringLiteral("0");
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QStringLiteral("0");
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min()
                                  << QString::number(std::numeric_limits<qint64>::max());
    }
    void timingNeverGoesNegative() {
        QFETCH(qint64, totalMs);
        QFETCH(QString, networkMs);
        CorrectionSocketTiming timing;
        timing.totalMs = totalMs;
        const auto fields = CorrectionSocketClient::timingMetadata(timing, milliseconds(500), QStringLiteral("wifi"));
        QCOMPARE(fields.value(QStringLiteral("networkMs")), networkMs);
        QCOMPARE(fields.value(QStringLiteral("latencyMs")), QStringLiteral("500"));
    }
};

DZ_TEST_MAIN(SocketClientReview)
#include "tst_client_review.moc"
