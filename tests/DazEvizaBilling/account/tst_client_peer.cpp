// test-needs: peer
// The account service client over the real network step against the local service peer, on a
// listener of the test's own tenant: what a request carries, what each kind of failure throws
// and logs (at the level its grading gives), and what never reaches a record.
#include "AccountTestSupport.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

// The secret scan at the end of the first test spells this value out again, so a change here must
// be made there too, or the scan looks for a token that is never sent.
const QString secretToken = u"peer-account-token-5be1"_s;

enum class Failure { plainHTTP, noToken, unauthorized, htmlPage, missingMember, getTimeOut, postTimeOut, cancelled };

// Member order matters: the recorder and the transport are built from the clock, and the transport
// also from the manager, so those two have to be declared, and so initialised, first. Destruction
// runs the other way and takes the client down before the objects it was given.
struct ApiFixture {
    Peer peer;
    QUrl base;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    std::shared_ptr<QNetworkHttpTransport> transport = std::make_shared<QNetworkHttpTransport>(*manager, clock);
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::unique_ptr<SubscriptionAPI> api;

    // Without a tenant port the base becomes an empty URL instead of stopping here, which is why
    // the first test checks it. The client gets a base with a path and a query of its own, so a
    // request that kept either would show up in the peer's journal.
    explicit ApiFixture(Peer p, bool withLog = true, AccountReporting reporting = {}) : peer(std::move(p)) {
        base = tenantPortURL(peer).value_or(QUrl());
        peer.setToken(secretToken);
        credentials->stored = std::optional(secretToken);
        make(base.resolved(QUrl(u"/some/base/path/?query=1"_s)), withLog, std::move(reporting));
    }
    // Builds a new client on the same clock, credentials, recorder and transport, so a test can
    // call it again to change the base URL alone. A second call goes back to the defaults for the
    // log and the reporter unless they are passed again.
    void make(const QUrl &url, bool withLog = true, AccountReporting reporting = {}) {
        // Puts the request's id on the wire, so that a header in the peer's journal can be matched
        // with the requestID of a recorded event. It replaces a correlate hook the caller may have
        // set.
        reporting.correlate = [](QNetworkRequest &request, const QUuid &id) {
            request.setRawHeader("X-Request-ID", json::uuidText(id).toUtf8());
        };
        api = std::make_unique<SubscriptionAPI>(SubscriptionAPI::Dependencies{
            .baseURL = url,
            .credentials = credentials,
            .clock = clock,
            .diagnosticLog = withLog ? recorder.log : nullptr,
            .reporting = std::move(reporting),
            .transport = transport});
    }

    // Turns a task of any answer type into a Task<bool>, so that one Running<bool> can follow
    // requests of different types. Both parameters are taken by value: the coroutine frame then
    // owns the task and a share of the result slot, which stays valid while the request is
    // suspended.
    template <typename T>
    static QCoro::Task<bool> into(QCoro::Task<AccountResult<T>> task, std::shared_ptr<std::optional<AccountResult<T>>> out) {
        out->emplace(co_await std::move(task));
        co_return true;
    }
    // The outer optional is empty until the request has ended, and the AccountResult inside it
    // holds either the answer or the error. Without running, the call waits and the slot is filled
    // on return; with it, the caller must finish the task before reading the slot.
    template <typename T>
    std::shared_ptr<std::optional<AccountResult<T>>> send(QCoro::Task<AccountResult<T>> task, Running<bool> *running = nullptr) {
        auto out = std::make_shared<std::optional<AccountResult<T>>>();
        auto started = start(into(std::move(task), out));
        // Returns while the request is still in flight, which leaves the caller free to move the
        // clock or cancel.
        if (running) {
            *running = started;
            return out;
        }
        // QVERIFY expands to a plain return and cannot be used in a function that returns a value,
        // so a request that hangs aborts the whole run here.
        if (!finishInRealTime(started)) {
            qFatal("the request did not end");
        }
        return out;
    }
    // Matches the path exactly and keeps the journal's order. The query is a separate member of a
    // request, so it has no part in the match.
    [[nodiscard]] QList<PeerRequest> journal(const QString &path) const {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.path == path) {
                found.append(request);
            }
        }
        return found;
    }
};

} // namespace

// QTest::addColumn and QFETCH need the enum as a metatype. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)

class SubscriptionApiPeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestsReplaceTheBasePathAndCarryTheirHeaders() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        ApiFixture f(*peer);
        QVERIFY(!f.base.isEmpty());

        // The last flag asks for authentication: with true the stored token goes out as the
        // bearer, and the plans request below passes false and must carry no Authorization header
        // although a token is stored.
        const auto account = f.send(f.api->request<SubscriberResponse>(u"/v2/account"_s, u"GET"_s, std::nullopt, true));
        QVERIFY2(account->value(), account->value() ? "" : qPrintable(errorDescription(account->value().error())));
        QCOMPARE((*account)->value().account.email, std::optional(u"reader@example.com"_s));
        const auto sent = f.journal(u"/v2/account"_s);
        QCOMPARE(sent.size(), 1); // the base URL's own path and query were dropped
        QVERIFY(sent.first().query.isEmpty());
        QCOMPARE(sent.first().header(u"Authorization"_s), u"Bearer "_s + secretToken);
        QCOMPARE(sent.first().header(u"Content-Type"_s), u"application/json"_s);
        const auto started = f.recorder.named(u"request.started"_s).first();
        QCOMPARE(sent.first().header(u"X-Request-ID"_s), json::uuidText(*started.requestID));
        // bodyFields tells three cases apart: no body gives "none", an empty object gives an empty
        // string, and an object with members gives their names joined by commas.
        QCOMPARE(started.metadata.value(u"bodyFields"_s), u"none"_s);
        QCOMPARE(started.metadata.value(u"authenticated"_s), u"true"_s);
        const auto completed = f.recorder.named(u"request.completed"_s).first();
        // One id links the header the peer saw, the started event and the completed event.
        QCOMPARE(completed.requestID, started.requestID);
        QCOMPARE(completed.level, DiagnosticLogLevel::info);
        QCOMPARE(completed.metadata.value(u"statusCode"_s), u"200"_s);

        const auto plans = f.send(f.api->request<SignInOptions>(u"/v2/billing/plans"_s, u"GET"_s, std::nullopt, false));
        QVERIFY(plans->value());
        QVERIFY(f.journal(u"/v2/billing/plans"_s).first().header(u"Authorization"_s).isEmpty());

        // The revocation of another token: that token is the bearer, and the empty body is {}.
        f.peer.post(u"accounts"_s, QJsonObject{{u"account"_s, accountJson(makeAccount(secondAccountID))},
                                               {u"token"_s, u"old-token-77"_s}});
        const auto revoked = f.send(f.api->request<RevocationAnswer>(u"/v2/auth/logout"_s, u"POST"_s,
                                                                     SubscriptionAPI::Body{}, true, u"old-token-77"_s));
        QVERIFY(revoked->value());
        const auto logout = f.journal(u"/v2/auth/logout"_s).first();
        QCOMPARE(logout.header(u"Authorization"_s), u"Bearer old-token-77"_s);
        QCOMPARE(logout.body, QByteArray("{}"));
        QCOMPARE(f.recorder.named(u"request.started"_s).last().metadata.value(u"bodyFields"_s), QString());
        // Asks the peer itself which tokens it revoked, since a successful answer alone would not
        // show that the override token was the one acted on.
        const auto sessions = f.peer.post(u"sessions"_s, {});
        QVERIFY(sessions->value(u"revoked"_s).toArray().contains(u"old-token-77"_s));

        // A body's values and the tokens stay out of every record.
        f.send(f.api->request<SubscriberResponse>(u"/v2/auth/apple"_s, u"POST"_s,
                                                  SubscriptionAPI::Body{{u"identityToken"_s, u"id-value-31"_s},
                                                                        {u"nonce"_s, u"nonce-value-32"_s}},
                                                  false));
        // The names of the members are recorded, their values are not. The outcome of this request
        // is not checked, only what it leaves in the log.
        QCOMPARE(f.recorder.named(u"request.started"_s).last().metadata.value(u"bodyFields"_s), u"identityToken,nonce"_s);
        // Read after the last request, so that one scan covers the records of all four. The
        // forbidden value doubles as the failure message and names the one that leaked.
        const QByteArray written = f.recorder.writtenBytes();
        for (const char *secret : {"peer-account-token-5be1", "old-token-77", "id-value-31", "nonce-value-32"}) {
            QVERIFY2(!written.contains(secret), secret);
        }
    }

    void failures_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("thrown");    // the error's description, or its type
        QTest::addColumn<QString>("failed");    // "level kind reason", or "" for no request.failed
        QTest::addColumn<bool>("sent");
        // The text in the third column is the event's level, its failureKind and its reason, where
        // the reason is itself the method, the path and the failure's fingerprint. Here that is
        // "error", "client" and "GET /v2/account client.DazEvizaServices.SubscriptionAPIError.2".
        // Nothing reaches the peer, yet a failure is still logged.
        QTest::addRow("a base URL that is not https") << Failure::plainHTTP << u"invalidResponse"_s
                                                      << u"error client GET /v2/account client.DazEvizaServices.SubscriptionAPIError.2"_s << false;
        QTest::addRow("no token stored") << Failure::noToken << u"signInRequired"_s
                                         << u"error client GET /v2/account client.DazEvizaServices.SubscriptionAPIError.1"_s << false;
        QTest::addRow("401 for the account") << Failure::unauthorized << u"401 Sign in again."_s
                                             << u"info http GET /v2/account 401"_s << true;
        QTest::addRow("503 with an HTML page") << Failure::htmlPage << u"503 Account services are unavailable. Try again."_s
                                               << u"error http GET /v2/account 503"_s << true;
        QTest::addRow("200 without a required member") << Failure::missingMember << u"decode account.appleLinked"_s
                                                       << u"error client GET /v2/account client.DazEviza.DecodeError.2"_s << true;
        // This row and the next have the same error code and differ in level: a timed-out GET is
        // logged as info, a timed-out POST as error.
        QTest::addRow("a GET that times out") << Failure::getTimeOut << u"transport -1001"_s
                                              << u"info transport GET /v2/account transport.-1001"_s << true;
        QTest::addRow("a POST that times out") << Failure::postTimeOut << u"transport -1001"_s
                                               << u"error transport POST /v2/auth/logout transport.-1001"_s << true;
        QTest::addRow("cancelled by the caller") << Failure::cancelled << u"cancelled"_s << QString() << true;
    }
    void failures() {
        QFETCH(Failure, failure);
        QFETCH(QString, thrown);
        QFETCH(QString, failed);
        QFETCH(bool, sent);
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        ApiFixture f(*peer);
        // The script, the request and the journal lookup all use this pair, so they must agree on
        // it, or the peer would answer normally instead of as scripted.
        const QString path = failure == Failure::postTimeOut ? u"/v2/auth/logout"_s : u"/v2/account"_s;
        const QString method = failure == Failure::postTimeOut ? u"POST"_s : u"GET"_s;
        switch (failure) {
        case Failure::plainHTTP: {
            QUrl plain = f.base;
            plain.setScheme(u"http"_s);
            f.make(plain);
            break;
        }
        case Failure::noToken:
            // The client shares this credentials object, so the change takes effect without
            // building the client again.
            f.credentials->stored = std::optional<QString>();
            break;
        case Failure::unauthorized:
            f.credentials->stored = std::optional(u"unknown-token"_s);
            break;
        case Failure::htmlPage:
            // The markup must not reach the user: the expected message is the client's own general
            // text, with only the status taken from the answer.
            f.peer.script(method, path, QJsonArray{QJsonObject{{u"status"_s, 503}, {u"body"_s, u"<html><h1>503</h1></html>"_s}}});
            break;
        case Failure::missingMember:
            // The account has an id and nothing else, so decoding stops at account.appleLinked,
            // the path the row expects.
            f.peer.script(method, path, QJsonArray{QJsonObject{
                                            {u"json"_s, QJsonObject{{u"account"_s, QJsonObject{{u"id"_s, firstAccountID.toString(QUuid::WithoutBraces)}}}}}}});
            break;
        case Failure::getTimeOut:
        case Failure::postTimeOut:
        case Failure::cancelled:
            // The peer takes the request and then sends nothing, so it stays in flight until the
            // test moves the clock or cancels.
            f.peer.script(method, path, QJsonArray{QJsonObject{{u"stall"_s, u"beforeHeaders"_s}}});
            break;
        }

        CancellationSource cancel;
        Running<bool> running;
        const std::optional<SubscriptionAPI::Body> body =
            method == u"POST" ? std::optional(SubscriptionAPI::Body{}) : std::nullopt;
        auto result = f.send(f.api->request<SubscriberResponse>(path, method, body, true, std::nullopt, cancel.token()), &running);
        if (failure == Failure::getTimeOut || failure == Failure::postTimeOut || failure == Failure::cancelled) {
            // The request must have arrived before the clock moves or the cancel is sent;
            // otherwise it could end unsent and the check of the journal below would fail.
            QVERIFY(QTest::qWaitFor([&] { return !f.journal(path).isEmpty(); }, 15000));
            if (failure == Failure::cancelled) {
                cancel.cancel();
            } else {
                // Pins the limit at exactly 30 seconds of the manual clock: at 29.999 s the
                // request must still be running, and the last millisecond ends it. The short real
                // wait lets the event loop deliver a time-out that came too early.
                f.clock.advance(seconds(30) - milliseconds(1));
                QTest::qWait(50);
                QVERIFY(!running.done());
                f.clock.advance(milliseconds(1));
            }
        }
        QVERIFY(finishInRealTime(running));
        QVERIFY(result->has_value() && !result->value());
        const AccountError &error = result->value().error();
        QString description;
        // Reduces the error to the text used in the table, for example "401 Sign in again." from a
        // status and a message. An error of another type leaves the description empty, which
        // matches no row.
        if (const auto *service = std::get_if<SubscriptionAPIError>(&error)) {
            description = service->kind == SubscriptionAPIError::Kind::service
                              ? QString::number(service->statusCode) + u' ' + service->message
                          : service->kind == SubscriptionAPIError::Kind::signInRequired ? u"signInRequired"_s
                                                                                       : u"invalidResponse"_s;
        } else if (const auto *decode = std::get_if<DecodeError>(&error)) {
            description = u"decode "_s + decode->path;
        } else if (const auto *loading = std::get_if<URLLoadingError>(&error)) {
            description = u"transport "_s + QString::number(loading->code);
        } else if (std::holds_alternative<Cancelled>(error)) {
            description = u"cancelled"_s;
        }
        QCOMPARE(description, thrown);
        QCOMPARE(!f.journal(path).isEmpty(), sent);

        const auto failures = f.recorder.named(u"request.failed"_s);
        // A started event is expected once even for the rows that send nothing, so it marks the
        // attempt and not the traffic.
        QCOMPARE(f.recorder.named(u"request.started"_s).size(), 1);
        // A cancelled request ends in request.cancelled and must leave no request.failed behind.
        if (failed.isEmpty()) {
            QVERIFY(failures.isEmpty());
            QCOMPARE(f.recorder.named(u"request.cancelled"_s).size(), 1);
            return;
        }
        QCOMPARE(failures.size(), 1);
        const auto &event = failures.first();
        QCOMPARE(QString(rawValue(event.level)) + u' ' + event.metadata.value(u"failureKind"_s) + u' ' +
                     event.metadata.value(u"reason"_s),
                 failed);
        QCOMPARE(event.content.value(u"errorDescription"_s), errorDescription(error));
        QVERIFY(!event.metadata.value(u"durationMs"_s).isEmpty());
        // An answer with a status was completed before it failed.
        QCOMPARE(f.recorder.named(u"request.completed"_s).size(),
                 failure == Failure::unauthorized || failure == Failure::htmlPage || failure == Failure::missingMember ? 1 : 0);
    }

    void withoutALogTheReporterHearsOfCompletedAndFailedRequests() {
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        QStringList captured;
        std::optional<QStringList> fingerprint;
        AccountReporting reporting;
        // The lambda refers to two locals declared before the fixture, so they outlive the client
        // that calls it. The fingerprint is optional, and only a call that brings one overwrites
        // the saved value.
        reporting.capture = [&](ReportLevel level, const QString &subsystem, const QString &name, WallTime,
                                const QJsonObject &attributes, const std::optional<QStringList> &print) {
            captured.append(reportLevelName(level) + u' ' + subsystem + u' ' + name + u' ' +
                            QString::number(attributes.value(u"status"_s).toInteger()));
            if (print) {
                fingerprint = print;
            }
        };
        ApiFixture f(*peer, false, reporting);
        f.peer.script(u"GET"_s, u"/v2/account"_s, QJsonArray{QJsonObject{{u"status"_s, 503}, {u"body"_s, u"down"_s}}});
        f.send(f.api->request<SubscriberResponse>(u"/v2/account"_s, u"GET"_s, std::nullopt, true));
        // One 503 gives two captures in this order: the answer was completed, at info, and then
        // counted as a failure, at error. The fingerprint checked below consists of the subsystem,
        // method, path and status.
        QCOMPARE(captured, (QStringList{u"info subscription_api request.completed 503"_s,
                                        u"error subscription_api request.failed 503"_s}));
        QCOMPARE(fingerprint, (QStringList{u"subscription_api"_s, u"GET"_s, u"/v2/account"_s, u"503"_s}));
    }
};

DZ_TEST_MAIN(SubscriptionApiPeerTest)
#include "tst_client_peer.moc"
