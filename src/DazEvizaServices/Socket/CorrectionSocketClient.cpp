/*
 * Runs correction, suggestion and writing requests over one shared WebSocket that is opened on
 * demand and authorised with the stored session token. A request goes through sendAndAwait: it
 * obtains the socket from openConnection, registers a waiter under its request id, sends the
 * command and suspends until readLoop delivers the matching event. Timers, cancellations and drop
 * end waiters too, so a waiter leaves its table before it is completed. Coroutines recheck the
 * lifetime token after each suspension before touching the object, and compare connection, opening
 * or registration numbers to ignore reports about something already replaced.
 */
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"
#include "DazEvizaServices/Network/NetworkPathWatcher.h"
#include "DazEvizaServices/Socket/SuspensionObserver.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace dz {

using namespace std::chrono;

namespace {

const QString aiSubsystem = QStringLiteral("ai");
const QString socketPath = QStringLiteral("v2/corrections/socket");
// The first code answers callers who arrive during the reconnect delay; the second stands for a
// socket lost to system sleep and for failures that carry no service error of their own.
constexpr qint64 cannotConnectCode = -1004;
constexpr qint64 connectionLostCode = -1005;

Duration secondsDuration(double seconds) {
    // Written as a negation so that NaN takes this branch as well as zero and negative values. The
    // result is then a deadline of right now: the request still runs through its steps but times
    // out at once.
    if (!(seconds > 0)) {
        return Duration::zero();
    }
    // A time-out beyond a day is as good as none; keeps the arithmetic in range.
    return duration_cast<Duration>(duration<double>(std::min(seconds, 86400.0)));
}

QString wholeMilliseconds(Duration elapsed) {
    return QString::number(duration_cast<milliseconds>(elapsed).count());
}

CorrectionClientError cancelled() { return CorrectionClientError(Cancelled{}); }

// Ends every waiter of a table taken out of the client (so that nothing a waiter's end sets off
// can change what is iterated).
template <typename Key, typename Waiter>
void failAll(QHash<Key, Waiter> waiters, const CorrectionClientError &error) {
    // Timers stop before the waiter is completed, so an expiry cannot follow an end that was
    // already delivered.
    for (Waiter &waiter : waiters) {
        waiter.timer.cancel();
        waiter.continuation.complete(tl::unexpected(error));
    }
}

// Takes the waiter registered under `key` out of its table and stops its timer; the caller ends it
// outside the table, so that nothing its end sets off can change the table under us.
template <typename Key, typename Waiter>
std::optional<Waiter> takeWaiter(QHash<Key, Waiter> &waiters, const Key &key) {
    const auto found = waiters.find(key);
    if (found == waiters.end()) {
        return std::nullopt;
    }
    std::optional<Waiter> waiter(std::move(*found));
    waiters.erase(found);
    waiter->timer.cancel();
    return waiter;
}

// Ends the waiter registered under `id` (only the registration `serial`, when given) with `error`.
template <typename Waiter>
bool failRegistration(QHash<QUuid, Waiter> &waiters, const QUuid &id, std::optional<quint64> serial,
                      const CorrectionClientError &error) {
    const auto found = waiters.find(id);
    // The serial tells two registrations under one id apart. If a request with serial 7 ended and
    // its id was enrolled again as serial 8, a late timer or cancellation for 7 finds 8 here and
    // leaves it alone. Without a serial, whoever holds the id is ended.
    if (found == waiters.end() || (serial && *serial != found->serial)) {
        return false;
    }
    Waiter waiter = std::move(*found);
    // Erased before completion, because completing may resume the caller, and that caller may
    // enrol a new request in this same table.
    waiters.erase(found);
    waiter.timer.cancel();
    waiter.continuation.complete(tl::unexpected(error));
    return true;
}

} // namespace

