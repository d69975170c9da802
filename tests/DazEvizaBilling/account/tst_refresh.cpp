// The account refresh: what each way a pass can end leaves in the store, refreshes folded into
// a running one, the reconcile request a cancelled refresh leaves for the next, the sign-in
// options' age and their shared load.
#include "AccountTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;

namespace {

// Each way a single pass can end. Stale means that a sign-out or sign-in ran to its end while the
// pass was waiting, so its result belongs to a session that is over.
enum class Pass {
    staleAfterTokenCheck,
    noToken,
    loaded,
    staleAfterRequest,
    expired,
    expiredButStale,
    failure,
    failureButStale,
    cancelled
};

const QString accountPath = u"/v2/account"_s;
const QString plansPath = u"/v2/billing/plans"_s;

// Turns the account into text a data column can hold. Any account whose id is not the first one's
// reads as "second".
QString accountName(const std::optional<SubscriberAccount> &account) {
    if (!account) {
        return u"none"_s;
    }
    return account->id == firstAccountID ? u"first"_s : u"second"_s;
}

} // namespace

Q_DECLARE_METATYPE(Pass)

class AccountRefreshTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In the stale rows the revision of 1 comes from the user's operation, and in the "expired"
    // row from the pass itself. A stale pass that also raised it would give 2.
    void eachOutcomeOfAPass_data() {
        QTest::addColumn<Pass>("pass");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("revision");
        QTest::addColumn<QString>("state");

        // Put in place before the pass starts. It survives a pass that loads or finds no token,
        // while an expiry, a failure or a cancellation replaces it.
        const QString earlier = u"earlier"_s;
        // The stale rows meet a sign-out (or, for the expiry, a sign-in) while the pass waits:
        // what remains is what that operation left, untouched by the pass.
        QTest::addRow("stale after the token check") << Pass::staleAfterTokenCheck << u"none"_s << true << false << QString() << qint64(1) << u"sign_in_required"_s;
        QTest::addRow("no token") << Pass::noToken << u"none"_s << true << false << earlier << qint64(0) << u"sign_in_required"_s;
        QTest::addRow("loaded") << Pass::loaded << u"first"_s << true << false << earlier << qint64(0) << u"available"_s;
        QTest::addRow("stale after the request") << Pass::staleAfterRequest << u"none"_s << true << false << QString() << qint64(1) << u"sign_in_required"_s;
        QTest::addRow("expired") << Pass::expired << u"none"_s << true << false << u"Your session expired. Sign in again."_s << qint64(1) << u"sign_in_required"_s;
        // The old session's 401 must leave the new one alone: the second account stays, with no
        // expiry message.
        QTest::addRow("expired but stale") << Pass::expiredButStale << u"second"_s << true << false << QString() << qint64(1) << u"available"_s;
        // `loaded` and `failed` are both true: `loaded` says that the first attempt has ended, not
        // that it brought an account.
        QTest::addRow("failure") << Pass::failure << u"none"_s << true << true << u"Down for a moment."_s << qint64(0) << u"verification_failed"_s;
        QTest::addRow("failure but stale") << Pass::failureButStale << u"none"_s << true << false << QString() << qint64(1) << u"sign_in_required"_s;
        // The visible outcome has the same shape as a failure; the difference lies in the log,
        // where no "account.refresh" record may appear.
        QTest::addRow("cancelled: shown, not reported") << Pass::cancelled << u"none"_s << true << true << u"cancelled"_s << qint64(0) << u"verification_failed"_s;
    }
    void eachOutcomeOfAPass() {
        QFETCH(Pass, pass);
        QFETCH(QString, account);
        QFETCH(bool, loaded);
        QFETCH(bool, failed);
        QFETCH(QString, message);
        QFETCH(qint64, revision);
        QFETCH(QString, state);

        StoreFixture f;
        f.credentials->item = pass == Pass::noToken ? std::nullopt : std::optional(u"token-1"_s);
        if (pass == Pass::expired) {
            // Set before make(), so the store has an account to lose. Its id is what the
            // "session.expired" record is checked for below.
            f.cache->item = AccountSnapshot::text(makeAccount(firstAccountID)); // the account shown
        }
        const bool stale = pass == Pass::staleAfterTokenCheck || pass == Pass::staleAfterRequest ||
                           pass == Pass::expiredButStale || pass == Pass::failureButStale;
        if (pass == Pass::staleAfterTokenCheck) {
            // Holds the pass at its token read, before any account request has been sent.
            f.credentials->holding = {u"token"_s};
        }
        f.make();
        f.store->setMessage(u"earlier"_s);

        auto refreshing = f.begin(f.store->refresh(false));
        if (pass == Pass::staleAfterTokenCheck) {
            QCOMPARE(f.credentials->waiting().size(), 1);
            // The pass's read is still waiting, but new reads are no longer held. The sign-out
            // below needs a token read of its own and would otherwise get stuck.
            f.credentials->holding.clear();
        } else if (stale) {
            QCOMPARE(f.sent(accountPath).size(), 1); // held
        }
        // This row uses a sign-in instead of a sign-out, so there is a new account and a new token
        // that a wrongly handled 401 could remove.
        if (pass == Pass::expiredButStale) {
            f.answer(u"/v2/auth/apple"_s, accountAnswer(makeAccount(secondAccountID), u"token-2"_s));
            f.run(f.store->signInWithApple(u"identity"_s, u"nonce"_s));
        } else if (stale) {
            f.run(f.store->signOut());
        }
        // Counted after the user's operation, so the difference at the end is due to the waiting
        // pass alone.
        const int changedBeforeTheEnd = f.changedCalls;

        // Ends the wait in the way the row asks for. A stale row gets the same answer as its fresh
        // counterpart, so a difference in the result can only come from the operation in between.
        switch (pass) {
        case Pass::staleAfterTokenCheck:
            f.credentials->waiting().first()->release.complete(true);
            settle();
            break;
        case Pass::loaded:
        case Pass::staleAfterRequest:
            f.releaseHeld(accountPath, accountAnswer(makeAccount(firstAccountID)).outcome);
            break;
        case Pass::expired:
        case Pass::expiredButStale:
            f.releaseHeld(accountPath, envelopeAnswer(401, u"Sign in again."_s).outcome);
            break;
        case Pass::failure:
        case Pass::failureButStale:
            f.releaseHeld(accountPath, envelopeAnswer(503, u"Down for a moment."_s).outcome);
            break;
        case Pass::cancelled:
            f.releaseHeld(accountPath, Cancelled{});
            break;
        // Without a token no request is sent, so there is nothing to release.
        case Pass::noToken:
            break;
        }
        drive(f.clock, refreshing);

        QCOMPARE(accountName(f.store->account()), account);
        QCOMPARE(f.store->accountLoaded(), loaded);
        QCOMPARE(f.store->accountLoadFailed(), failed);
        QCOMPARE(f.store->message().value_or(QString()), message);
        QCOMPARE(f.store->sessionRevision(), revision);
        QCOMPARE(QString(rawValue(f.store->accessState())), state);

        const QStringList names = f.names();
        // One completion record for every ending, whether the pass loaded, failed, was cancelled
        // or went stale.
        QCOMPARE(names.count(u"refresh.completed"_s), 1);
        QCOMPARE(names.contains(u"account.loaded"_s), pass == Pass::loaded);
        QCOMPARE(names.contains(u"session.expired"_s), pass == Pass::expired);
        // The names are compared whole. This one stands for a reported failure: the stale 503 and
        // the cancellation must not write it.
        QCOMPARE(names.contains(u"account.refresh"_s), pass == Pass::failure);
        QCOMPARE(names.contains(u"account.signed_out"_s), pass == Pass::noToken);
        // The pass that went stale at its token read has no request either: it notices the change
        // before it asks the service.
        QCOMPARE(f.sent(accountPath).isEmpty(), pass == Pass::noToken || pass == Pass::staleAfterTokenCheck);
        if (stale) {
            // The stale pass still ends with the record and `changed`, and only once.
            QCOMPARE(f.changedCalls, changedBeforeTheEnd + 1);
        }
        if (pass == Pass::expired) {
            QCOMPARE(f.credentials->item, std::nullopt);
            QCOMPARE(f.recorder.named(u"session.expired"_s).first().metadata.value(u"accountID"_s),
                     makeAccount(firstAccountID).idText());
        }
        if (pass == Pass::expiredButStale) {
            // The token saved by the sign-in is still stored, so the late 401 did not remove it.
            QCOMPARE(f.credentials->item, std::optional(u"token-2"_s));
        }
        if (pass == Pass::loaded) {
            const auto loadedEvent = f.recorder.named(u"account.loaded"_s).first();
            QCOMPARE(loadedEvent.metadata.value(u"provider"_s), u"apple"_s);
            QCOMPARE(loadedEvent.metadata.value(u"reconcile"_s), u"false"_s);
        }
    }

    // The second call is folded into the running pass and finishes first. As it asks for no
    // reconcile, it causes no further pass, and one request serves both.
    void aRefreshDuringARefreshReturnsAtOnce() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.make();
        auto first = f.begin(f.store->refresh(false));
        auto second = f.begin(f.store->refresh(false));
        QVERIFY(second.done() && !first.done());
        const auto coalesced = f.recorder.named(u"refresh.coalesced"_s);
        QCOMPARE(coalesced.size(), 1);
        QCOMPARE(coalesced.first().metadata.value(u"reconcile"_s), u"false"_s);
        f.releaseHeld(accountPath, accountAnswer(makeAccount()).outcome);
        drive(f.clock, first);
        QCOMPARE(f.sent(accountPath).size(), 1);
        QCOMPARE(f.recorder.named(u"refresh.completed"_s).size(), 1);
    }

    // Starting logs its record and then runs one ordinary refresh, without reconcile.
    void startingTheStoreLogsItAndLoadsTheAccountOnce() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.answer(accountPath, accountAnswer(makeAccount()));
        f.make();
        f.run(f.store->start());
        const auto started = f.recorder.named(u"store.started"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().level, DiagnosticLogLevel::info);
        QVERIFY(f.names().indexOf(u"store.started"_s) < f.names().indexOf(u"refresh.started"_s));
        QCOMPARE(f.sent(accountPath).size(), 1);
        QCOMPARE(f.recorder.named(u"account.loaded"_s).first().metadata.value(u"reconcile"_s), u"false"_s);
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::available);
    }

    // The secret store answers later than the request: a sign-in may land while the expired
    // token is being removed, and its session must survive the end of the expiry.
    void aSignInDuringTheExpiredTokensRemovalKeepsTheNewSession() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        // Only removals are held. The save made by the sign-in goes through, so the new session is
        // complete while the old token's removal is still open.
        f.credentials->holding = {u"remove"_s};
        f.answer(accountPath, envelopeAnswer(401, u"Sign in again."_s));
        f.answer(u"/v2/auth/apple"_s, accountAnswer(makeAccount(secondAccountID), u"token-2"_s));
        f.make();
        auto refreshing = f.begin(f.store->refresh(false));
        // The 401 and the removal it leads to arrive through the event loop. The test waits up to
        // five seconds for them, as a sign-in started earlier would miss the moment it is about.
        QVERIFY(QTest::qWaitFor([&] { return f.credentials->waiting().size() == 1; }, 5000));
        f.run(f.store->signInWithApple(u"identity"_s, u"nonce"_s));
        QCOMPARE(f.store->sessionRevision(), qint64(1));
        f.credentials->waiting().first()->release.complete(true);
        drive(f.clock, refreshing);
        QCOMPARE(accountName(f.store->account()), u"second"_s);
        // Still 1, the step made by the sign-in. If the expiry went on to its end, it would raise
        // the revision again and clear the second account.
        QCOMPARE(f.store->sessionRevision(), qint64(1));
        QCOMPARE(f.store->message(), std::nullopt);
        QVERIFY(!f.names().contains(u"account.cleared"_s));
    }

    // Two requests with reconcile during one pass are merged into a single extra pass: the passes
    // read false, then true, and not false, true, true.
    void reconcileRequestsDuringAPassMakeOneMorePass() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        // Each answer takes a second, which keeps the first pass open while the other two calls
        // come in.
        f.answer(accountPath, CannedAnswer{accountAnswer(makeAccount()).outcome, seconds(1)});
        f.answer(accountPath, CannedAnswer{accountAnswer(makeAccount()).outcome, seconds(1)});
        f.make();
        auto running = f.begin(f.store->refresh(false));
        f.begin(f.store->refresh(true));
        f.begin(f.store->refresh(true));
        drive(f.clock, running);
        QStringList passes;
        for (const auto &event : f.recorder.named(u"account.loaded"_s)) {
            passes.append(event.metadata.value(u"reconcile"_s));
        }
        QCOMPARE(passes, (QStringList{u"false"_s, u"true"_s}));
        // Both passes belong to the same refresh, so the completion is recorded once, after the
        // second.
        QCOMPARE(f.recorder.named(u"refresh.completed"_s).size(), 1);
    }

    void aCancelledRefreshLeavesItsReconcileRequestForTheNext() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.make();
        CancellationSource cancel;
        auto running = f.begin(f.store->refresh(false, cancel.token()));
        // This call is folded into the running refresh, and all that remains of it is the wish for
        // a reconcile pass.
        f.begin(f.store->refresh(true));
        cancel.cancel();
        // The account request has no answer, so the cancellation is what ends the pass.
        drive(f.clock, running);
        QCOMPARE(f.sent(accountPath).size(), 1); // no extra pass
        QVERIFY(!f.names().contains(u"account.refresh"_s));
        QCOMPARE(f.store->message(), std::optional(u"cancelled"_s));

        f.answer(accountPath, accountAnswer(makeAccount()));
        f.run(f.store->refresh(false));
        // The refresh was called with false but records true, because it takes over the request
        // the cancelled one could not serve. Dropping it with the cancellation would lose the
        // reconcile for good.
        QCOMPARE(f.recorder.named(u"account.loaded"_s).first().metadata.value(u"reconcile"_s), u"true"_s);
    }

    void theSignInOptionsAreLoadedOnceAnHourOnTheWallClock() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        // A standing route, since the account is asked for by each of the four refreshes and a
        // single canned answer would be used up by the first.
        f.routes.insert(accountPath, [](const HttpExchange &) { return accountAnswer(makeAccount()); });
        f.make();
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), 1);
        QCOMPARE(f.store->catalogLoadedAt(), std::optional(f.clock.wallTime()));
        QVERIFY(f.store->webSignInProviders().contains(AuthProvider::google));

        // The limit is met exactly: an age of 3599 s sends nothing, and the one second added below
        // makes it 3600 s and sends the second request.
        f.clock.advance(seconds(3599));
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), 1);
        f.clock.advance(seconds(1));
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), 2);
        // A wall clock set back makes the age negative: not due until an hour past the load.
        f.clock.setWallTime(f.clock.wallTime() - hours(2));
        // Two hours back and one forward put the age at minus one hour.
        f.clock.advance(hours(1));
        f.run(f.store->refresh(false));
        QCOMPARE(f.sent(plansPath).size(), 2);
        // The account has no such age limit: four refreshes sent four requests, while the options
        // were loaded twice.
        QCOMPARE(f.sent(accountPath).size(), 4);
    }

    // The second load joins the first one's request, and the single answer ends both.
    void twoLoadsOfTheOptionsSendOneRequest() {
        StoreFixture f;
        f.routes.remove(plansPath); // held
        f.make();
        auto first = f.begin(f.store->reloadCatalog());
        auto second = f.begin(f.store->reloadCatalog());
        QCOMPARE(f.sent(plansPath).size(), 1);
        f.releaseHeld(plansPath, plansAnswer({u"google"_s}).outcome);
        drive(f.clock, first);
        drive(f.clock, second);
        QCOMPARE(f.store->webSignInProviders(), QSet<AuthProvider>{AuthProvider::google});
        QCOMPARE(f.recorder.named(u"plans.loaded"_s).first().metadata.value(u"webSignInProviders"_s), u"google"_s);
    }

    // `answer` is an index into the array in the test below, so the rows and that array have to
    // keep the same order.
    void aFailedLoadOfTheOptionsOffersAppleAlone_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("recorded"); // level of "plans.load", or "" for none
        // One bad entry spoils the whole list: the "google" beside the number 7 is not kept. The
        // answer came from the service, so it is an error and not a matter of being offline.
        QTest::addRow("a number among the providers") << 0 << u"error"_s;
        QTest::addRow("offline") << 1 << u"info"_s;
        QTest::addRow("a time-out of the GET counts as offline") << 2 << u"info"_s;
        QTest::addRow("cancelled, without a word") << 3 << QString();
    }
    void aFailedLoadOfTheOptionsOffersAppleAlone() {
        QFETCH(int, answer);
        QFETCH(QString, recorded);
        StoreFixture f;
        f.make();
        f.run(f.store->reloadCatalog());
        // The first load offers two providers, so the empty set below shows that something was
        // withdrawn and not merely never loaded.
        QCOMPARE(f.store->webSignInProviders().size(), 2);
        const CannedAnswer answers[] = {
            jsonAnswer(200, QJsonObject{{u"webSignInProviders"_s, QJsonArray{u"google"_s, 7}}}),
            offline(),
            CannedAnswer{HttpTransportFailure{-1001, u"deadline"_s, {}}},
            CannedAnswer{Cancelled{}},
        };
        f.answer(plansPath, answers[answer]);
        f.run(f.store->reloadCatalog());
        QVERIFY(f.store->webSignInProviders().isEmpty());
        // Every kind of failure clears the load time, the silent cancellation included, so the
        // options do not pass for freshly loaded.
        QCOMPARE(f.store->catalogLoadedAt(), std::nullopt);
        const auto failures = f.recorder.named(u"plans.load"_s);
        // An empty `recorded` means that no record may exist. The level is read further down only
        // when there is one.
        QCOMPARE(failures.size(), recorded.isEmpty() ? 0 : 1);
        if (!recorded.isEmpty()) {
            QCOMPARE(QString(rawValue(failures.first().level)), recorded);
        }
    }
};

DZ_TEST_MAIN(AccountRefreshTest)
#include "tst_refresh.moc"
