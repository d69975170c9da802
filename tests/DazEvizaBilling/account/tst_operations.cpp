// The user operations under the busy gate: sign-out with the revocation of old sessions (kept in
// memory until the service answers), deletion (whose confirmed deletion always clears the
// account), the native sign-in, and what a failure or a cancellation shows.
#include "AccountTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString accountPath = u"/v2/account"_s;
const QString logoutPath = u"/v2/auth/logout"_s;
const QString deletePath = u"/v2/account/delete"_s;
const QString applePath = u"/v2/auth/apple"_s;

// A store signed in as the first account with `token`.
void signIn(StoreFixture &f, const QString &token = u"token-1"_s) {
    f.credentials->item = token;
    // This answer is used up by the one refresh below. The next account request a test makes stays
    // open unless the test supplies another answer.
    f.answer(accountPath, accountAnswer(makeAccount()));
    f.make();
    f.run(f.store->refresh(false));
    QVERIFY(f.store->isSignedIn());
}

// Returns the whole header values in the order of the requests. A request without the header
// yields an empty string, so the list keeps one entry per request.
QStringList bearers(const QList<HttpExchange> &exchanges) {
    QStringList found;
    for (const auto &exchange : exchanges) {
        found.append(QString::fromUtf8(exchange.request.rawHeader("Authorization")));
    }
    return found;
}

} // namespace

class AccountOperationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSecondOperationWhileOneRunsIsSkipped() {
        StoreFixture f;
        signIn(f);
        // Holding the token read stops the sign-out at an early step: the gate is already closed,
        // but the account has not been cleared yet.
        f.credentials->holding = {u"token"_s};
        auto signingOut = f.begin(f.store->signOut());
        QVERIFY(f.store->busy());
        // This runs to its end while the sign-out is still open. The second operation is dropped,
        // not queued, so no deletion request follows later.
        f.run(f.store->deleteAccount());
        const auto skipped = f.recorder.named(u"account.delete.skipped"_s);
        QCOMPARE(skipped.size(), 1);
        QCOMPARE(skipped.first().metadata.value(u"reason"_s), u"busy"_s);
        // The skipped record can still name the account, because the waiting sign-out has not
        // cleared it.
        QCOMPARE(skipped.first().metadata.value(u"accountID"_s), makeAccount().idText());
        QVERIFY(f.sent(deletePath).isEmpty());