// Opens nothing; the first socket comes with the first request or connect(). Credentials, log,
// correlation, network path and sleep monitor may be empty, and their uses check for that. Without
// credentials, requests end with the sign-in error.
CorrectionSocketClient::CorrectionSocketClient(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_baseURL(std::move(dependencies.baseURL)),
      m_credentials(std::move(dependencies.credentials)),
      m_connector(std::move(dependencies.connector)),
      m_clock(dependencies.clock),
      m_diagnosticLog(dependencies.diagnosticLog),
      m_correlate(std::move(dependencies.correlate)),
      m_networkPath(dependencies.networkPath),
      m_sleepMonitor(dependencies.sleepMonitor) {}

CorrectionSocketClient::~CorrectionSocketClient() {
    // The lifetime ends before anything else, because the cancels, the close and the completions
    // below may resume coroutines of this object, which must find it ended and return without
    // using its fields.
    m_lifetime.cancel();
    m_suspension.reset();
    m_pinging.cancel();
    m_probeDeadline.cancel();
    m_opening.cancel();
    m_openingID = 0;
    if (const Connection connection = std::exchange(m_connection, nullptr)) {
        connection->close();
    }
    m_connectionID = 0;
    // Every caller still waiting hears Cancelled; its coroutine sees the lifetime ended and
    // touches nothing of this object.
    failEverything(cancelled());
}

CorrectionAPIError CorrectionSocketClient::timedOut() {
    return CorrectionAPIError::transport(CorrectionAPIError::timedOutURLErrorCode);
}

CorrectionAPIError CorrectionSocketClient::sessionEnded() { return correctionSocketSessionEnded(); }

// Keeps a service error as it is, so its status still decides about sign-in and update. Anything
// else, Cancelled included, becomes a lost connection.
CorrectionAPIError CorrectionSocketClient::transportError(const CorrectionClientError &error) {
    if (const auto *service = std::get_if<CorrectionAPIError>(&error)) {
        return *service;
    }
    return CorrectionAPIError::transport(connectionLostCode);
}

QString CorrectionSocketClient::networkDescription() const {
    return m_networkPath ? m_networkPath->pathDescription() : QStringLiteral("unknown");
}

// MARK: the connection

QCoro::Task<CorrectionClientResult<QString>> CorrectionSocketClient::resolvedSessionToken() {
    // Taken before the first suspension: afterwards the object may be gone, and only this local
    // copy may be asked whether it is. The coroutines below follow the same pattern.
    const CancellationToken alive = m_lifetime.token();
    if (!m_credentials) {
        co_return tl::unexpected(CorrectionClientError(SubscriptionAPIError::signInRequired()));
    }
    // A local owner keeps the credentials store alive for the duration of the read, even if the
    // client is destroyed meanwhile.
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    auto stored = co_await credentials->token();
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    if (!stored) {
        co_return tl::unexpected(CorrectionClientError(stored.error()));
    }
    // A store that was read but holds no token, or an empty one, counts as signed out, unlike a
    // failed read, whose own error was passed on above.
    if (!stored->has_value() || (*stored)->isEmpty()) {
        co_return tl::unexpected(CorrectionClientError(SubscriptionAPIError::signInRequired()));
    }
    co_return **stored;
}

QCoro::Task<CorrectionSocketClient::Opened> CorrectionSocketClient::openConnection(Duration deadline,
                                                                                   CancellationToken token) {
    // Returns the live socket, joins an opening already under way or starts one. The token is read
    // on every call, even with a socket open, because that read is how a sign-out or an account
    // change is noticed before a request goes out under the wrong session. The deadline is an
    // absolute time, so the wait for the token counts against it.
    const CancellationToken alive = m_lifetime.token();
    auto sessionToken = co_await resolvedSessionToken();
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    // Everything below reads the fields as they are after the token read.
    if (!sessionToken) {
        // Without a usable token the existing socket or opening must go as well, which ends the
        // requests still waiting on it as Cancelled.
        if (m_connection || m_openingID != 0) {
            drop(QStringLiteral("signed_out"), cancelled());
        }
        co_return tl::unexpected(sessionToken.error());
    }
    const QString digest = sha256(*sessionToken);
    // Only a digest of the token is kept for comparison. A different token clears the refusal, the
    // ended session and the reconnect delay, since those were verdicts on the previous session;
    // the old socket is dropped first, before the new digest is stored.
    if (m_sessionTokenHash != digest) {
        if (m_connection || m_openingID != 0) {
            drop(QStringLiteral("account_changed"), cancelled());
        }
        m_sessionTokenHash = digest;
        m_refusedUntil.reset();
        m_sessionHasEnded = false;
        m_connectFailures = 0;
        m_reconnectNotBefore.reset();
    }
    if (m_connection) {
        // A copy: g++ 12 moves from a member named in co_return.
        const Connection current = m_connection;
        co_return current;
    }
    // The three checks that follow answer without touching the network, in order: a session the
    // service has ended, a recent refusal, and the delay after failed openings. They come after
    // the live-socket check, so they never hold back a request that already has a connection.
    if (m_sessionHasEnded) {
        co_return tl::unexpected(CorrectionClientError(sessionEnded()));
    }
    const Duration current = now();
    if (m_refusedUntil && *m_refusedUntil > current) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    if (m_reconnectNotBefore && *m_reconnectNotBefore > current) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(cannotConnectCode)));
    }
    std::optional<QNetworkRequest> upgrade;
    // Only the first caller builds the upgrade request. A caller that finds an opening running
    // leaves this empty and simply joins the waiters, so one opening serves them all.
    if (m_openingID == 0) {
        upgrade = socketRequest(*sessionToken);
        if (!upgrade) {
            co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
        }
    }
    // A caller that has already been cancelled does not wait, but an opening it was due to start
    // still begins, and later callers can use its socket.
    if (token.isCancelled()) {
        if (upgrade) {
            startOpening(std::move(*upgrade));
        }
        co_return tl::unexpected(cancelled());
    }

    const quint64 waiterID = ++m_nextIdentity;
    OpeningWaiter waiter;
    // The handles for the result and the timer are taken before the waiter moves into the table;
    // from then on the entry may be removed at any moment.
    const OneShot<Opened> continuation = waiter.continuation;
    const CancellationToken timer = waiter.timer.token();
    m_openingWaiters.insert(waiterID, std::move(waiter));
    [[maybe_unused]] auto expiry = expireOpeningWaiter(waiterID, deadline, timer);
    const auto registration = token.onCancel([this, alive, waiterID] {
        if (alive.isCancelled()) {
            return;
        }
        // Queued instead of run inside the cancelling call, so the waiter does not resume in the
        // middle of the canceller's step. Qt discards the queued call if the client is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, waiterID] { failOpeningWaiter(waiterID, cancelled()); }, Qt::QueuedConnection);
    });
    // Only now: a connector may settle before it ever suspends, and its outcome must find this
    // caller among the waiters.
    if (upgrade) {
        startOpening(std::move(*upgrade));
    }
    Opened result = co_await continuation;
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    co_return result;
}

QCoro::Task<> CorrectionSocketClient::expireOpeningWaiter(quint64 waiterID, Duration deadline,
                                                          CancellationToken timer) {
    const CancellationToken alive = m_lifetime.token();
    // Turns the absolute deadline into the time that remains: with a deadline 10 s after the
    // request and 2 s spent on the token read, 8 s are left. A deadline already past gives zero,
    // not a negative sleep.
    const Duration left = std::max(Duration::zero(), deadline - now());
    const SleepResult slept = co_await m_clock.sleep(left, timer);
    // A cancelled sleep means the waiter was ended some other way, so there is nothing left to
    // fail.
    if (alive.isCancelled() || slept == SleepResult::cancelled) {
        co_return;
    }
    failOpeningWaiter(waiterID, CorrectionClientError(timedOut()));
}

// Ends one caller's wait, not the opening itself: the attempt carries on for the other waiters and
// for later requests. Does nothing if the waiter has already been ended.
void CorrectionSocketClient::failOpeningWaiter(quint64 waiterID, const CorrectionClientError &error) {
    std::optional<OpeningWaiter> taken = takeWaiter(m_openingWaiters, waiterID);
    if (!taken) {
        return;
    }
    OpeningWaiter &waiter = *taken;
    waiter.continuation.complete(tl::unexpected(error));
}

