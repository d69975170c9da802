// The store's two calls of a browser sign-in over canned answers: the start (its body, its
// strict answer, no state touched) and the exchange (the session routine in its order, what a
// reply without token or a failed Keychain write leaves, the busy gate, a refresh in flight
// whose late answer is dropped, and that neither the code, the verifier nor the token is
// logged).
#include "../account/AccountTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the store's start and exchange calls against answers the test supplies, and checks the
// request sent, the state left behind, the events and the log. A fixture holds the store, its
// credentials and a clock the test drives. An answer is either registered before the call, which
// then runs to its end, or left out, so that the request stays open until the test releases it.
// The last two tests use open requests to put a second operation in the middle of the first.
const QString startPath = u"/v2/auth/google/web/start"_s;
const QString exchangePath = u"/v2/auth/google/web/exchange"_s;
const QString accountPath = u"/v2/account"_s;
// This and the verifier carry a marked beginning, which the exchange test searches for in the
// written log.
const QString code = u"code-secret-0123456789abcdefghijklmnopqrstuv"_s;
const QString verifier = u"verifier-secret-0123456789abcdefghijklmnopqr"_s;

} // namespace

class WebSignInExchangeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // All rows are answered with status 200, so a failure can only come from reading the body. The
    // number 7 must not be turned into the text "7", and the text with spaces must not pass as a
    // URL.
    void startSendsTheChallengeAndDecodesStrictly_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("reads");
        QTest::addRow("url and state") << QByteArray("{\"url\":\"https://accounts.google.com/o?x=1\",\"state\":\"s-1\"}")
                                       << true;
        QTest::addRow("no state") << QByteArray("{\"url\":\"https://accounts.google.com/o\"}") << false;
        QTest::addRow("a url that is no URL") << QByteArray("{\"url\":\"not a url\",\"state\":\"s\"}") << false;
        QTest::addRow("a state that is a number") << QByteArray("{\"url\":\"https://a.example/\",\"state\":7}") << false;
    }

    void startSendsTheChallengeAndDecodesStrictly() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, reads);
        StoreFixture f;
        f.make();
        f.answer(startPath, CannedAnswer{httpAnswer(200, answer)});
        const auto start = drive(f.clock, f.store->beginWebSignIn(AuthProvider::google, u"chal-lenge"_s));
        QCOMPARE(start.has_value(), reads);
        if (reads) {
            QCOMPARE(start->url, QUrl(u"https://accounts.google.com/o?x=1"_s));
            QCOMPARE(start->state, u"s-1"_s);
        } else {
            // The caller receives the decoding error itself, not a general service error.
            QVERIFY(std::holds_alternative<DecodeError>(start.error()));
        }
        const auto sent = f.sent(startPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().body, QByteArray("{\"challenge\":\"chal-lenge\"}"));
        // The start belongs to no session yet, so it goes out without an Authorization header.
        QVERIFY(sent.first().request.rawHeader("Authorization").isEmpty());
        // These three checks hold for the failing rows too: a bad answer is returned to the caller
        // and leaves no message in the store and no change notice.
        QVERIFY(!f.store->busy());
        QCOMPARE(f.store->message(), std::nullopt);
        QCOMPARE(f.changedCalls, 0);
    }

    // The createdEvent column folds two facts into one number: -1 for no event, 0 for a sign-in to
    // an existing account, 1 for a new account.
    void exchange_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("keychainFails");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("createdEvent"); // -1: no event
        QTest::addColumn<QString>("message");
        const QByteArray account = QJsonDocument(accountJson(makeAccount())).toJson(QJsonDocument::Compact);
        QTest::addRow("a new account") << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\",\"created\":true}")
                                       << false << true << 1 << QString();
        // A missing "created" is no error; it reads as false, so the event is still sent.
        QTest::addRow("without created") << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\"}") << false
                                         << true << 0 << QString();
        QTest::addRow("no token") << QByteArray("{\"account\":" + account + "}") << false << false << -1
                                  << SubscriptionAPIError::invalidResponse().errorDescription();
        // The answer is the same as in the first row. Only the failing save makes the difference,
        // so the sign-in must not stand without a stored token.
        QTest::addRow("the Keychain write fails")
            << QByteArray("{\"account\":" + account + ",\"token\":\"token-9\",\"created\":true}") << true << false << -1
            << SessionCredentialError::localizedDescription();
    }

    void exchange() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, keychainFails);
        QFETCH(bool, signedIn);
        QFETCH(int, createdEvent);
        QFETCH(QString, message);
        StoreFixture f;
        f.make();
        if (keychainFails) {
            // Has to be set before the exchange runs, because the token is saved in the course of
            // it.
            f.credentials->failing.insert(u"save"_s, SessionCredentialError::keychain(-25300));
        }
        f.answer(exchangePath, CannedAnswer{httpAnswer(200, answer)});
        f.run(f.store->finishWebSignIn(AuthProvider::google, code, verifier));

        QCOMPARE(f.store->isSignedIn(), signedIn);
        // An absent message is read as an empty text, to match the empty column of the rows that
        // succeed.
        QCOMPARE(f.store->message().value_or(QString()), message);
        // Counts from 0 in a new store and moves to 1 only when the sign-in holds; a failed one
        // leaves it alone.
        QCOMPARE(f.store->sessionRevision(), qint64(signedIn ? 1 : 0));
        // Either the new token is stored or nothing is. A failed sign-in must not leave a token
        // behind.
        QCOMPARE(f.credentials->item, signedIn ? std::optional(u"token-9"_s) : std::nullopt);
        QCOMPARE(f.events.size(), createdEvent < 0 ? 0 : 1);
        if (createdEvent >= 0) {
            QCOMPARE(f.events.first(), SubscriptionEvent::signedIn(AuthProvider::google, createdEvent == 1));
        }
        QVERIFY(!f.store->busy());
        // Logged as it decoded, before the token was looked at, as the sign-in's provider.
        const auto exchanged = f.recorder.named(u"sign_in.exchanged"_s);
        // Also one in the two rows that end signed out, so this record means that an answer was
        // decoded, not that a session exists.
        QCOMPARE(exchanged.size(), 1);
        QCOMPARE(exchanged.first().metadata.value(u"provider"_s), u"google"_s);
        QCOMPARE(exchanged.first().metadata.value(u"flow"_s), u"web"_s);
        const auto sent = f.sent(exchangePath);
        QCOMPARE(sent.size(), 1);
        // Compared byte for byte, so the names, their order and the absence of further fields are
        // all fixed here.
        QCOMPARE(sent.first().body, QByteArray("{\"code\":\"" + code.toUtf8() + "\",\"verifier\":\"" + verifier.toUtf8() + "\"}"));
        QVERIFY(sent.first().request.rawHeader("Authorization").isEmpty());
        const QByteArray written = f.recorder.writtenBytes();
        // Searches for the marked beginnings, so a value that was cut short in the log would still
        // be found.
        QVERIFY(!written.contains("token-9") && !written.contains("code-secret") && !written.contains("verifier-secret"));
        QVERIFY(f.names().contains(u"web_sign_in.exchange.started"_s));
    }

    void theExchangeWaitsForNoOtherOperation() {
        StoreFixture f;
        f.make();
        // The first exchange is held at the service; a second one is skipped by the busy gate.
        auto first = f.begin(f.store->finishWebSignIn(AuthProvider::google, code, verifier));
        // No answer was registered for the path, so the first call is still waiting and the store
        // stays busy.
        QVERIFY(f.store->busy());
        // Set between the two calls so that any change by the skipped one would show. It must
        // neither clear nor replace the message.
        f.store->setMessage(u"older"_s);
        f.run(f.store->finishWebSignIn(AuthProvider::google, code, verifier));
        // Still the first request alone: the second call ended before sending anything.
        QCOMPARE(f.sent(exchangePath).size(), 1);
        QVERIFY(f.names().contains(u"web_sign_in.exchange.skipped"_s));
        QCOMPARE(f.store->message(), std::optional(u"older"_s));
        f.releaseHeld(exchangePath, httpAnswer(200, jsonBytes(QJsonObject{
                                                         {u"account"_s, accountJson(makeAccount())}, {u"token"_s, u"t"_s}})));
        // The skipped call must not have disturbed the first, which now gets its answer and signs
        // in.
        drive(f.clock, first);
        QVERIFY(f.store->isSignedIn());
    }

    void aRefreshInFlightIsDroppedWhenTheExchangeLands() {
        StoreFixture f;
        f.make();
        // A refresh of the signed-out store reads the token store first: hold its account answer.
        f.credentials->item = u"old-token"_s;
        // Has to begin before the exchange, so that its request belongs to the old token and is
        // still open when the new session arrives.
        auto refresh = f.begin(f.store->refresh(false));
        QCOMPARE(f.sent(accountPath).size(), 1);

        f.answer(exchangePath, accountAnswer(makeAccount(secondAccountID), u"new-token"_s, true));
        f.run(f.store->finishWebSignIn(AuthProvider::google, code, verifier));
        // A different account id is used for the exchange, so the checks can tell which of the two
        // operations had the last word.
        QCOMPARE(f.store->account()->id, secondAccountID);

        // The late answer names the first account (or says the old session expired): dropped.
        f.releaseHeld(accountPath, httpAnswer(401, jsonBytes(QJsonObject{
                                                        {u"error"_s, QJsonObject{{u"code"_s, u"unauthorized"_s},
                                                                                 {u"message"_s, u"Sign in again."_s}}}})));
        // The refresh must run to its end before the checks below, otherwise they would pass
        // without the late answer having been handled.
        drive(f.clock, refresh);
        QVERIFY(f.store->isSignedIn());
        QCOMPARE(f.store->account()->id, secondAccountID);
        // The 401 concerns the old token. Acting on it now would cost the user the session just
        // made, so the stored token has to remain the new one.
        QCOMPARE(f.credentials->item, std::optional(u"new-token"_s));
    }
};

DZ_TEST_MAIN(WebSignInExchangeTest)
#include "tst_exchange.moc"
