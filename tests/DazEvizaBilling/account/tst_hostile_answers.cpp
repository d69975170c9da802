// The account store against answers and timings it cannot trust: malformed account and plan
// answers keep nothing of themselves, a sign-out or deletion that lands while a load waits wins,
// the store can go while any of its waits is pending, a wall clock set back neither re-sends nor
// starves the catalog, and a session token never reaches the log.
#include "AccountTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString accountPath = u"/v2/account"_s;
const QString plansPath = u"/v2/billing/plans"_s;
const QString logoutPath = u"/v2/auth/logout"_s;
const QString deletePath = u"/v2/account/delete"_s;

// Takes the body as bytes rather than as a JSON object, so a row can send truncated JSON, HTML or
// nothing at all with a status of 200.
CannedAnswer rawAnswer(qint64 status, QByteArray body) { return CannedAnswer{httpAnswer(status, std::move(body)), {}}; }

// The user operation that runs to its end while an account request is still open.
enum class Racer { signOut, deleteAccount };
// The wait that is open when the store is destroyed. The test sets each one up by leaving a path
// without an answer or by holding a call of the credentials or the cache.
enum class Pending { accountRequest, catalogRequest, tokenRead, revocation, snapshotWrite };

} // namespace

// The macro specializes a Qt template, so it has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(Racer)
Q_DECLARE_METATYPE(Pending)

class AccountHostileAnswersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aMalformedAccountAnswerKeepsTheShownAccount_data() {
        QTest::addColumn<QByteArray>("body");
        // The quotes are part of the value and the UUID is well formed, so a row that splices it
        // in is wrong only in the way its name says. For example, "appleLinked missing" becomes
        // {"account":{"id":"0F8F…"}}.
        const QByteArray id = "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"";
        QTest::addRow("account missing") << QByteArray(R"({"token":"x"})");
        QTest::addRow("account is null") << QByteArray(R"({"account":null})");
        QTest::addRow("account is an array") << QByteArray(R"({"account":[]})");
        QTest::addRow("id is a number") << QByteArray(R"({"account":{"id":7,"appleLinked":true}})");
        QTest::addRow("id is no UUID") << QByteArray(R"({"account":{"id":"not-a-uuid","appleLinked":true}})");
        QTest::addRow("appleLinked missing") << QByteArray(R"({"account":{"id":)" + id + "}}");
        QTest::addRow("appleLinked is text") << QByteArray(R"({"account":{"id":)" + id + R"(,"appleLinked":"true"}})");
        // 1e400 is past the largest double, about 1.8e308. Whether a parser rejects the number or
        // turns it into another one, it never becomes the boolean the field needs.
        QTest::addRow("appleLinked is a huge number")
            << QByteArray(R"({"account":{"id":)" + id + R"(,"appleLinked":1e400}})");
        QTest::addRow("email is a number") << QByteArray(R"({"account":{"id":)" + id + R"(,"appleLinked":true,"email":12}})");
        QTest::addRow("body is an array") << QByteArray("[]");
        QTest::addRow("body is truncated") << QByteArray(R"({"account":{"id":)" + id);
        QTest::addRow("body is empty") << QByteArray();
        // The brackets balance, so depth is the difficulty here: a parser that recursed without a
        // limit could run out of stack. Even if it is read in full, the top level is an array and
        // not an object.
        QTest::addRow("deeply nested") << QByteArray(100000, '[') + QByteArray(100000, ']');
    }
    // The first refresh brings a good account, the second the row's body. Everything checked
    // afterwards is compared with what the first one left.
    void aMalformedAccountAnswerKeepsTheShownAccount() {
        QFETCH(QByteArray, body);
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.answer(accountPath, accountAnswer(makeAccount()));
        f.make();
        f.run(f.store->refresh(false));
        QCOMPARE(f.store->account(), std::optional(makeAccount()));
        // Read after the good load, so the comparison below measures the malformed answer alone.
        const qint64 revision = f.store->sessionRevision();

        f.answer(accountPath, rawAnswer(200, body));
        f.run(f.store->refresh(false));
        QCOMPARE(f.store->account(), std::optional(makeAccount()));
        // The failure is flagged, yet access stays available because the earlier account is still
        // there. Without an earlier account, a failed load ends in the verification-failed state
        // instead.
        QVERIFY(f.store->accountLoadFailed());
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::available);
        QVERIFY(f.store->message().has_value());
        // An unreadable answer is not a 401: it ends no session, so the revision stands still and
        // the token stays stored.
        QCOMPARE(f.store->sessionRevision(), revision);
        QCOMPARE(f.credentials->item, std::optional(u"token-1"_s));
        // The snapshot still holds the account the service last confirmed.
        QCOMPARE(f.cache->item, std::optional(AccountSnapshot::text(makeAccount())));
    }

    // The first two rows keep a valid "google" beside the bad entry. Code that merely skipped the
    // bad entry would still offer Google and fail the test.
    void aMalformedPlansAnswerWithdrawsGoogleAndIsAskedAgain_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("a number among the providers") << QByteArray(R"({"webSignInProviders":["google",3]})");
        QTest::addRow("an object among the providers") << QByteArray(R"({"webSignInProviders":["google",{}]})");
        QTest::addRow("providers is text") << QByteArray(R"({"webSignInProviders":"google"})");
        QTest::addRow("available is text") << QByteArray(R"({"webSignInAvailable":"yes"})");
        QTest::addRow("body is an array") << QByteArray(R"(["google"])");
        QTest::addRow("body is html") << QByteArray("<html>503</html>");
    }
    // No token is set, so these refreshes are about the plans alone. Three requests follow each
    // other: a good one, the malformed one, and a good one again.
    void aMalformedPlansAnswerWithdrawsGoogleAndIsAskedAgain() {
        QFETCH(QByteArray, body);
        StoreFixture f;
        f.make();
        f.run(f.store->refresh(false));
        QVERIFY(f.store->webSignInProviders().contains(AuthProvider::google));
        QVERIFY(f.store->catalogLoadedAt().has_value());

        // 3600 seconds is the age at which the catalog is due again; at 3599 the second refresh
        // would send no plans request.
        f.clock.advance(std::chrono::seconds(3600));
        // This answer serves one request, ahead of the fixture's standing plans route. The third
        // refresh therefore meets the route again, which offers Google.
        f.answer(plansPath, rawAnswer(200, body));
        f.run(f.store->refresh(false));
        QCOMPARE(f.store->webSignInProviders(), QSet<AuthProvider>());
        // Clearing the load time is what makes the next refresh ask at once. If the old or a new
        // time stayed here, the retry could wait up to an hour although no provider is offered.
        QCOMPARE(f.store->catalogLoadedAt(), std::nullopt);
        QCOMPARE(f.sent(plansPath).size(), 2);
        // No back-off: the very next pass asks again, and a good answer brings Google back.
        f.run(f.store->refresh(false));
        // The clock has not been moved forward by the test since the malformed answer, so the
        // third request comes from the cleared load time and not from age.
        QCOMPARE(f.sent(plansPath).size(), 3);
        QVERIFY(f.store->webSignInProviders().contains(AuthProvider::google));
    }

    // A null member is treated as if it were absent and an unknown member is ignored, whereas a
    // member of the wrong type spoils the whole answer.
    void nullPlanMembersAreNotStatedAndStillALoad() {
        StoreFixture f;
        f.answer(plansPath, rawAnswer(200, R"({"webSignInAvailable":null,"webSignInProviders":null,"extra":[1]})"));
        f.make();
        f.run(f.store->refresh(false));
        QCOMPARE(f.store->webSignInProviders(), QSet<AuthProvider>());
        // A load time is set, which tells this apart from the malformed rows: no provider is
        // offered, but the load itself succeeded.
        QCOMPARE(f.store->catalogLoadedAt(), std::optional(f.clock.wallTime()));
    }

    // The age the store sees is the second number minus the first: -86400, 3599 and 3600 seconds.
    // Only the last reaches the hour and adds a second request.
    void aWallClockSetBackDelaysTheCatalogUntilAnHourPastItsLoad_data() {
        QTest::addColumn<int>("backSeconds");
        QTest::addColumn<int>("forwardSeconds");
        QTest::addColumn<int>("expectedRequests");
        QTest::addRow("set back a day, no time passes") << 86400 << 0 << 1;
        QTest::addRow("set back a day, then a day and 3599 s") << 86400 << 86400 + 3599 << 1;
        QTest::addRow("set back a day, then a day and 3600 s") << 86400 << 86400 + 3600 << 2;
    }
    void aWallClockSetBackDelaysTheCatalogUntilAnHourPastItsLoad() {
        QFETCH(int, backSeconds);
        QFETCH(int, forwardSeconds);
        QFETCH(int, expectedRequests);
        StoreFixture f;
        f.make();
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), 1);
        // No refresh runs between the two moves, so just their sum counts. In the second row the
        // clock goes back 86400 s and forward 89999 s, which leaves an age of 3599 s and one
        // request.
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::seconds(backSeconds));
        f.clock.setWallTime(f.clock.wallTime() + std::chrono::seconds(forwardSeconds));
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), expectedRequests);
    }

    // Each operation meets both kinds of late answer: a good account that could sign the user in
    // again, and a 401 that could end the session a second time.
    void aSignOutOrDeletionDuringALoadWins_data() {
        QTest::addColumn<Racer>("racer");
        QTest::addColumn<bool>("answerFails");
        QTest::addRow("sign-out, then the account arrives") << Racer::signOut << false;
        QTest::addRow("sign-out, then a 401 arrives") << Racer::signOut << true;
        QTest::addRow("deletion, then the account arrives") << Racer::deleteAccount << false;
        QTest::addRow("deletion, then a 401 arrives") << Racer::deleteAccount << true;
    }
    void aSignOutOrDeletionDuringALoadWins() {
        QFETCH(Racer, racer);
        QFETCH(bool, answerFails);
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.answer(accountPath, accountAnswer(makeAccount()));
        f.make();
        f.run(f.store->refresh(false));
        QVERIFY(f.store->isSignedIn());

        // The next load's request stays open while the user acts.
        auto loading = f.begin(f.store->refresh(false));
        // One request came from the first load. The second has no answer left to take, so it stays
        // open until releaseHeld.
        QCOMPARE(f.sent(accountPath).size(), 2);
        f.routes.insert(logoutPath, [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{}); });
        // The member "success" has to be present: a 200 answer without it counts as a failed
        // deletion and would leave the user signed in.
        f.routes.insert(deletePath,
                        [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{{u"success"_s, true}}); });
        f.run(racer == Racer::signOut ? f.store->signOut() : f.store->deleteAccount());
        QVERIFY(!f.store->isSignedIn());
        // Revision and message are read once the operation has finished, so the late answer may
        // change neither. A 401 handled as an expiry would raise the revision and show the expiry
        // text.
        const qint64 revision = f.store->sessionRevision();
        const auto message = f.store->message();

        f.releaseHeld(accountPath, answerFails ? envelopeAnswer(401, u"expired"_s).outcome
                                               : accountAnswer(makeAccount()).outcome);
        drive(f.clock, loading);
        settle();
        QVERIFY(!f.store->isSignedIn());
        QCOMPARE(f.store->sessionRevision(), revision);
        QCOMPARE(f.store->message(), message);
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::signInRequired);
        // Token and snapshot are checked beside the store's own state, because a late account
        // answer that wrote the snapshot again would bring back an account the user had left.
        QCOMPARE(f.credentials->item, std::nullopt);
        QCOMPARE(f.cache->item, std::nullopt);
        QVERIFY(f.store->hasForgottenCache());
    }

    // The secret store applies its calls in the order they were made: a sign-in's save that is
    // still underway when the old session's 401 arrives must not be undone by that 401.
    void anExpiredSessionNeverRemovesTheTokenOfASignInUnderway() {
        StoreFixture f;
        f.credentials->item = u"token-old"_s;
        f.make();
        auto loading = f.begin(f.store->refresh(false));
        // This request belongs to the old session and stays open through the whole sign-in that
        // follows.
        QCOMPARE(f.sent(accountPath).size(), 1);

        f.routes.insert(u"/v2/auth/apple"_s, [](const HttpExchange &) {
            return accountAnswer(makeAccount(secondAccountID), u"token-new"_s);
        });
        // Both kinds of call are held so that their order matters. A remove issued by the 401
        // would stand behind the save and delete the new token once both had run.
        f.credentials->holding = {u"save"_s, u"remove"_s};
        auto signingIn = f.begin(f.store->signInWithApple(u"identity"_s, u"nonce"_s));
        QCOMPARE(f.credentials->waiting().size(), 1); // the save of the new token

        f.releaseHeld(accountPath, envelopeAnswer(401, u"expired"_s).outcome);
        // Released in the order they were asked, as the real store runs them.
        for (int round = 0; round < 4 && !f.credentials->waiting().isEmpty(); ++round) {
            // The list is read again in each round, since settling may add a call made in response
            // to the one just released. The limit of four rounds keeps the loop finite.
            f.credentials->waiting().first()->release.complete(true);
            settle();
        }
        drive(f.clock, loading);
        drive(f.clock, signingIn);
        settle();
        QCOMPARE(f.store->account(), std::optional(makeAccount(secondAccountID)));
        // The account alone would not show the damage: with a remove run after the save, the
        // second account could be on screen while its token was gone.
        QCOMPARE(f.credentials->item, std::optional(u"token-new"_s));
    }

    void destroyingTheStoreWhileItWaitsRunsNothingOfIt_data() {
        QTest::addColumn<Pending>("pending");
        QTest::addRow("account request") << Pending::accountRequest;
        QTest::addRow("catalog request") << Pending::catalogRequest;
        QTest::addRow("token read") << Pending::tokenRead;
        QTest::addRow("revocation") << Pending::revocation;
        QTest::addRow("snapshot write") << Pending::snapshotWrite;
    }
    void destroyingTheStoreWhileItWaitsRunsNothingOfIt() {
        QFETCH(Pending, pending);
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        // A request with neither a route nor a canned answer stays open. The first two rows
        // therefore leave answers out, while the other rows give the account a standing route so
        // that it is not what they wait for.
        if (pending == Pending::catalogRequest) {
            f.routes.remove(plansPath);
        } else if (pending != Pending::accountRequest) {
            f.routes.insert(accountPath, [](const HttpExchange &) { return accountAnswer(makeAccount()); });
        }
        if (pending == Pending::snapshotWrite) {
            f.cache->holding = {u"save"_s, u"remove"_s};
        }
        f.make();
        if (pending == Pending::tokenRead) {
            f.credentials->holding = {u"token"_s};
        }
        std::optional<Running<bool>> running;
        if (pending == Pending::revocation) {
            // The revocation needs a session to revoke, so this row signs in first. The logout
            // path has no route, which keeps that request open even after the sign-out itself has
            // finished.
            f.run(f.store->refresh(false));
            running = f.begin(f.store->signOut());
            QCOMPARE(f.sent(logoutPath).size(), 1);
        } else {
            running = f.begin(f.store->refresh(false));
        }
        int hooks = 0;
        // Set just before the reset, so the count covers the destruction and everything after it,
        // but none of the setup.
        f.store->changed = [&hooks] { ++hooks; };
        f.store.reset();
        // Every hold is released in every row, whichever one it used. The completions now arrive
        // with the store gone, and none may reach its `changed` hook.
        f.credentials->releaseNewestFirst();
        f.cache->releaseNewestFirst();
        f.releaseHeld(accountPath, accountAnswer(makeAccount()).outcome);
        f.releaseHeld(plansPath, plansAnswer().outcome);
        // Gives any timer left behind with a delay of up to five minutes the chance to fire.
        f.clock.advance(std::chrono::minutes(5));
        settle();
        QCOMPARE(hooks, 0);
        // The task must also come to an end: a caller waiting on it would otherwise hang once the
        // store is gone.
        QVERIFY(running->done());
    }

    // Walks the token through the paths where it is handled: a load, a sign-out that cannot revoke
    // it, a refresh while it is queued, and a sign-in that brings a new one.
    void theSessionTokenNeverReachesTheLog() {
        const QString secret = u"tok-SECRET-9f1c2e"_s;
        const QString fresh = u"tok-FRESH-77ab01"_s;
        StoreFixture f;
        f.credentials->item = secret;
        f.answer(accountPath, accountAnswer(makeAccount()));
        // The route stays offline for the whole test, so the old token remains queued and each
        // attempt to revoke it takes the failing path.
        f.routes.insert(logoutPath, [](const HttpExchange &) { return offline(); });
        f.routes.insert(u"/v2/auth/apple"_s,
                        [fresh](const HttpExchange &) { return accountAnswer(makeAccount(secondAccountID), fresh); });
        f.make();
        f.run(f.store->refresh(false));
        f.run(f.store->signOut());
        f.run(f.store->refresh(false));
        f.run(f.store->signInWithApple(u"identity-token-xyz"_s, u"nonce-abc"_s));
        QVERIFY(f.store->isSignedIn());
        QCOMPARE(f.credentials->item, std::optional(fresh));
        QVERIFY(!f.sent(logoutPath).isEmpty());

        // Looks at the structured fields first and names the event and key in the failure text,
        // without printing the value that leaked.
        for (const DiagnosticEvent &event : f.recorder.events()) {
            for (const DiagnosticFields *fields : {&event.metadata, &event.content}) {
                for (auto it = fields->cbegin(); it != fields->cend(); ++it) {
                    for (const QString &value : {secret, fresh, u"identity-token-xyz"_s, u"nonce-abc"_s}) {
                        QVERIFY2(!it.value().contains(value), qPrintable(event.name + u' ' + it.key()));
                    }
                }
            }
            QVERIFY(!event.message.value_or(QString()).contains(secret));
        }
        // The written bytes are searched separately, as they are what leaves the recorder. The
        // check for empty output comes first because a search in nothing would pass.
        const QByteArray written = f.recorder.writtenBytes();
        QVERIFY(!written.isEmpty());
        QVERIFY(!written.contains(secret.toUtf8()));
        QVERIFY(!written.contains(fresh.toUtf8()));
        // The snapshot keeps the account, never the token.
        QVERIFY(f.cache->item.has_value());
        QVERIFY(!f.cache->item->contains(secret));
        QVERIFY(!f.cache->item->contains(fresh));
    }
};

DZ_TEST_MAIN(AccountHostileAnswersTest)
#include "tst_hostile_answers.moc"