// Derives the WebSocket address from the base URL and returns nothing unless that is https with a
// host, so the token never leaves over an unencrypted scheme. A base path of "/api" or "/api/"
// gives "/api/v2/corrections/socket", and an empty one "/v2/corrections/socket"; the base's query
// and fragment are removed.
std::optional<QNetworkRequest> CorrectionSocketClient::socketRequest(const QString &sessionToken) const {
    if (m_baseURL.scheme() != QLatin1String("https")) {
        return std::nullopt;
    }
    QUrl url = m_baseURL;
    QString joined = url.path();
    if (!joined.endsWith(QLatin1Char('/'))) {
        joined += QLatin1Char('/');
    }
    joined += socketPath;
    url.setPath(joined);
    url.setQuery(QString());
    url.setFragment(QString());
    url.setScheme(QStringLiteral("wss"));
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    QNetworkRequest request(url);
    if (m_correlate) {
        m_correlate(request, QUuid::createUuid());
    }
    // Set after the correlation hook has run, so headers added by that hook cannot replace the
    // authorisation.
    request.setRawHeader("Authorization", "Bearer " + sessionToken.toUtf8());
    return request;
}

// The number and the cancellation source must be in place before runOpening is called: the
// coroutine starts at once, and a connector that settles immediately reports back to opened or
// openFailed, which ignore any attempt that is not the current one. Callers start an opening only
// while m_openingID is 0.
void CorrectionSocketClient::startOpening(QNetworkRequest request) {
    const quint64 attempt = ++m_nextIdentity;
    const Duration startedAt = now();
    m_openingID = attempt;
    m_opening = CancellationSource();
    [[maybe_unused]] auto running = runOpening(std::move(request), attempt, startedAt, m_opening.token());
}

QCoro::Task<> CorrectionSocketClient::runOpening(QNetworkRequest request, quint64 attempt, Duration startedAt,
                                                 CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    // A local copy, so the callable outlives the client if that is destroyed while the connector
    // is suspended.
    const CorrectionSocketConnector connector = m_connector;
    Opened result = co_await connector(std::move(request), token);
    if (alive.isCancelled()) {
        // With the client gone nobody would own the new socket, so it is closed here.
        if (result) {
            (*result)->close();
        }
        co_return;
    }
    if (result) {
        opened(*result, attempt, startedAt);
    } else {
        openFailed(result.error(), attempt, startedAt);
    }
}

void CorrectionSocketClient::opened(Connection connection, quint64 attempt, Duration startedAt) {
    // The attempt number differs when drop cleared it, or when another opening has started since.
    // The socket then belongs to nobody and must not replace the current state.
    if (m_openingID != attempt) {
        // Superseded or dropped while it opened.
        connection->close();
        return;
    }
    m_openingID = 0;
    // Reaching the service once ends the growing delay; the next failure starts again at one
    // second.
    m_connectFailures = 0;
    m_reconnectNotBefore.reset();
    const quint64 id = ++m_nextIdentity;
    m_connection = connection;
    // Stored before readLoop starts, because that coroutine runs immediately and compares this
    // number before it handles a frame.
    m_connectionID = id;
    [[maybe_unused]] auto reading = readLoop(connection, id);
    // A new source for each socket, since drop cancels the previous one for good and a keep-alive
    // started on it would end at once.
    m_pinging = CancellationSource();
    [[maybe_unused]] auto ticking = keepAlive(connection, id, m_pinging.token());
    // Created with the first socket and kept across later ones until the destructor, so
    // reconnecting adds no second observer. Its callback queues the drop and looks at the state
    // only when that step runs. Requests in flight end with a lost-connection error, not as
    // Cancelled, so callers can tell sleep from an intended end.
    if (!m_suspension && m_sleepMonitor) {
        const CancellationToken alive = m_lifetime.token();
        m_suspension = std::make_unique<SuspensionObserver>(*m_sleepMonitor, [this, alive] {
            if (alive.isCancelled()) {
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_connection || m_openingID != 0) {
                        drop(QStringLiteral("suspended"),
                             CorrectionClientError(CorrectionAPIError::transport(connectionLostCode)));
                    }
                },
                Qt::QueuedConnection);
        });
    }
    ++m_connectionCount;
    if (m_diagnosticLog) {
        const Duration elapsed = now() - startedAt;
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.connected"),
                                std::nullopt, std::nullopt, std::nullopt, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("connectMs"), wholeMilliseconds(elapsed)},
                                        {QStringLiteral("connectionCount"), QString::number(m_connectionCount)},
                                        {QStringLiteral("network"), networkDescription()}};
                                });
    }
    // The table is emptied first: a resumed caller may run straight on into its request and may
    // call openConnection again, which must not change the list being walked.
    const auto waiters = std::exchange(m_openingWaiters, {});
    for (auto waiter : waiters) {
        waiter.timer.cancel();
        waiter.continuation.complete(connection);
    }
}