        // The hold is lifted before the waiting read is released, so any further token read goes
        // straight through instead of stopping the sign-out again.
        f.credentials->holding.clear();
        f.credentials->releaseNewestFirst();
        f.routes.insert(logoutPath, [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{{u"revoked"_s, true}}); });
        drive(f.clock, signingOut);
        QVERIFY(!f.store->busy() && !f.store->isSignedIn());
        QStringList names = f.names();
        // The account is cleared between the two sign-out records, so the completion is written
        // about a state that is already signed out.
        QVERIFY(names.indexOf(u"sign_out.started"_s) < names.indexOf(u"account.cleared"_s));
        QVERIFY(names.indexOf(u"account.cleared"_s) < names.indexOf(u"sign_out.completed"_s));
    }

    // The sign-out succeeds on this device without the service. What could not be done, the
    // revocation, is kept and tried again by the next refresh.
    void signingOutOfflineRevokesTheSessionAtTheNextRefresh() {
        StoreFixture f;
        signIn(f);
        f.answer(logoutPath, offline());
        f.run(f.store->signOut());
        QVERIFY(!f.store->isSignedIn());
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::signInRequired);
        QCOMPARE(f.credentials->item, std::nullopt);
        // The token has already left the secret store, so this queue is where the retry has to
        // find it.
        QCOMPARE(f.store->pendingRevocations(), QStringList{u"token-1"_s});
        const auto revoke = f.recorder.named(u"sign_out.revoke"_s);
        QCOMPARE(revoke.size(), 1);
        // Being offline is logged as info; a 503 from the service to the same request is logged as
        // an error.
        QCOMPARE(revoke.first().level, DiagnosticLogLevel::info);
        QCOMPARE(revoke.first().subsystem, u"auth"_s);
        const auto logout = f.sent(logoutPath).first();
        // The body is an empty object: the session to revoke is named by the Authorization header
        // alone.
        QCOMPARE(logout.body, QByteArray("{}"));
        QCOMPARE(bearers({logout}), QStringList{u"Bearer token-1"_s});
        const auto signedOut = f.recorder.named(u"access.changed"_s).last();
        QCOMPARE(signedOut.metadata.value(u"accessState"_s), u"sign_in_required"_s);
        QCOMPARE(signedOut.metadata.value(u"accountPresent"_s), u"false"_s);

        f.answer(logoutPath, jsonAnswer(200, QJsonObject{{u"revoked"_s, true}}));
        f.run(f.store->refresh(false));
        // The refresh sends the revocation although nobody is signed in and no token is stored.
        // The 200 answer then empties the queue.
        QCOMPARE(f.sent(logoutPath).size(), 2);
        QVERIFY(f.store->pendingRevocations().isEmpty());

        // A second sign-out finds no token: nothing queued, the lines still written.
        f.run(f.store->signOut());
        QCOMPARE(f.sent(logoutPath).size(), 2);
        QCOMPARE(f.recorder.named(u"sign_out.completed"_s).size(), 2);
        QCOMPARE(f.recorder.named(u"account.cleared"_s).size(), 2);
    }

    // What counts is whether the service still holds the session. A 200 or a 401 lets the token
    // go, while being offline or a 503 keeps it for another try.
    void eachQueuedTokenLeavesTheQueueOnlyWhenTheServiceLetGoOfIt() {
        StoreFixture f;
        signIn(f);
        f.answer(logoutPath, offline());
        f.run(f.store->signOut()); // token-1 queued
        // Written straight into the credentials, so the next sign-out finds a second token without
        // a sign-in in between.
        f.credentials->item = u"token-2"_s;
        f.answer(logoutPath, envelopeAnswer(503, u"Busy."_s)); // token-1 fails again
        f.answer(logoutPath, envelopeAnswer(401, u"Unknown session."_s)); // token-2: gone already
        f.run(f.store->signOut());
        settle();
        // The queue is worked from the oldest token on, and one failure does not stop it: token-1
        // goes out offline, again to meet the 503, and token-2 still gets its turn.
        QCOMPARE(bearers(f.sent(logoutPath)),
                 (QStringList{u"Bearer token-1"_s, u"Bearer token-1"_s, u"Bearer token-2"_s}));
        QCOMPARE(f.store->pendingRevocations(), QStringList{u"token-1"_s});
        const auto revoke = f.recorder.named(u"sign_out.revoke"_s);
        QCOMPARE(revoke.size(), 2); // the offline one and the 503; never the 401
        // The last record is the 503. If the 401 had been taken for a failure, there would be
        // three records and token-2 would still be queued.
        QCOMPARE(revoke.last().level, DiagnosticLogLevel::error);
    }

    // One revocation runs at a time. A token added meanwhile joins the queue but is not picked up
    // by the run that is already waiting.
    void aTokenQueuedDuringARevocationWaitsForTheNextOne() {
        StoreFixture f;
        signIn(f);
        // The sign-out returns although its logout request is unanswered, so the user never waits
        // for the revocation.
        f.run(f.store->signOut()); // token-1: the logout is held
        QCOMPARE(f.sent(logoutPath).size(), 1);
        f.credentials->item = u"token-2"_s;
        f.run(f.store->signOut());
        QCOMPARE(f.sent(logoutPath).size(), 1);
        // A token stays in the queue while its request is open, so it is not lost if that request
        // fails.
        QCOMPARE(f.store->pendingRevocations(), (QStringList{u"token-1"_s, u"token-2"_s}));
        f.releaseHeld(logoutPath, jsonAnswer(200, QJsonObject{{u"revoked"_s, true}}).outcome);
        // Only the answered token leaves. token-2 remains until a later sign-out or refresh starts
        // another revocation.
        QCOMPARE(f.store->pendingRevocations(), QStringList{u"token-2"_s});
    }

    // A row counts as cleared when the service confirmed the deletion. The other rows keep the
    // account and its token and show the reason.
    void deletion_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("message");
        // With status 200 the presence of "success" confirms the deletion; its value is not
        // consulted.
        QTest::addRow("confirmed, even with success false") << 200 << QByteArray("{\"success\":false}") << true
                                                           << u"Your account has been deleted."_s;
        // The answer cannot be read as a confirmation, so the user sees the format error. Its
        // apostrophes are typographic ones and have to match exactly.
        QTest::addRow("an answer without success") << 200 << QByteArray("{}") << false
                                                   << u"The data couldn’t be read because it isn’t in the correct format."_s;
        // The text inside the service's error envelope is shown word for word; the HTML row below
        // has no envelope and gets a general text instead.
        QTest::addRow("refused by the service") << 403 << QByteArray("{\"error\":{\"message\":\"Not allowed.\"}}") << false
                                                << u"Not allowed."_s;
        QTest::addRow("an HTML error page") << 502 << QByteArray("<html/>") << false
                                            << u"Account services are unavailable. Try again."_s;
    }
    void deletion() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cleared);
        QFETCH(QString, message);
        StoreFixture f;
        signIn(f);
        f.answer(deletePath, CannedAnswer{httpAnswer(status, body)});
        f.run(f.store->deleteAccount());
        // The sense is inverted here and for the token: `cleared` means that neither the account
        // nor the token is left.
        QCOMPARE(f.store->isSignedIn(), !cleared);
        QCOMPARE(f.store->message(), std::optional(message));
        QCOMPARE(f.credentials->item.has_value(), !cleared);
        QVERIFY(f.store->pendingRevocations().isEmpty()); // a deleted account's token is not revoked
        const auto sent = f.sent(deletePath).first();
        QCOMPARE(sent.body, QByteArray("{\"confirmation\":\"DELETE\"}"));
        QCOMPARE(bearers({sent}), QStringList{u"Bearer token-1"_s});
        // The two outcomes have different event names: the ".completed" one for a confirmed
        // deletion, the plain one, at error level, for a failed one.
        QCOMPARE(f.recorder.named(cleared ? u"account.delete.completed"_s : u"account.delete"_s).size(), 1);
        if (!cleared) {
            QCOMPARE(f.recorder.named(u"account.delete"_s).first().level, DiagnosticLogLevel::error);
        }
    }

    // Once the service confirmed the deletion, the account leaves the screen even when the token
    // cannot be removed; the failed removal is reported, and the next refresh meets a 401.
    void aDeletedAccountIsClearedEvenWhenItsTokenStays() {
        StoreFixture f;
        signIn(f);
        // The failure is in force until `failing` is cleared below, so it meets the deletion's
        // removal but not the one the later refresh makes.
        f.credentials->failing.insert(u"remove"_s, SessionCredentialError::keychain(-25293));
        f.answer(deletePath, jsonAnswer(200, QJsonObject{{u"success"_s, true}}));
        f.run(f.store->deleteAccount());
        QVERIFY(!f.store->isSignedIn());
        QCOMPARE(f.store->message(), std::optional(u"Your account has been deleted."_s));
        const auto removal = f.recorder.named(u"credentials.remove"_s);
        // The removal's failure has a record of its own beside the completed deletion, so the log
        // shows both that the account is gone and that its token stayed.
        QCOMPARE(removal.size(), 1);
        QCOMPARE(removal.first().level, DiagnosticLogLevel::error);
        QCOMPARE(f.recorder.named(u"account.delete.completed"_s).size(), 1);
        // The snapshot goes even though the token stays; otherwise the deleted account could be
        // shown again from the cache.
        QCOMPARE(f.store->cachedSnapshot(), std::nullopt);

        f.credentials->failing.clear();
        // The leftover token makes this refresh ask for the account. The 401 is then handled as an
        // expiry, which removes the token at last.
        f.answer(accountPath, envelopeAnswer(401, u"Sign in again."_s));
        f.run(f.store->refresh(false));
        QCOMPARE(f.credentials->item, std::nullopt);
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::signInRequired);
    }

    // The missing token is noticed before anything is sent, and the user is told to sign in
    // instead of seeing a service error.
    void deletingWithoutATokenAsksToSignIn() {
        StoreFixture f;
        f.make();
        f.run(f.store->deleteAccount());
        QCOMPARE(f.store->message(), std::optional(SubscriptionAPIError::signInRequiredDescription()));
        QVERIFY(f.sent(deletePath).isEmpty());
    }

    // Removing the token comes before clearing the account. When the removal fails, the sign-out
    // stops there and the session stays as it was.
    void aSignOutTheSecretStoreRefusesKeepsTheUserSignedIn() {
        StoreFixture f;
        signIn(f);
        f.credentials->failing.insert(u"remove"_s, SessionCredentialError::keychain(-25293));
        f.run(f.store->signOut());
        QVERIFY(f.store->isSignedIn());
        // The token is still in use, so it must not be queued: revoking it would end at the
        // service the session the user keeps here.
        QVERIFY(f.store->pendingRevocations().isEmpty());
        QCOMPARE(f.store->message(), std::optional(SessionCredentialError::localizedDescription()));
        // The failure record can name the account because it was not cleared.
        QCOMPARE(f.recorder.named(u"sign_out"_s).first().metadata.value(u"accountID"_s), makeAccount().idText());
    }

    void theNativeSignIn_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("createdEvents"); // -1: no event
        // The account is linked to Google and not to Apple, although the sign-in goes through
        // Apple. This separates the provider of the sign-in from the links of the account.
        const QByteArray account = "{\"id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\",\"appleLinked\":false,\"googleLinked\":true}";
        QTest::addRow("a new account") << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\",\"created\":true}")
                                       << false << true << QString() << 1;
        // A missing "created" reads as false, so the event is sent with 0 rather than left out,
        // and the sign-in still succeeds.
        QTest::addRow("without created") << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\"}") << false
                                         << true << QString() << 0;
        // An account without a token is no session: the whole answer counts as invalid and nothing
        // of it is kept.
        QTest::addRow("without a token") << QByteArray("{\"account\":" + account + "}") << false << false
                                         << SubscriptionAPIError::invalidResponse().errorDescription() << -1;
        // The answer is good here, but the token cannot be stored. The user stays signed out,
        // since the session could not be found again later.
        QTest::addRow("the token cannot be saved") << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\"}")
                                                   << true << false << SessionCredentialError::localizedDescription() << -1;
    }
    void theNativeSignIn() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, saveFails);
        QFETCH(bool, signedIn);
        QFETCH(QString, message);
        QFETCH(int, createdEvents);
        StoreFixture f;
        if (saveFails) {
            f.credentials->failing.insert(u"save"_s, SessionCredentialError::keychain(-25293));
        }
        f.make();
        f.answer(applePath, CannedAnswer{httpAnswer(200, answer)});
        f.run(f.store->signInWithApple(u"identity-secret-1"_s, u"nonce-secret-2"_s));
        QCOMPARE(f.store->isSignedIn(), signedIn);
        QCOMPARE(f.store->message().value_or(QString()), message);
        // A completed sign-in raises the revision by one, from 0 to 1. A failed one leaves it
        // alone.
        QCOMPARE(f.store->sessionRevision(), qint64(signedIn ? 1 : 0));
        QCOMPARE(f.credentials->item.has_value(), signedIn);
        QCOMPARE(f.events.size(), createdEvents < 0 ? 0 : 1);
        if (createdEvents >= 0) {
            // The provider is the one used for signing in, not one read from the account, which
            // here is linked to Google only.
            QCOMPARE(f.events.first(), SubscriptionEvent::signedIn(AuthProvider::apple, createdEvents == 1));
        }
        // The answer was logged before it was checked, with the provider of the sign-in.
        const auto exchanged = f.recorder.named(u"sign_in.exchanged"_s);
        // One record in every row, including those where the token is missing or cannot be saved.
        QCOMPARE(exchanged.size(), 1);
        QCOMPARE(exchanged.first().metadata.value(u"provider"_s), u"apple"_s);
        QCOMPARE(exchanged.first().metadata.value(u"flow"_s), u"native"_s);
        const auto sent = f.sent(applePath).first();
        // The sign-in has no session yet, so the request goes out without a bearer token.
        QVERIFY(sent.request.rawHeader("Authorization").isEmpty());
        QCOMPARE(sent.body, QByteArray("{\"identityToken\":\"identity-secret-1\",\"nonce\":\"nonce-secret-2\"}"));
        // Neither the token nor a body value reaches the log.
        const QByteArray written = f.recorder.writtenBytes();
        QVERIFY(!written.contains("token-9") && !written.contains("identity-secret-1") && !written.contains("nonce-secret-2"));
    }

    // A cancellation is shown to the user like a failure but leaves no error record, and the
    // account remains.
    void aCancelledOperationShowsItsDescriptionAndReportsNothing() {
        StoreFixture f;
        signIn(f);
        f.answer(deletePath, CannedAnswer{Cancelled{}});
        f.run(f.store->deleteAccount());
        QVERIFY(f.store->isSignedIn());
        QCOMPARE(f.store->message(), std::optional(u"cancelled"_s));
        QVERIFY(f.recorder.named(u"account.delete"_s).isEmpty());
        // The gate has to open on this path too, or every later operation would be skipped as
        // busy.
        QVERIFY(!f.store->busy());
    }

    // The access state is recorded when it changes and not once per operation: the second sign-out
    // finds the same state as the first left.
    void twoOperationsThatChangeNothingRecordTheAccessStateOnce() {
        StoreFixture f;
        f.make();
        f.run(f.store->signOut());
        f.run(f.store->signOut());
        QCOMPARE(f.recorder.named(u"access.changed"_s).size(), 1);
    }

    // Destroying the store while a request, a secret-store call and a revocation wait runs
    // nothing of it afterwards.
    void destroyingTheStoreMidOperation() {
        StoreFixture f;
        signIn(f);
        f.run(f.store->signOut()); // the logout stays held
        f.credentials->item = u"token-2"_s;
        auto refreshing = f.begin(f.store->refresh(false)); // the account request stays held
        // These holds are set after the refresh has begun, so they catch calls made from here on
        // and leave the open account request as it is.
        f.cache->holding = {u"save"_s};
        f.credentials->holding = {u"token"_s};
        auto deleting = f.begin(f.store->deleteAccount()); // not busy: it waits on the request
        // Both tasks must still be waiting, or destroying the store would interrupt nothing and
        // the checks below would prove nothing.
        QVERIFY(!refreshing.done() && !deleting.done());
        // The two baselines are taken right before the reset; whatever comes on top of them was
        // caused by the destruction or ran after it.
        const int changedBefore = f.changedCalls;
        const QStringList namesBefore = f.names();
        f.store.reset();
        f.credentials->releaseNewestFirst();
        f.cache->releaseNewestFirst();
        settle();
        // A minute passes on the test's clock, so a delayed step left behind by the store would
        // come due and show in the counts.
        f.clock.advance(std::chrono::seconds(60));
        settle();
        QVERIFY(refreshing.done() && deleting.done());
        QCOMPARE(f.changedCalls, changedBefore);
        QStringList storeEvents = f.names().mid(namesBefore.size());
        storeEvents.removeAll(u"request.cancelled"_s); // the client's own record of the end
        QCOMPARE(storeEvents, QStringList{});
    }
};

DZ_TEST_MAIN(AccountOperationsTest)
#include "tst_operations.moc"
