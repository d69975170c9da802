// The socket client's connection, keep-alive and requests on a scripted connection and the
// manual clock: one shared opening with per-caller deadlines, the back-off and the refusal
// window, the ended session, the drop reasons, the 20 s keep-alive with its 10 s pong deadline,
// and each way a request ends (answer, time-out, cancellation, failed send, duplicate id).
#include "SocketTestSupport.h"
#include "DazEvizaServices/Socket/SuspensionObserver.h"
#include "Platform/Simulated/SimulatedSleepMonitor.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using CheckResult = CorrectionClientResult<CorrectionResponse>;

// Gives 0 for a success, a cancellation and every API error that is not a transport one, so
// comparing with a negative code proves both the kind of failure and its code in one step.
qint64 transportCode(const CheckResult &result) {
    const auto *error = result ? nullptr : apiErrorOf(result.error());
    return error && error->kind() == CorrectionAPIError::Kind::transport ? error->urlErrorCode() : 0;
}
// Cancelled is its own alternative of the client error, not an API error, so the three other
// helpers fall back to their defaults for it and a cancelled call has to be asked for here.
bool isCancelled(const CheckResult &result) {
    return !result && std::holds_alternative<Cancelled>(result.error());
}
// Empty for a success, for an error outside the API kind, and for an API error that carries no
// status. Tests compare with a filled optional, so none of those can pass for an expected 401 or
// 426.
std::optional<qint64> statusOf(const CheckResult &result) {
    const auto *error = result ? nullptr : apiErrorOf(result.error());
    return error ? error->statusCode() : std::nullopt;
}
// A success or a cancelled call also comes back as invalidResponse, the fallback. A test that
// expects that very kind needs a second check beside it, such as a record in the log; any other
// kind stands on its own.
CorrectionAPIError::Kind kindOf(const CheckResult &result) {
    const auto *error = result ? nullptr : apiErrorOf(result.error());
    return error ? error->kind() : CorrectionAPIError::Kind::invalidResponse;
}

} // namespace