void CorrectionSocketClient::openFailed(const CorrectionClientError &error, quint64 attempt, Duration startedAt) {
    if (m_openingID != attempt) {
        return;
    }
    m_openingID = 0;
    const CorrectionAPIError mapped = transportError(error);
    const Duration current = now();
    // A refusal over sign-in or an outdated client will not go away by retrying soon, so it closes
    // openConnection for the whole refusal window and does not count towards the reconnect delay.
    // Only a different session token lifts it earlier.
    if (mapped.requiresSignIn() || mapped.requiresUpdate()) {
        m_refusedUntil = current + duration_cast<Duration>(refusalWindow);
    } else {
        ++m_connectFailures;
        // Failures in a row wait 1, 2, 4, 8, 16 and then 32 seconds, never more than
        // longestReconnectDelay. For the third failure the exponent is 2 and the delay 4 s. The
        // cap of 5 also keeps the shift in range however long the failures go on.
        const int exponent = std::min(m_connectFailures - 1, 5);
        const seconds delay = std::min(seconds(qint64(1) << exponent), longestReconnectDelay);
        m_reconnectNotBefore = current + duration_cast<Duration>(delay);
    }
    if (m_diagnosticLog) {
        const Duration elapsed = current - startedAt;
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.connect_failed"),
                                std::nullopt, std::nullopt, std::nullopt, [&] {
                                    DiagnosticFields fields{
                                        {QStringLiteral("connectMs"), wholeMilliseconds(elapsed)},
                                        {QStringLiteral("network"), networkDescription()},
                                        {QStringLiteral("statusCode"),
                                         mapped.kind() == CorrectionAPIError::Kind::http
                                             ? QString::number(*mapped.statusCode())
                                             : QStringLiteral("none")}};
                                    // The original error is described here, not the mapped one, so
                                    // the log keeps details the mapping loses. Keys already set
                                    // above win over attributes of the same name.
                                    const auto attributes = GlitchTipReporter::errorAttributes(reportedError(error));
                                    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
                                        if (!fields.contains(it.key())) {
                                            fields.insert(it.key(), it.value());
                                        }
                                    }
                                    return fields;
                                });
    }
    const auto waiters = std::exchange(m_openingWaiters, {});
    for (auto waiter : waiters) {
        waiter.timer.cancel();
        waiter.continuation.complete(tl::unexpected(CorrectionClientError(mapped)));
    }
}

QCoro::Task<> CorrectionSocketClient::readLoop(Connection connection, quint64 id) {
    // One reader runs per socket, from opened until the first receive error or until the socket is
    // replaced. Frames are handled one after another, so events reach the waiters in the order
    // they were received.
    const CancellationToken alive = m_lifetime.token();
    for (;;) {
        auto frame = co_await connection->receive();
        if (alive.isCancelled()) {
            connection->close();
            co_return;
        }
        if (!frame) {
            // A deliberate close may also end the receive with an error. By then drop has cleared
            // the connection number, so dropped ignores the report.
            dropped(id, CorrectionClientError(frame.error()));
            co_return;
        }
        if (m_connectionID != id) {
            // A frame of a socket already replaced: its requests are gone with it.
            co_return;
        }
        handle(*frame);
    }
}

// Entry point for failures reported by the reader, the ping and the pong deadline. Several may
// report the same dead socket: the first clears the number through drop and the rest return here.
void CorrectionSocketClient::dropped(quint64 id, const CorrectionClientError &error) {
    if (m_connectionID == 0 || m_connectionID != id) {
        return;
    }
    const CorrectionAPIError mapped = transportError(error);
    QString reason = QStringLiteral("dropped");
    // A sign-in error on an open socket marks the session as ended, and openConnection then
    // refuses new attempts until it sees a different token. Other losses set no delay, so the next
    // request may reconnect immediately.
    if (mapped.requiresSignIn()) {
        m_sessionHasEnded = true;
        reason = QStringLiteral("session_ended");
    }
    drop(reason, CorrectionClientError(mapped));
}

// The common end for a live socket or a running opening, whatever the cause. It opens nothing new;
// the next request does that.
void CorrectionSocketClient::drop(const QString &reason, const CorrectionClientError &error) {
    if (m_diagnosticLog) {
        // Counted before failEverything empties the table. The figure covers checks only, not
        // suggestions or replies.
        const qsizetype pendingCount = m_pending.size();
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.") + reason,
                                std::nullopt, std::nullopt, std::nullopt, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("pendingCount"), QString::number(pendingCount)}};
                                });
    }
    // The identities go first: a close or a cancel may resume the socket's reader or the
    // connector before it returns, and their reports must find this socket and this opening
    // already gone, not start a second drop or count as a failed opening.
    const Connection connection = std::exchange(m_connection, nullptr);
    m_connectionID = 0;
    m_probingID = 0;
    m_openingID = 0;
    if (connection) {
        connection->close();
    }
    m_probeDeadline.cancel();
    m_pinging.cancel();
    m_opening.cancel();
    // Last, because a caller resumed by its failure may issue a new request at once, which must
    // find the old socket gone and be able to start another opening.
    failEverything(error);
}

void CorrectionSocketClient::failEverything(const CorrectionClientError &error) {
    // Each table is swapped for an empty one before its waiters end. The start times of
    // suggestions live in a table of their own and have to be cleared along with them.
    failAll(std::exchange(m_openingWaiters, {}), error);
    failAll(std::exchange(m_pending, {}), error);
    m_suggestionsStartedAt.clear();
    failAll(std::exchange(m_pendingSuggestions, {}), error);
    failAll(std::exchange(m_pendingReplies, {}), error);
}

// MARK: keep-alive

QCoro::Task<> CorrectionSocketClient::keepAlive(Connection connection, quint64 id, CancellationToken pinging) {
    // Runs beside the reader for as long as the socket lives. The tick is awaited, so two token
    // reads of the same socket never overlap and the next interval starts only after the tick has
    // finished. When a tick drops the socket, it also cancels this token, and the next sleep ends
    // the loop.
    const CancellationToken alive = m_lifetime.token();
    for (;;) {
        const SleepResult slept = co_await m_clock.sleep(pingInterval, pinging);
        if (alive.isCancelled()) {
            connection->close();
            co_return;
        }
        if (slept == SleepResult::cancelled || pinging.isCancelled()) {
            co_return;
        }
        co_await tick(id);
        if (alive.isCancelled()) {
            connection->close();
            co_return;
        }
    }
}

// Checks whether the stored token still belongs to this socket and, if so, probes the line. This
// catches a sign-out or an account change even while no request is being made.
QCoro::Task<> CorrectionSocketClient::tick(quint64 id) {
    const CancellationToken alive = m_lifetime.token();
    if (m_connectionID != id || !m_credentials) {
        co_return;
    }
    const std::shared_ptr<SessionCredentials> credentials = m_credentials;
    const auto stored = co_await credentials->token();
    // The read is a suspension point: a tick for a socket that was replaced meanwhile must not
    // judge its successor.
    if (alive.isCancelled() || m_connectionID != id) {
        co_return;
    }
    if (!stored) {
        // A store that cannot be read never closes the socket.
        probe();
        co_return;
    }
    if (!stored->has_value() || (*stored)->isEmpty()) {
        drop(QStringLiteral("signed_out"), cancelled());
        co_return;
    }
    // The token is compared by digest with the one the socket was opened under. The same digest
    // leads to a ping; a different one drops the socket, and the next request opens one for the
    // new account.
    if (m_sessionTokenHash == sha256(**stored)) {
        probe();
        co_return;
    }
    drop(QStringLiteral("account_changed"), cancelled());
}

void CorrectionSocketClient::probe() {
    // At most one ping is outstanding per socket. A tick and several requests timing out together
    // therefore share one probe, and the first pong deadline is not pushed back by later calls.
    if (!m_connection || m_connectionID == 0 || m_probingID == m_connectionID) {
        return;
    }
    const quint64 id = m_connectionID;
    m_probingID = id;
    m_probeDeadline = CancellationSource();
    // The deadline is armed before the ping goes out, so a ping that finishes immediately already
    // finds a timer to cancel.
    [[maybe_unused]] auto deadline = awaitPongDeadline(id, m_probeDeadline.token());
    [[maybe_unused]] auto pinging = pingOnce(m_connection, id, now(), m_probeDeadline);
}

QCoro::Task<> CorrectionSocketClient::awaitPongDeadline(quint64 id, CancellationToken deadline) {
    const CancellationToken alive = m_lifetime.token();
    const SleepResult slept = co_await m_clock.sleep(pongDeadline, deadline);
    if (alive.isCancelled() || slept == SleepResult::cancelled) {
        co_return;
    }
    // No pong within the deadline means the line is dead even though the socket reported no error.
    // All its waiters end with a time-out.
    dropped(id, CorrectionClientError(timedOut()));
}

QCoro::Task<> CorrectionSocketClient::pingOnce(Connection connection, quint64 id, Duration sentAt,
                                               CancellationSource deadline) {
    const CancellationToken alive = m_lifetime.token();
    const auto pong = co_await connection->ping();
    // Cancels the source passed in, not m_probeDeadline, which may by now belong to a probe of a
    // newer socket. This comes before the lifetime check and applies to a failed ping as well, so
    // the timer does not linger.
    deadline.cancel();
    if (alive.isCancelled()) {
        co_return;
    }
    if (pong) {
        answered(id, sentAt);
    } else {
        dropped(id, CorrectionClientError(pong.error()));
    }
}

void CorrectionSocketClient::answered(quint64 id, Duration sentAt) {
    // Cleared only if the probe is still this one; a late pong of a replaced socket must not let a
    // second ping start on its successor.
    if (m_probingID == id) {
        m_probingID = 0;
    }
    if (m_diagnosticLog) {
        const Duration roundTrip = now() - sentAt;
        m_diagnosticLog->record(DiagnosticLogLevel::debug, aiSubsystem, QStringLiteral("socket.ping"), std::nullopt,
                                std::nullopt, std::nullopt, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("roundTripMs"), wholeMilliseconds(roundTrip)},
                                        {QStringLiteral("network"), networkDescription()}};
                                });
    }
}

// MARK: requests

QCoro::Task<> CorrectionSocketClient::connect() {
    // Opens the socket ahead of the first request. The outcome is not returned: a failure shows
    // only in the log and in the state that openConnection checks. The lifetime token serves as
    // the caller's token, so nothing but the deadline, a drop or destruction ends the wait.
    const CancellationToken alive = m_lifetime.token();
    const Duration deadline = now() + duration_cast<Duration>(connectTimeout);
    [[maybe_unused]] const Opened ignored = co_await openConnection(deadline, alive);
}

// Ends an opening under way as well as a live socket, and the requests of either end as Cancelled.
// With neither present it does nothing and logs nothing.
void CorrectionSocketClient::disconnect() {
    if (!m_connection && m_openingID == 0) {
        return;
    }
    drop(QStringLiteral("closed"), cancelled());
}

// An id may be in use in only one of the three tables, because a failed event carries the id but
// not the kind of request, and handleFailed has to find the one waiter it means.
bool CorrectionSocketClient::isWaiting(const QUuid &id) const {
    return m_pending.contains(id) || m_pendingSuggestions.contains(id) || m_pendingReplies.contains(id);
}

// Started by sendAndAwait after the send, with the deadline fixed when the request was made. The
// serial keeps it from ending a later request that uses the same id.
QCoro::Task<> CorrectionSocketClient::requestTimer(Table table, QUuid id, quint64 serial, Duration deadline,
                                                   CancellationToken timer) {
    const CancellationToken alive = m_lifetime.token();
    const Duration left = std::max(Duration::zero(), deadline - now());
    const SleepResult slept = co_await m_clock.sleep(left, timer);
    if (alive.isCancelled() || slept == SleepResult::cancelled) {
        co_return;
    }
    // A suggestion is cheap for the service to finish: it is not told to stop.
    const bool cancelOnServer = table != Table::suggestions;
    // When this timer really ended the request, the socket is probed: a pong shows that only the
    // service was slow, while silence drops the socket, so that later requests do not wait on a
    // dead line.
    if (failWaiter(table, id, serial, CorrectionClientError(timedOut()), cancelOnServer)) {
        probe();
    }
}

// Unlike a time-out, a cancellation by the caller is passed on to the service for all kinds of
// request, suggestions included. The serial matters because the id may have been used again before
// the queued step runs.
CancellationRegistration CorrectionSocketClient::cancelOnRequest(const CancellationToken &token, Table table,
                                                                 const QUuid &id, quint64 serial) {
    const CancellationToken alive = m_lifetime.token();
    return token.onCancel([this, alive, table, id, serial] {
        if (alive.isCancelled()) {
            return;
        }
        // Never from inside the cancelling call: the client's own step finishes first.
        QMetaObject::invokeMethod(
            this, [this, table, id, serial] { failWaiter(table, id, serial, cancelled(), true); },
            Qt::QueuedConnection);
    });
}