// Each client test follows one rhythm: start a call without awaiting it, settle() so the
// coroutines run until they wait, act on the fake connector, socket or token store, then settle()
// and look. Time stands still unless the test advances the manual clock, so deadlines can be
// checked to the millisecond. Every slot builds its own fixture, so no back-off, token or record
// leaks into the next.
class SocketClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // MARK: opening

    void twoCallersShareOneOpening() {
        SocketFixture f;
        const auto first = checkRequest();
        const auto second = checkRequest();
        auto a = start(f.client->corrections(first, 8.0));
        auto b = start(f.client->corrections(second, 8.0));
        settle();
        // Both calls have run up to their wait by now, and the second joined the opening of the
        // first instead of asking the connector again.
        QCOMPARE(f.connector.openings.size(), 1);
        const auto socket = f.connector.succeed();
        settle();
        // The checks go out only once the socket exists, one for each caller that waited.
        QCOMPARE(socket->count(CorrectionSocketCommandType::check), 2);
        // The first frame completes the read the client is waiting in; the second lands in the
        // inbox and is handed over at the next receive(). The answers are matched to their callers
        // by request id.
        socket->push(eventText(completedFor(first)));
        socket->push(eventText(completedFor(second)));
        settle();
        QVERIFY(a.done() && a.value());
        QVERIFY(b.done() && b.value());
        const auto connected = f.recorder.named(QStringLiteral("socket.connected"));
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected.first().metadata.value(QStringLiteral("connectionCount")), QStringLiteral("1"));
        QCOMPARE(connected.first().metadata.value(QStringLiteral("network")), QStringLiteral("unknown"));
    }

    void theUpgradeCarriesBearerAndSocketURL() {
        SocketFixture f;
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        const QNetworkRequest request = f.connector.openings.first()->request;
        // The scheme changes from https to wss and the socket path is appended below the base
        // path, so the "/api/" of the fixture's base has to survive.
        QCOMPARE(request.url().toString(), QStringLiteral("wss://service.test/api/v2/corrections/socket"));
        QCOMPARE(request.rawHeader("Authorization"), QByteArray("Bearer token-1"));
        // The fixture's correlate hook sets this header, so a filled value shows that the client
        // calls the hook before it hands the request to the connector.
        QVERIFY(!request.rawHeader("X-Request-ID").isEmpty());
    }

    void aBaseThatIsNotHttpsNeverOpens() {
        // The null is the sleep monitor; only the base differs from the usual fixture. With plain
        // http the call must fail before the connector is asked, so that the bearer token does not
        // go into such a request.
        SocketFixture f(nullptr, QUrl(QStringLiteral("http://service.test/")));
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QVERIFY(a.done());
        QCOMPARE(kindOf(a.value()), CorrectionAPIError::Kind::invalidConfiguration);
        QCOMPARE(f.connector.openings.size(), 0);
    }

    void aDeadlinePassingWhileOpeningLeavesTheOpeningRunning() {
        SocketFixture f;
        auto a = start(f.client->corrections(checkRequest(), 2.0));
        settle();
        // One millisecond short of the 2.0 s deadline, then exactly on it: the caller may end
        // neither earlier nor later.
        f.advance(milliseconds(1999));
        QVERIFY(!a.done());
        f.advance(milliseconds(1));
        QVERIFY(a.done());
        QCOMPARE(transportCode(a.value()), -1001);
        // The deadline belongs to the caller, not to the shared opening. Cancelling the opening
        // here would fail others that wait for it and throw away a connection that may be about to
        // succeed.
        QVERIFY(f.client->isOpening());
        const auto socket = f.connector.succeed();
        settle();
        QVERIFY(f.client->isOpen());
        // The next caller takes the open socket: no second opening.
        auto b = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(f.connector.openings.size(), 1);
        // One check, from the second caller. The one that timed out during the opening must not
        // have its request sent afterwards.
        QCOMPARE(socket->count(CorrectionSocketCommandType::check), 1);
    }

    void aDeadlineAlreadyPastStillWaitsForTheOpening() {
        SocketFixture f;
        // With no time left the call still starts the opening, which later callers can use, and
        // then ends with the same -1001 as any other missed deadline.
        auto a = start(f.client->corrections(checkRequest(), 0.0));
        settle();
        // The deadline is the present moment, so the clock does not have to move; the empty step
        // only gives it the chance to run what is already due.
        f.advance(Duration::zero());
        QVERIFY(a.done());
        QCOMPARE(transportCode(a.value()), -1001);
        QCOMPARE(f.connector.openings.size(), 1);
    }

    void theBackOffDoublesUpToThirtySeconds() {
        SocketFixture f;
        // Each failure in a row doubles the delay: 1, 2, 4, 8, 16. The next would be 32 and is
        // held at 30, and the second 30 shows that it stays there.
        const QList<int> expected{1, 2, 4, 8, 16, 30, 30};
        for (int delay : expected) {
            auto a = start(f.client->corrections(checkRequest(), 8.0));
            settle();
            f.connector.fail(CorrectionClientError(CorrectionAPIError::transport(-1004)));
            settle();
            QVERIFY(a.done());
            QCOMPARE(transportCode(a.value()), -1004);
            // The clock has not moved since the failure, so the difference is the whole delay and
            // can be compared exactly.
            QCOMPARE(*f.client->reconnectNotBefore() - f.clock.monotonic(), duration_cast<Duration>(seconds(delay)));
            // Inside the delay: -1004 at once, no opening, no record.
            f.recorder.clear();
            auto inside = start(f.client->corrections(checkRequest(), 8.0));
            settle();
            QVERIFY(inside.done());
            QCOMPARE(transportCode(inside.value()), -1004);
            QCOMPARE(f.recorder.events().size(), 0);
            // Moves exactly to the end of the delay. The next round has to open at that very
            // moment, so the limit itself already counts as allowed.
            f.advance(seconds(delay));
        }
        // Seven rounds, seven openings: the calls made inside a delay neither reached the
        // connector nor lengthened the back-off.
        QCOMPARE(f.connector.openings.size(), expected.size());
    }

    void aConnectFailureIsRecorded() {
        SocketFixture f;
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        // The time between the start of the opening and its failure is what connectMs reports,
        // here 250.
        f.advance(milliseconds(250));
        f.connector.fail(CorrectionClientError(CorrectionAPIError::http(500, QStringLiteral("x"), std::nullopt)));
        settle();
        const auto failed = f.recorder.named(QStringLiteral("socket.connect_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(QStringLiteral("statusCode")), QStringLiteral("500"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("connectMs")), QStringLiteral("250"));
        // A 500 is an ordinary failure and gets the first back-off step of 1 s, unlike the 401 and
        // 426 below, which stop openings for five minutes.
        QCOMPARE(*f.client->reconnectNotBefore() - f.clock.monotonic(), duration_cast<Duration>(seconds(1)));
    }

    void aRefusedUpgradeStopsOpeningForFiveMinutes_data() {
        QTest::addColumn<int>("status");
        // Both statuses take the same path through the client, so one test body covers them.
        QTest::addRow("401") << 401;
        QTest::addRow("426") << 426;
    }
    void aRefusedUpgradeStopsOpeningForFiveMinutes() {
        QFETCH(int, status);
        SocketFixture f;
        // One transport failure first: the refusal leaves the count of failures alone.
        auto before = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        f.connector.fail(CorrectionClientError(CorrectionAPIError::transport(-1004)));
        settle();
        // Waits out the 1 s back-off of the first failure; without this the next two calls would
        // be turned away with -1004 and there would be no opening to refuse.
        f.advance(seconds(1));

        auto a = start(f.client->corrections(checkRequest(), 8.0));
        auto b = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        f.connector.fail(CorrectionClientError(CorrectionAPIError::http(status, QStringLiteral("Refused"), std::nullopt)));
        settle();
        // Both callers shared the refused opening, so both get the status of the service itself.
        // Only calls made later, inside the window, get invalidConfiguration.
        QCOMPARE(statusOf(a.value()), std::optional<qint64>(status));
        QCOMPARE(statusOf(b.value()), std::optional<qint64>(status));

        // One second before the window of 300 s ends. The count of openings stays at 2: the
        // transport failure and the refusal.
        f.advance(seconds(299));
        auto refused = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(kindOf(refused.value()), CorrectionAPIError::Kind::invalidConfiguration);
        QCOMPARE(f.connector.openings.size(), 2);

        // A wall clock set back by a day changes nothing: the window runs on monotonic time.
        f.clock.setWallTime(f.clock.wallTime() - hours(24));
        // 299 s and 1 s make the full 300 s, and the third opening is allowed at exactly that
        // point.
        f.advance(seconds(1));
        auto after = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(f.connector.openings.size(), 3);
        f.connector.fail(CorrectionClientError(CorrectionAPIError::transport(-1004)));
        settle();
        // The second failure in a row: 2 s, so the refusal did not reset the count.
        QCOMPARE(*f.client->reconnectNotBefore() - f.clock.monotonic(), duration_cast<Duration>(seconds(2)));
    }

    void aDifferentTokenLiftsTheRefusal() {
        SocketFixture f;
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        f.connector.fail(CorrectionClientError(CorrectionAPIError::http(426, QStringLiteral("Update"), std::nullopt)));
        settle();
        // The clock does not move in this test, so only the new token can explain the second
        // opening: a refusal holds for the token it was given to.
        f.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        auto b = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(f.connector.openings.size(), 2);
        QCOMPARE(f.connector.openings.last()->request.rawHeader("Authorization"), QByteArray("Bearer token-2"));
    }

    void theServiceEndingTheSessionStopsOpeningUntilTheTokenChanges() {
        SocketFixture f;
        const auto socket = f.open();
        auto waiting = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        // The fake completes the client's pending read with this error, which is how the client
        // learns that the service ended the session. A transport error at the same place would be
        // a plain drop.
        socket->end(CorrectionSocketClient::sessionEnded());
        settle();
        QCOMPARE(statusOf(waiting.value()), std::optional<qint64>(401));
        const auto ended = f.recorder.named(QStringLiteral("socket.session_ended"));
        QCOMPARE(ended.size(), 1);
        // The count is taken before the waiting requests are failed, or the record would say 0.
        QCOMPARE(ended.first().metadata.value(QStringLiteral("pendingCount")), QStringLiteral("1"));

        // The token is still the one whose session ended, so the call fails with 401 at once and
        // the connector is not asked; the count of openings stays at 1.
        auto later = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(statusOf(later.value()), std::optional<qint64>(401));
        QCOMPARE(f.connector.openings.size(), 1);

        f.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        auto fresh = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(f.connector.openings.size(), 2);
    }

    void aRemovedTokenClosesAsSignedOut() {
        SocketFixture f;
        const auto socket = f.open();
        auto waiting = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        // A successful read that finds no token. This is not the same as a read that fails, which
        // the keep-alive test below covers and which must not close the socket.
        f.credentials->stored = std::optional<QString>();
        // The client notices the missing token when the next call reads the store. That call is
        // told to sign in, while the request already waiting on the old socket ends as cancelled.
        auto next = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QVERIFY(isCancelled(waiting.value()));
        QVERIFY(std::holds_alternative<SubscriptionAPIError>(next.value().error()));
        QCOMPARE(std::get<SubscriptionAPIError>(next.value().error()), SubscriptionAPIError::signInRequired());
        QCOMPARE(f.recorder.named(QStringLiteral("socket.signed_out")).size(), 1);
        QVERIFY(socket->closed);
    }

    void aDifferentTokenClosesAsAccountChangedAndReopens() {
        SocketFixture f;
        const auto socket = f.open();
        // The first call after start counted as a change, with nothing to drop.
        QCOMPARE(f.recorder.named(QStringLiteral("socket.account_changed")).size(), 0);
        // The open socket was authorised with token-1. Sending the next request over it would run
        // that request under the old account, so the client has to close it and open another.
        f.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        auto next = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(f.recorder.named(QStringLiteral("socket.account_changed")).size(), 1);
        QVERIFY(socket->closed);
        QCOMPARE(f.connector.openings.size(), 2);
        QCOMPARE(f.connector.openings.last()->request.rawHeader("Authorization"), QByteArray("Bearer token-2"));
    }

    void anOpeningSupersededByADropIsClosedQuietly() {
        SocketFixture f;
        // Normally the cancelled token settles the opening itself. Here the connector gets an
        // empty token instead, so the opening stays unsettled after the drop and can still deliver
        // a socket, as a real one may when success and cancellation cross.
        f.connector.ignoresCancellation = true;
        auto waiting = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        f.client->disconnect();
        settle();
        QVERIFY(isCancelled(waiting.value()));
        // An opening in progress is enough for disconnect() to write its record, even though no
        // socket was open yet.
        QCOMPARE(f.recorder.named(QStringLiteral("socket.closed")).size(), 1);
        f.recorder.clear();
        // The dropped opening still hands over a socket: it is closed, and nothing else happens.
        const auto late = f.connector.succeed(0);
        settle();
        QVERIFY(late->closed);
        QVERIFY(!f.client->isOpen());
        // The late socket must not count as a connection, and the empty log below shows that no
        // socket.connected is written for it either.
        QCOMPARE(f.client->connectionCount(), 0);
        QCOMPARE(f.recorder.events().size(), 0);
    }

    void disconnectWithNothingOpenDoesNothing() {
        SocketFixture f;
        // With neither a socket nor an opening there is nothing to drop, so no socket.closed may
        // appear.
        f.client->disconnect();
        settle();
        QCOMPARE(f.recorder.events().size(), 0);
    }

    void connectGivesUpQuietlyAtItsDeadline() {
        SocketFixture f;
        // connect() returns no result, so wrap() turns its end into a value that start() can hold.
        // That it ended is all a test can see: the opening is left unsettled and only the 10 s can
        // finish the call.
        auto connecting = start(SocketFixture::wrap(f.client->connect()));
        settle();
        f.advance(seconds(10));
        QVERIFY(connecting.done());
    }

    // MARK: sleep

    void sleepDropsAnOpenSocketAsSuspended() {
        // Declared before the fixture so that it is destroyed after it: the client holds a pointer
        // to the monitor until the fixture's destructor resets the client.
        SimulatedSleepMonitor monitor;
        SocketFixture f(&monitor);
        const auto socket = f.open();
        auto waiting = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        monitor.postWillSleep();
        settle();
        // The waiting request fails with a transport error and not as cancelled, since its caller
        // did not give it up.
        QCOMPARE(transportCode(waiting.value()), -1005);
        QCOMPARE(f.recorder.named(QStringLiteral("socket.suspended")).size(), 1);
        QVERIFY(socket->closed);
        // Nothing open now: a second announcement writes nothing.
        f.recorder.clear();
        monitor.postWillSleep();
        settle();
        QCOMPARE(f.recorder.events().size(), 0);
    }

    void theSleepObserverCallsItsHandlerUntilItGoes() {
        SimulatedSleepMonitor monitor;
        int calls = 0;
        // There is no settle() between the announcements and the checks, so the handler has to run
        // inside postWillSleep() itself and not from the event loop.
        auto observer = std::make_unique<SuspensionObserver>(monitor, [&] { ++calls; });
        monitor.postWillSleep();
        monitor.postWillSleep();
        QCOMPARE(calls, 2);
        // Destroying the observer has to end the subscription, because the handler refers to
        // things that may be gone by then.
        observer.reset();
        monitor.postWillSleep();
        QCOMPARE(calls, 2);
    }

    // MARK: keep-alive

    void theFirstPingGoesOutTwentySecondsAfterOpening() {
        SocketFixture f;
        const auto socket = f.open();
        // open() does not move the clock, so the opening happened at zero and the ping is due at
        // exactly 20 000 ms.
        f.advance(milliseconds(19999));
        QCOMPARE(socket->pings, 0);
        f.advance(milliseconds(1));
        QCOMPARE(socket->pings, 1);
        // The answer comes 3 s after the ping, within its 10 s deadline, and that gap is the 3000
        // in the record.
        f.advance(seconds(3));
        QVERIFY(socket->pong());
        settle();
        const auto pinged = f.recorder.named(QStringLiteral("socket.ping"));
        QCOMPARE(pinged.size(), 1);
        QCOMPARE(pinged.first().metadata.value(QStringLiteral("roundTripMs")), QStringLiteral("3000"));
        // The clock goes from 23 s to 43 s. The second ping is out by then whether the 20 s run
        // from the first ping or from its answer.
        f.advance(seconds(20));
        QCOMPARE(socket->pings, 2);
    }

    void aMissedPongDropsTheSocket() {
        SocketFixture f;
        const auto socket = f.open();
        // The socket is dropped 20 + 10 = 30 s after opening. A deadline of 60 s keeps the
        // request's own time-out away, so the -1001 below can only come from the missed pong.
        auto waiting = start(f.client->corrections(checkRequest(), 60.0));
        settle();
        f.advance(seconds(20));
        QCOMPARE(socket->pings, 1);
        f.advance(milliseconds(9999));
        QVERIFY(!waiting.done());
        f.advance(milliseconds(1));
        QCOMPARE(transportCode(waiting.value()), -1001);
        QCOMPARE(f.recorder.named(QStringLiteral("socket.dropped")).size(), 1);
        QVERIFY(socket->closed);
    }

    void twoTimeOutsStartOneProbe() {
        SocketFixture f;
        const auto socket = f.open();
        auto a = start(f.client->corrections(checkRequest(), 2.0));
        auto b = start(f.client->corrections(checkRequest(), 2.0));
        settle();
        // Both deadlines pass in the same step. Each request sends its own cancel, but a probe
        // already on its way serves both, so there is one ping. At 2 s the regular ping is still
        // 18 s off.
        f.advance(seconds(2));
        QCOMPARE(transportCode(a.value()), -1001);
        QCOMPARE(transportCode(b.value()), -1001);
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 2);
        QCOMPARE(socket->pings, 1);
    }

    void theKeepAliveChecksTheToken_data() {
        QTest::addColumn<int>("change"); // 0 removed, 1 different, 2 unreadable
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("pings");
        QTest::addRow("removed") << 0 << QStringLiteral("socket.signed_out") << 0;
        QTest::addRow("different") << 1 << QStringLiteral("socket.account_changed") << 0;
        // An empty record name means that the socket stays open. A store that cannot be read says
        // nothing about the account, so the client goes on with the ping as usual.
        QTest::addRow("unreadable: probe, no drop") << 2 << QString() << 1;
    }
    void theKeepAliveChecksTheToken() {
        QFETCH(int, change);
        QFETCH(QString, record);
        QFETCH(int, pings);
        SocketFixture f;
        const auto socket = f.open();
        if (change == 0) {
            f.credentials->stored = std::optional<QString>();
        } else if (change == 1) {
            f.credentials->stored = std::optional<QString>(QStringLiteral("token-2"));
        } else {
            // The read itself fails here, while the first case reads successfully and finds
            // nothing. Treating the two alike would sign the user out whenever the store is
            // briefly unavailable.
            f.credentials->stored = tl::unexpected(SessionCredentialError::keychain(-25300));
        }
        f.advance(seconds(20));
        // The token is checked before the ping: in the two cases that close the socket, no ping
        // goes out at all.
        QCOMPARE(socket->pings, pings);
        QCOMPARE(socket->closed, !record.isEmpty());
        if (!record.isEmpty()) {
            QCOMPARE(f.recorder.named(record).size(), 1);
        }
    }

    void aTickForAReplacedSocketLeavesItsSuccessorAlone() {
        SocketFixture f;
        // A token store whose reads the test releases by hand.
        struct SlowCredentials final : SessionCredentials {
            // Holds one entry for each read still waiting. The stored copy and the one the
            // coroutine awaits share their result, so completing the entry resumes that read.
            QList<OneShot<SessionCredentialResult<std::optional<QString>>>> reads;
            bool slow = false;
            QString value = QStringLiteral("token-1");
            QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
                if (!slow) {
                    co_return std::optional<QString>(value);
                }
                OneShot<SessionCredentialResult<std::optional<QString>>> read;
                reads.append(read);
                co_return co_await read;
            }
            QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
            QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
        };
        auto credentials = std::make_shared<SlowCredentials>();
        // A second client is built because the fixture's own is tied to the in-memory store. It
        // shares the fixture's connector, clock and log; the fixture's client stays unopened, so
        // every opening and tick seen here belongs to this one.
        CorrectionSocketClient client(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://service.test/")),
            .credentials = credentials,
            .connector = f.connector.connector(),
            .clock = f.clock,
            .diagnosticLog = f.recorder.log.get(),
        });
        auto connecting = start(SocketFixture::wrap(client.connect()));
        settle();
        const auto first = f.connector.succeed();
        settle();
        credentials->slow = true;
        f.advance(seconds(20)); // the tick now waits on its token read
        QCOMPARE(credentials->reads.size(), 1);
        client.disconnect();
        // Only the read of the old tick stays held back. Reads from here on answer at once, or
        // connect() would get stuck before it reached the connector.
        credentials->slow = false;
        credentials->value = QStringLiteral("token-2");
        auto reopening = start(SocketFixture::wrap(client.connect()));
        settle();
        const auto second = f.connector.succeed();
        settle();
        QVERIFY(client.isOpen());
        f.recorder.clear();
        // The old tick's read answers the token of its time: it must not judge the new socket.
        credentials->reads.first().complete(std::optional<QString>(QStringLiteral("token-1")));
        settle();
        QVERIFY(client.isOpen());
        QVERIFY(!second->closed);
        // The late answer "token-1" differs from the "token-2" the new socket was opened with.
        // Judged against that socket it would look like a change of account and close a healthy
        // connection.
        QCOMPARE(f.recorder.named(QStringLiteral("socket.account_changed")).size(), 0);
    }

    // MARK: requests

    void anAnswerInTimeEndsTheRequestOnce() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 8.0));
        settle();
        const auto command = socket->commands().first();
        QCOMPARE(command.type, CorrectionSocketCommandType::check);
        QCOMPARE(command.requestId, request.requestId);
        socket->push(eventText(completedFor(request)));
        settle();
        QVERIFY(a.done() && a.value());
        // Passes the deadline of a request that is already answered. Its timer must neither send a
        // cancel nor start a probe, and 8 s is below the 20 s of the keep-alive, so any ping would
        // be a probe.
        f.advance(seconds(8));
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 0);
        QCOMPARE(socket->pings, 0);
        QCOMPARE(f.recorder.named(QStringLiteral("socket.check_completed")).size(), 1);
    }

    void aCheckThatTimesOutSendsCancelAndProbes() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 5.0));
        settle();
        f.advance(milliseconds(4999));
        QVERIFY(!a.done());
        f.advance(milliseconds(1));
        QCOMPARE(transportCode(a.value()), -1001);
        const auto commands = socket->commands();
        // The check and then its cancel under the same id, which lets the service stop work that
        // nobody waits for.
        QCOMPARE(commands.size(), 2);
        QCOMPARE(commands.last().type, CorrectionSocketCommandType::cancel);
        QCOMPARE(commands.last().requestId, request.requestId);
        // Time has moved only 5 s since opening, so this ping is the probe set off by the
        // time-out: it finds out whether the service was slow or the socket is dead.
        QCOMPARE(socket->pings, 1);
        // A late answer finds nobody.
        f.recorder.clear();
        socket->push(eventText(completedFor(request)));
        settle();
        QCOMPARE(f.recorder.events().size(), 0);
    }

    void aSuggestionThatTimesOutSendsNoCancel() {
        SocketFixture f;
        const auto socket = f.open();
        SuggestionRequest suggest;
        suggest.before = QStringLiteral("Hel");
        suggest.locale = QStringLiteral("en");
        auto a = start(f.client->suggestions(suggest, QUuid::createUuid(), 3.0));
        settle();
        f.advance(seconds(3));
        QVERIFY(a.done() && !a.value());
        // Unlike a check, a suggestion is simply given up when it times out. The probe still goes
        // out, since a silent socket is just as suspect.
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 0);
        QCOMPARE(socket->pings, 1);
    }

    void aSuggestionIsAnswered() {
        SocketFixture f;
        const auto socket = f.open();
        const QUuid id = QUuid::createUuid();
        auto a = start(f.client->suggestions(SuggestionRequest{}, id, 3.0));
        settle();
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::suggested;
        event.requestId = id;
        // Only the fix is set. The missing words must arrive as an empty list, not make the answer
        // invalid.
        event.fix = QStringLiteral("Hello");
        socket->push(eventText(event));
        settle();
        QVERIFY(a.done() && a.value());
        QCOMPARE(a.value()->words, QList<QString>{});
        QCOMPARE(a.value()->fix, std::optional<QString>(QStringLiteral("Hello")));
        QCOMPARE(f.recorder.named(QStringLiteral("socket.suggest_completed")).size(), 1);
    }

    void aCallerCancelledWhileWaitingSendsOneCancel() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        CancellationSource caller;
        // The empty argument is the callback for streamed corrections; the caller's cancellation
        // token comes after it.
        auto a = start(f.client->corrections(request, 8.0, {}, caller.token()));
        settle();
        caller.cancel();
        settle();
        QVERIFY(isCancelled(a.value()));
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 1);
        // The service may have answered before the cancel reached it. The request is no longer
        // registered, so the answer must not be recorded as a completed check.
        socket->push(eventText(completedFor(request)));
        settle();
        QCOMPARE(f.recorder.named(QStringLiteral("socket.check_completed")).size(), 0);
    }

    void aCallerCancelledWhileOpeningSendsNothing() {
        SocketFixture f;
        CancellationSource caller;
        auto a = start(f.client->corrections(checkRequest(), 8.0, {}, caller.token()));
        settle();
        caller.cancel();
        settle();
        QVERIFY(isCancelled(a.value()));
        // The opening can still succeed because the caller's cancellation ends only its own wait
        // and is not passed on to the connector.
        const auto socket = f.connector.succeed();
        settle();
        // Neither a check nor a cancel: the service has not heard of this request, so there is
        // nothing to call off.
        QVERIFY(socket->sent.isEmpty());
        QVERIFY(f.client->isOpen()); // the opening itself went on
    }

    void aFailedSendFailsOnlyThatRequest() {
        SocketFixture f;
        const auto socket = f.open();
        // The fake returns this error from send() while the socket itself stays up, which
        // separates a failed send from a lost connection.
        socket->sendFailure = CorrectionAPIError::transport(-1009);
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        QCOMPARE(transportCode(a.value()), -1009);
        // The request is registered as waiting and has to be taken out again when its send fails,
        // or its id would stay in use and its timer would fire later.
        QCOMPARE(f.client->waitingCount(), 0);
        QVERIFY(f.client->isOpen());
    }

    void aDuplicateIdFailsAtOnceAndLeavesTheFirstWaiting() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto first = start(f.client->corrections(request, 8.0));
        settle();
        auto second = start(f.client->corrections(request, 8.0));
        settle();
        QVERIFY(second.done());
        QCOMPARE(kindOf(second.value()), CorrectionAPIError::Kind::invalidConfiguration);
        // The duplicate is refused before anything is sent. Answers are matched by id alone, so
        // two requests under one id could not be told apart.
        QCOMPARE(socket->count(CorrectionSocketCommandType::check), 1);
        // The same id as a rewrite is refused too.
        WritingRequest rewrite;
        // Checks and rewrites share one set of ids, so being of another kind does not make the id
        // free.
        rewrite.requestId = request.requestId;
        auto third = start(f.client->write(rewrite, 8.0));
        settle();
        QVERIFY(third.done() && !third.value());
        socket->push(eventText(completedFor(request)));
        settle();
        QVERIFY(first.done() && first.value());
    }

    // Both pass the first look before the socket exists: whichever registers second fails and
    // must not replace the other (which would then never be resumed).
    void aDuplicateIdWaitingForTheOpeningFailsOnceItOpens() {
        SocketFixture f;
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 8.0));
        auto b = start(f.client->corrections(request, 8.0));
        settle();
        QCOMPARE(f.connector.openings.size(), 1);
        const auto socket = f.connector.succeed();
        settle();
        // Which of the two registers first is not fixed here, so the test demands that exactly one
        // has failed and then picks out the roles.
        QCOMPARE(int(a.done()) + int(b.done()), 1);
        auto &refused = a.done() ? a : b;
        auto &waiting = a.done() ? b : a;
        QCOMPARE(kindOf(refused.value()), CorrectionAPIError::Kind::invalidConfiguration);
        QCOMPARE(socket->count(CorrectionSocketCommandType::check), 1);
        // The answer must still find the survivor. Had the refused call removed or replaced its
        // entry, this call would wait on.
        socket->push(eventText(completedFor(request)));
        settle();
        QVERIFY(waiting.done() && waiting.value());
    }

    void anIdReusedAfterItsRequestEndedIsNotFailedByTheOldTimer() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        CancellationSource caller;
        auto first = start(f.client->corrections(request, 5.0, {}, caller.token()));
        settle();
        f.advance(seconds(1));
        caller.cancel();
        settle();
        QVERIFY(isCancelled(first.value()));
        // The first request started at 0 s with its deadline at 5 s and was cancelled at 1 s. The
        // second starts at 1 s under the same id and may wait until 31 s.
        auto second = start(f.client->corrections(request, 30.0));
        settle();
        // The first request's deadline passes: the second, under the same id, keeps waiting.
        f.advance(seconds(5));
        QVERIFY(!second.done());
        // The single cancel comes from the caller who gave up at 1 s. A second one would mean that
        // the old timer took the new request for its own.
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 1);
        socket->push(eventText(completedFor(request)));
        settle();
        QVERIFY(second.done() && second.value());
    }

    void aRewriteWithoutWrittenIsInvalid() {
        SocketFixture f;
        const auto socket = f.open();
        WritingRequest rewrite;
        rewrite.requestId = QUuid::createUuid();
        rewrite.text = QStringLiteral("Ths");
        auto a = start(f.client->write(rewrite, 8.0));
        settle();
        QCOMPARE(socket->commands().first().type, CorrectionSocketCommandType::write);
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::written;
        // The event names the right request but carries no rewritten text. The caller must be told
        // that the response is invalid instead of waiting for its deadline.
        event.requestId = rewrite.requestId;
        socket->push(eventText(event));
        settle();
        QVERIFY(a.done() && !a.value());
        QCOMPARE(apiErrorOf(a.value().error())->kind(), CorrectionAPIError::Kind::invalidResponse);
    }

    void theDestructorFailsEveryWaiterWithCancelled() {
        SocketFixture f;
        const auto socket = f.open();
        auto a = start(f.client->corrections(checkRequest(), 8.0));
        settle();
        // Destroying the client only schedules the waiting coroutine, so settle() has to run
        // before its result can be read.
        f.client.reset();
        settle();
        QVERIFY(a.done());
        QVERIFY(isCancelled(a.value()));
        QVERIFY(socket->closed);
        f.advance(seconds(30)); // no timer of the gone client touches it
    }

    // MARK: incoming events

    void framesThatAreNotEventsAreLoggedOnce() {
        SocketFixture f;
        const auto socket = f.open();
        // Removes the socket.connected record, so that the total count at the end covers only the
        // three frames.
        f.recorder.clear();
        socket->push(QStringLiteral("not json"));
        socket->push(QStringLiteral("{\"type\":\"ready\"}"));
        socket->push(QStringLiteral("{\"type\":\"completed\"}"));
        settle();
        const auto invalid = f.recorder.named(QStringLiteral("socket.event_invalid"));
        QCOMPARE(invalid.size(), 1);
        // The record describes the first frame: "not json" is 8 bytes long. The other two are
        // valid JSON without a request id and leave no record.
        QCOMPARE(invalid.first().metadata.value(QStringLiteral("byteCount")), QStringLiteral("8"));
        QCOMPARE(f.recorder.events().size(), 1);
        QVERIFY(f.client->isOpen());
    }

    void streamedCorrectionsReachTheCallbackWhenTheyFit() {
        SocketFixture f;
        const auto socket = f.open();
        auto request = checkRequest(QStringLiteral("Ths is a tset."));
        // The text is a segment that starts at unit 100 of a larger one. Streamed ranges count
        // from the larger text, so with 14 units a correction has to lie within 100 to 114.
        request.segmentBaseUTF16Offset = 100;
        QList<Correction> seen;
        auto a = start(f.client->corrections(request, 8.0, [&](const Correction &c) { seen.append(c); }));
        settle();
        // Builds one streamed correction and queues it as a frame. Nothing is read until settle(),
        // so several calls in a row reach the client in order at the same clock time.
        const auto streamed = [&](qint64 location, qint64 length, const QString &original) {
            Correction correction;
            correction.id = QStringLiteral("c%1").arg(location);
            correction.rangeUTF16 = {location, length};
            correction.original = original;
            correction.replacement = QStringLiteral("x");
            CorrectionSocketEvent event;
            event.type = CorrectionSocketEventType::correction;
            event.requestId = request.requestId;
            event.correction = correction;
            socket->push(eventText(event));
        };
        streamed(99, 3, QStringLiteral("Ths"));   // before the segment
        streamed(100, 0, QString());              // empty
        // 110 + 5 = 115, one unit past the end of the segment at 114.
        streamed(110, 5, QStringLiteral("tset.")); // past the end (text is 14 units)
        // The range is valid, but units 0 to 3 of the segment read "Ths". A correction made for
        // different text must not be applied there.
        streamed(100, 3, QStringLiteral("Thx"));   // another original
        settle();
        QCOMPARE(seen.size(), 0);
        // The four rejected corrections arrived at 0 ms. That firstCorrectionMs is 40 below shows
        // that only an accepted one sets it.
        f.advance(milliseconds(40));
        streamed(100, 3, QStringLiteral("Ths"));
        // The frame must be read before the clock moves on, or the correction would be timed at 50
        // ms instead of 40.
        settle();
        f.advance(milliseconds(10));
        // 109 - 100 = 9, and units 9 to 13 of the text are "tset", so this one fits. It is queued
        // ahead of the answer and therefore still reaches the callback.
        streamed(109, 4, QStringLiteral("tset"));
        socket->push(eventText(completedFor(request)));
        settle();
        QCOMPARE(seen.size(), 2);
        QVERIFY(a.done() && a.value());
        const auto completed = f.recorder.named(QStringLiteral("socket.check_completed"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("streamed")), QStringLiteral("2"));
        QCOMPARE(completed.first().metadata.value(QStringLiteral("firstCorrectionMs")), QStringLiteral("40"));
        // Measured by the client: 40 + 10 ms on the manual clock. The response itself claims a
        // latency of 5, which is not what the record shows.
        QCOMPARE(completed.first().metadata.value(QStringLiteral("latencyMs")), QStringLiteral("50"));
    }

    void aCompletedCheckWithoutStreamingSaysNone() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 8.0));
        settle();
        socket->push(eventText(completedFor(request)));
        settle();
        const auto completed = f.recorder.named(QStringLiteral("socket.check_completed")).first();
        // A word and not 0, because 0 would read as a correction that arrived at once.
        QCOMPARE(completed.metadata.value(QStringLiteral("firstCorrectionMs")), QStringLiteral("none"));
        QCOMPARE(completed.metadata.value(QStringLiteral("streamed")), QStringLiteral("0"));
        QCOMPARE(completed.requestID, std::optional<QUuid>(request.requestId));
    }

    void aCompletedAnswerForAnotherSnapshotIsInvalid() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 8.0));
        settle();
        auto event = completedFor(request);
        // The id still matches, so the answer reaches its request; only the hash shows that it was
        // made for another state of the text.
        event.response->snapshotHash = QStringLiteral("other");
        socket->push(eventText(event));
        settle();
        QCOMPARE(kindOf(a.value()), CorrectionAPIError::Kind::invalidResponse);
        // Confirms that the answer was rejected, since kindOf() would give the same kind for a
        // success.
        QCOMPARE(f.recorder.named(QStringLiteral("socket.validation_failed")).size(), 1);
    }

    void aFailedCheckCarriesTheServiceError() {
        SocketFixture f;
        const auto socket = f.open();
        const auto request = checkRequest();
        auto a = start(f.client->corrections(request, 8.0));
        settle();
        CorrectionSocketEvent event;
        event.type = CorrectionSocketEventType::failed;
        event.requestId = request.requestId;
        // The service sends a code in words, a message and a number of seconds. The client turns
        // "rate_limited" into status 429 and the 30 into a point in time.
        event.error = CorrectionSocketError{QStringLiteral("rate_limited"), QStringLiteral("Slow down"), 30};
        socket->push(eventText(event));
        settle();
        const auto *error = apiErrorOf(a.value().error());
        QCOMPARE(error->statusCode(), std::optional<qint64>(429));
        QCOMPARE(error->message(), QStringLiteral("Slow down"));
        // The time to retry is given on the wall clock, unlike the back-off and the refusal
        // window, which run on monotonic time.
        QCOMPARE(*error->retryAfter(), f.clock.wallTime() + seconds(30));
        const auto failed = f.recorder.named(QStringLiteral("socket.check_failed"));
        QCOMPARE(failed.first().metadata.value(QStringLiteral("code")), QStringLiteral("rate_limited"));
        // The service has already ended the check by failing it, so a cancel would refer to
        // nothing.
        QCOMPARE(socket->count(CorrectionSocketCommandType::cancel), 0);
    }
};

DZ_TEST_MAIN(SocketClientTest)
#include "tst_client.moc"