bool CorrectionSocketClient::failWaiter(Table table, const QUuid &id, std::optional<quint64> serial,
                                        const CorrectionClientError &error, bool cancelOnServer) {
    bool failed = false;
    switch (table) {
    case Table::checks:
        failed = failRegistration(m_pending, id, serial, error);
        break;
    case Table::suggestions:
        // The start time is removed together with the waiter; left behind, it would be measured as
        // a completed suggestion if a late answer arrived.
        failed = failRegistration(m_pendingSuggestions, id, serial, error);
        if (failed) {
            m_suggestionsStartedAt.remove(id);
        }
        break;
    case Table::replies:
        failed = failRegistration(m_pendingReplies, id, serial, error);
        break;
    }
    // The service hears of a cancellation only if a waiter was really ended here, so a request
    // that was already answered sends nothing.
    if (failed && cancelOnServer) {
        sendCancel(id);
    }
    return failed;
}

// Does its best and no more: without a socket or an encoded command nothing is sent, and the
// result of the send is ignored, since the caller's request has already ended.
void CorrectionSocketClient::sendCancel(const QUuid &id) {
    if (!m_connection) {
        return;
    }
    CorrectionSocketCommand command;
    command.type = CorrectionSocketCommandType::cancel;
    command.requestId = id;
    const auto bytes = command.encode();
    if (!bytes) {
        return;
    }
    // The lambda captures nothing and receives the connection and the text as parameters.
    // Parameters live in the coroutine's frame, whereas captures would vanish with the lambda when
    // this function returns while the send is still suspended.
    auto sending = [](Connection connection, QString text) -> QCoro::Task<> {
        [[maybe_unused]] const auto sent = co_await connection->send(std::move(text));
    };
    [[maybe_unused]] auto running = sending(m_connection, QString::fromUtf8(*bytes));
}

// Two forms of the request are kept: the command carries what transmitted() makes of it, while the
// waiter keeps the original, against which streamed corrections and the final response are
// checked. The transmitted form is built first because the original is moved afterwards.
QCoro::Task<CorrectionClientResult<CorrectionResponse>>
CorrectionSocketClient::corrections(CorrectionRequest request, double timeoutSeconds, CorrectionCallback onCorrection,
                                    CancellationToken token) {
    CorrectionSocketCommand command;
    command.type = CorrectionSocketCommandType::check;
    command.requestId = request.requestId;
    command.request = transmitted(request);
    Pending entry;
    entry.request = std::move(request);
    entry.onCorrection = std::move(onCorrection);
    return sendAndAwait(std::move(command), std::move(entry), timeoutSeconds, std::move(token));
}

// The caller supplies the id; as for every request, it must not be in use by another one still
// waiting.
QCoro::Task<CorrectionClientResult<CorrectionSocketClient::Suggestions>>
CorrectionSocketClient::suggestions(SuggestionRequest request, QUuid id, double timeoutSeconds,
                                    CancellationToken token) {
    CorrectionSocketCommand command;
    command.type = CorrectionSocketCommandType::suggest;
    command.requestId = id;
    command.suggest = std::move(request);
    return sendAndAwait(std::move(command), SuggestionWaiter{}, timeoutSeconds, std::move(token));
}

// For commands answered by a single event, which is returned whole. Of the successful events only
// "written" completes such a waiter; a command answered by another type would run into its
// time-out.
QCoro::Task<CorrectionClientResult<CorrectionSocketEvent>>
CorrectionSocketClient::reply(CorrectionSocketCommand command, double timeoutSeconds, CancellationToken token) {
    return sendAndAwait(std::move(command), ReplyWaiter{}, timeoutSeconds, std::move(token));
}

// The common path of all requests; the waiter's type selects the table and the enrol overload. An
// id already in use is refused as an invalid configuration, without disturbing the request that
// holds it.
template <typename Waiter>
QCoro::Task<typename Waiter::Result> CorrectionSocketClient::sendAndAwait(CorrectionSocketCommand command,
                                                                          Waiter waiter, double timeoutSeconds,
                                                                          CancellationToken token) {
    constexpr Table table = Waiter::table;
    const CancellationToken alive = m_lifetime.token();
    const QUuid id = command.requestId;
    if (isWaiting(id)) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    // Fixed before the socket is opened, so one time-out covers the whole request: of 20 s, an
    // opening that takes 3 s leaves 17 s for sending and answering.
    const Duration deadline = now() + secondsDuration(timeoutSeconds);
    const Opened connection = co_await openConnection(deadline, token);
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    if (!connection) {
        co_return tl::unexpected(connection.error());
    }
    if (token.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    // Another request may have taken the id while this one waited for the socket.
    if (isWaiting(id)) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidConfiguration()));
    }
    auto bytes = command.encode();
    if (!bytes) {
        co_return tl::unexpected(CorrectionClientError(std::move(bytes.error())));
    }

    const quint64 serial = ++m_nextSerial;
    waiter.serial = serial;
    const auto continuation = waiter.continuation;
    const CancellationToken timer = waiter.timer.token();
    // Registered before the send, because the answer may be read before the send resumes this
    // coroutine, and an event without a waiter is ignored.
    enrol(id, std::move(waiter));
    const auto registration = cancelOnRequest(token, table, id, serial);

    const Connection socket = *connection;
    const auto sent = co_await socket->send(QString::fromUtf8(*bytes));
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    if (!sent) {
        // A failed send ends only this request; whether the socket itself is lost is left to the
        // reader and the probes. The await below then returns this error at once. No cancel is
        // sent for a command that did not go out.
        failWaiter(table, id, serial, CorrectionClientError(sent.error()), false);
    }
    // After the frame: a deadline already past must not send "cancel" before the command.
    [[maybe_unused]] auto expiry = requestTimer(table, id, serial, deadline, timer);
    auto result = co_await continuation;
    if (alive.isCancelled()) {
        co_return tl::unexpected(cancelled());
    }
    co_return result;
}

void CorrectionSocketClient::enrol(const QUuid &id, Pending entry) {
    // Measured from enrolment, after the socket is open, so the logged latencies do not include
    // connecting.
    entry.startedAt = now();
    m_pending.insert(id, std::move(entry));
}

void CorrectionSocketClient::enrol(const QUuid &id, SuggestionWaiter waiter) {
    m_pendingSuggestions.insert(id, std::move(waiter));
    m_suggestionsStartedAt.insert(id, now());
}

void CorrectionSocketClient::enrol(const QUuid &id, ReplyWaiter waiter) {
    m_pendingReplies.insert(id, std::move(waiter));
}

QCoro::Task<CorrectionClientResult<WritingResponse>>
CorrectionSocketClient::write(WritingRequest request, double timeoutSeconds, CancellationToken token) {
    // Sends through reply and unpacks the event. A "written" event without its content counts as
    // an invalid response, not as an empty result.
    CorrectionSocketCommand command;
    command.type = CorrectionSocketCommandType::write;
    command.requestId = request.requestId;
    command.write = std::move(request);
    auto event = co_await reply(std::move(command), timeoutSeconds, std::move(token));
    if (!event) {
        co_return tl::unexpected(event.error());
    }
    if (!event->written) {
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse()));
    }
    co_return std::move(*event->written);
}

// MARK: incoming events

void CorrectionSocketClient::handle(const QString &text) {
    // Runs for each frame the reader accepts. A frame that cannot be decoded is logged by its size
    // alone, never its content, and then skipped; the socket stays open, and the request it may
    // have been meant for waits on until another event or its deadline. Events without a request
    // id are ignored.
    const QByteArray bytes = text.toUtf8();
    const auto event = CorrectionSocketEvent::decode(bytes);
    if (!event) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::warning, aiSubsystem, QStringLiteral("socket.event_invalid"),
                                    std::nullopt, std::nullopt, std::nullopt, [&] {
                                        return DiagnosticFields{
                                            {QStringLiteral("byteCount"), QString::number(bytes.size())}};
                                    });
        }
        return;
    }
    if (!event->requestId) {
        return;
    }
    const QUuid id = *event->requestId;
    switch (event->type) {
    case CorrectionSocketEventType::ready:
        return;
    case CorrectionSocketEventType::correction:
        handleCorrection(id, *event);
        return;
    case CorrectionSocketEventType::completed:
        handleCompleted(id, *event);
        return;
    case CorrectionSocketEventType::suggested:
        handleSuggested(id, *event);
        return;
    case CorrectionSocketEventType::written: {
        std::optional<ReplyWaiter> taken = takeWaiter(m_pendingReplies, id);
        if (!taken) {
            return;
        }
        ReplyWaiter &waiter = *taken;
        waiter.continuation.complete(*event);
        return;
    }
    case CorrectionSocketEventType::failed:
        handleFailed(id, *event);
        return;
    }
}

// Passes on one correction while the check is still running. The waiter stays registered and its
// deadline is not extended. A correction that does not fit the request's text is left out without
// ending the check, and is not counted as streamed.
void CorrectionSocketClient::handleCorrection(const QUuid &id, const CorrectionSocketEvent &event) {
    const auto found = m_pending.find(id);
    if (found == m_pending.end() || !event.correction || !matches(*event.correction, found->request)) {
        return;
    }
    found->streamed += 1;
    if (!found->firstCorrectionAt) {
        found->firstCorrectionAt = now();
    }
    if (found->onCorrection) {
        // A copy: the callback may end this very request.
        const CorrectionCallback callback = found->onCorrection;
        callback(*event.correction);
    }
}

void CorrectionSocketClient::handleCompleted(const QUuid &id, const CorrectionSocketEvent &event) {
    // Taken out before validation, so corrections that arrive after the completion find no waiter
    // and are ignored, and the timer cannot expire while the response is examined.
    std::optional<Pending> taken = takeWaiter(m_pending, id);
    if (!taken) {
        return;
    }
    Pending &entry = *taken;
    std::optional<CorrectionResponse> accepted;
    if (event.response) {
        // The final response is checked against the original request; a missing response and a
        // rejected one both end the check as an invalid response.
        accepted = validated(*event.response, entry.request);
    }
    if (!accepted) {
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::warning, aiSubsystem,
                                    QStringLiteral("socket.validation_failed"), std::nullopt, std::nullopt, id);
        }
        entry.continuation.complete(tl::unexpected(CorrectionClientError(CorrectionAPIError::invalidResponse())));
        return;
    }
    if (m_diagnosticLog) {
        const Duration current = now();
        m_diagnosticLog->record(
            DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.check_completed"), std::nullopt,
            std::nullopt, id, [&] {
                DiagnosticFields fields{
                    {QStringLiteral("serverLatencyMs"), QString::number(accepted->latencyMs)},
                    {QStringLiteral("firstCorrectionMs"),
                     entry.firstCorrectionAt ? wholeMilliseconds(*entry.firstCorrectionAt - entry.startedAt)
                                             : QStringLiteral("none")},
                    {QStringLiteral("streamed"), QString::number(entry.streamed)},
                    {QStringLiteral("correctionCount"), QString::number(accepted->corrections.size())},
                    {QStringLiteral("model"), accepted->model},
                    {QStringLiteral("targetUTF16Count"), QString::number(entry.request.text.size())}};
                fields.insert(timingMetadata(event.timing, current - entry.startedAt, networkDescription()));
                return fields;
            });
    }
    // The response is moved out only here, after the log entry has read its fields.
    entry.continuation.complete(std::move(*accepted));
}

void CorrectionSocketClient::handleSuggested(const QUuid &id, const CorrectionSocketEvent &event) {
    // The start time is looked up apart from the waiter, so the measurement and the log entry are
    // done before the caller is resumed. For an id that was already ended, both lookups find
    // nothing.
    if (const auto started = m_suggestionsStartedAt.find(id); started != m_suggestionsStartedAt.end()) {
        const Duration elapsed = now() - *started;
        m_suggestionsStartedAt.erase(started);
        if (m_diagnosticLog) {
            m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.suggest_completed"),
                                    std::nullopt, std::nullopt, id,
                                    [&] { return timingMetadata(event.timing, elapsed, networkDescription()); });
        }
    }
    std::optional<SuggestionWaiter> taken = takeWaiter(m_pendingSuggestions, id);
    if (!taken) {
        return;
    }
    SuggestionWaiter &waiter = *taken;
    // Missing words become an empty list, so the caller sees "no suggestions" instead of an error.
    waiter.continuation.complete(Suggestions{event.words.value_or(QList<QString>{}), event.fix});
}

void CorrectionSocketClient::handleFailed(const QUuid &id, const CorrectionSocketEvent &event) {
    const CorrectionAPIError error = serverError(event.error, m_clock.wallTime());
    // The event does not say which kind of request failed, so the tables are tried in turn; ids
    // are unique across them, and at most one matches. No serial is given, because the event knows
    // only the id, and no cancel is sent, because the service has already finished with the
    // request.
    if (failWaiter(Table::suggestions, id, std::nullopt, CorrectionClientError(error), false)) {
        return;
    }
    if (failWaiter(Table::replies, id, std::nullopt, CorrectionClientError(error), false)) {
        return;
    }
    // Checks are taken out by hand instead of through failWaiter, because the log entry needs the
    // start time from the entry before the caller hears of the failure.
    std::optional<Pending> taken = takeWaiter(m_pending, id);
    if (!taken) {
        return;
    }
    Pending &entry = *taken;
    if (m_diagnosticLog) {
        const Duration elapsed = now() - entry.startedAt;
        m_diagnosticLog->record(DiagnosticLogLevel::info, aiSubsystem, QStringLiteral("socket.check_failed"),
                                std::nullopt, std::nullopt, id, [&] {
                                    return DiagnosticFields{
                                        {QStringLiteral("code"),
                                         event.error ? event.error->code : QStringLiteral("unknown")},
                                        {QStringLiteral("latencyMs"), wholeMilliseconds(elapsed)}};
                                });
    }
    entry.continuation.complete(tl::unexpected(CorrectionClientError(error)));
}

// MARK: pure rules

CorrectionAPIError CorrectionSocketClient::serverError(const std::optional<CorrectionSocketError> &error,
                                                       WallTime now) {
    // Gives a socket failure the form of an HTTP error, so callers can judge it by status. A
    // failed event without details is an invalid response, and a negative wait is treated as if
    // none had been given.
    if (!error) {
        return CorrectionAPIError::invalidResponse();
    }
    std::optional<WallTime> retryAfter;
    if (error->retryAfterSeconds && *error->retryAfterSeconds >= 0) {
        // Bounded like the HTTP header's: an hour at most, and never an overflowing date.
        const qint64 bounded = std::min<qint64>(*error->retryAfterSeconds, longestServiceRetryAfter.count());
        retryAfter = now + duration_cast<WallTime::duration>(seconds(bounded));
    }
    static const QHash<QString, qint64> statuses{
        {QStringLiteral("sign_in_required"), 401}, {QStringLiteral("update_required"), 426},
        {QStringLiteral("invalid_request"), 400},  {QStringLiteral("rate_limited"), 429},
        {QStringLiteral("gateway_rate_limited"), 429}, {QStringLiteral("model_unavailable"), 503},
        {QStringLiteral("queue_full"), 503},       {QStringLiteral("gateway_timeout"), 504}};
    // Codes outside the table become 502: "queue_full" gives 503, while an unknown code still
    // yields a service error with its message and wait kept.
    return CorrectionAPIError::http(statuses.value(error->code, 502), error->message, retryAfter);
}

// Tests whether a streamed correction really points at the text it claims to replace. Its location
// counts from the same origin as the segment's base offset: with base 100, location 105 and length
// 3, the offset is 5 and the end 8, so the text needs at least 8 UTF-16 units and units 5 to 7
// must equal the original. Location 98 gives -2 and is refused, as are empty ranges and sums that
// overflow.
bool CorrectionSocketClient::matches(const Correction &correction, const CorrectionRequest &request) {
    qint64 offset = 0;
    if (__builtin_sub_overflow(correction.rangeUTF16.location, request.segmentBaseUTF16Offset, &offset)) {
        return false;
    }
    const qint64 length = correction.rangeUTF16.length;
    qint64 end = 0;
    if (offset < 0 || length <= 0 || __builtin_add_overflow(offset, length, &end) || end > request.text.size()) {
        return false;
    }
    return QStringView(request.text).mid(offset, length) == correction.original;
}

QMap<QString, QString> CorrectionSocketClient::timingMetadata(const std::optional<CorrectionSocketTiming> &timing,
                                                              Duration elapsed, const QString &network) {
    const qint64 latency = duration_cast<milliseconds>(elapsed).count();
    QMap<QString, QString> fields{{QStringLiteral("latencyMs"), QString::number(latency)},
                                  {QStringLiteral("network"), network}};
    // Without timing from the service only the client's own latency and the network are reported;
    // the optional parts below are likewise left out, not written as zero.
    if (!timing) {
        return fields;
    }
    fields.insert(QStringLiteral("serverTotalMs"), QString::number(timing->totalMs));
    qint64 networkMs = 0;
    if (__builtin_sub_overflow(latency, timing->totalMs, &networkMs)) {
        // Only a hugely negative total overflows: the difference is as large as it gets.
        networkMs = std::numeric_limits<qint64>::max();
    }
    // The share of the latency that the service does not account for: 480 ms measured and 430 ms
    // reported give 50. If the service reports more than was measured, say 500, the result is 0,
    // not -20.
    fields.insert(QStringLiteral("networkMs"), QString::number(std::max<qint64>(0, networkMs)));
    if (timing->queueMs) {
        fields.insert(QStringLiteral("serverQueueMs"), QString::number(*timing->queueMs));
    }
    if (timing->firstTokenMs) {
        fields.insert(QStringLiteral("serverFirstTokenMs"), QString::number(*timing->firstTokenMs));
    }
    if (timing->providerMs) {
        fields.insert(QStringLiteral("serverProviderMs"), QString::number(*timing->providerMs));
    }
    return fields;
}

} // namespace dz
