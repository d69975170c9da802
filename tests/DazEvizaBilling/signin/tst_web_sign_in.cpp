// A browser sign-in from the button's press to the exchange, over canned account answers and
// the test browser: the failure table (stage, message, failure event after each), the cancelled
// login that clears the message, the second press that is skipped, the 10-minute end of a
// browser that never comes back (on the ManualClock), the callback that arrives when nobody
// waits, and that nothing secret reaches the log.
#include "../account/AccountTestSupport.h"
#include "DazEvizaBilling/WebSignIn.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString startPath = u"/v2/auth/google/web/start"_s;
const QString exchangePath = u"/v2/auth/google/web/exchange"_s;
const QString page = u"https://accounts.google.com/o/oauth2/auth?client=1"_s;
const QString state = u"state-from-the-service-77"_s;
// 26 + 10 + 4 + 3 gives 43 characters, the same length as a code the sign-in accepts, so the rows
// below fail for their own reason and not because of the code.
const QString code43 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x"_s;
// Most faults share this one text, so the message alone cannot tell them apart; the table checks
// the stage for that. Taking the text from the error keeps the table valid when its wording
// changes.
const QString invalidText = SubscriptionAPIError::invalidResponse().errorDescription();

// The state is the same in every answer, so a test can build the matching callback without reading
// it back. Only the page varies, for the rows about the host rule.
CannedAnswer startAnswer(const QString &url = page) {
    return jsonAnswer(200, QJsonObject{{u"url"_s, url}, {u"state"_s, state}});
}

// The order of the members matters. The session refers to browser and to the clock in f, and the
// runner refers to the session, so each comes after what it uses and is destroyed before it. The
// random source captures this, so a fixture must stay where it was built.
struct SignInFixture {
    StoreFixture f;
    SimulatedUrlOpener browser;
    WebAuthenticationSession session{browser, f.clock};
    // Read at each call of the random source, so a test can still change it after the constructor
    // has built the runner.
    bool randomWorks = true;
    std::unique_ptr<WebSignIn> signIn;

    explicit SignInFixture(bool withLog = true, AccountReporting reporting = {}) {
        f.make(withLog, reporting);
        signIn = std::make_unique<WebSignIn>(WebSignIn::Dependencies{
            .session = session, .clock = f.clock, .random = [this](std::span<unsigned char> bytes) {
                if (!randomWorks) {
                    return false;
                }
                // Constant bytes make the verifier predictable: a test can compute it again from
                // 32 bytes of 7 and search the log for it.
                std::fill(bytes.begin(), bytes.end(), 7);
                return true;
            }});
    }
    Running<bool> press() { return f.begin(signIn->signIn(AuthProvider::google, *f.store)); }
    // Takes the last event of that name. An empty result can mean that there was no such event, so
    // a wrong outcome shows up as a stage that does not match.
    [[nodiscard]] QString stageOf(const QString &event) {
        const auto found = f.recorder.named(event);
        return found.isEmpty() ? QString() : found.last().metadata.value(u"stage"_s);
    }
};

enum class Browser { callback, error, nothing, closed };

} // namespace

class WebSignInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("callback"); // the URL the browser comes back with
        QTest::addColumn<QString>("stage");     // where it ended
        QTest::addColumn<QString>("message");   // the store's message afterwards ("-": none)
        QTest::addColumn<bool>("failureEvent");
        QTest::addColumn<bool>("cancelledEvent");
        const QString none = u"-"_s;
        const QString good = u"dazeviza-app://sign-in?state="_s + state + u"&code="_s + code43;
        // The random bytes are needed for the challenge that the start call sends, so this fault
        // ends the sign-in before any request goes out.
        QTest::addRow("the random source fails") << u"random"_s << QString() << u"pkce"_s << invalidText << true << false;
        QTest::addRow("the start call fails") << u"start503"_s << QString() << u"start"_s << u"Down for a while."_s << true
                                              << false;
        // The start call itself succeeds in this row and the next two. The page it names is
        // refused, and that still counts as the start stage, because the browser has not been
        // asked for anything yet.
        QTest::addRow("an http page") << u"http"_s << QString() << u"start"_s << invalidText << true << false;
        QTest::addRow("a page on a subdomain") << u"subdomain"_s << QString() << u"start"_s << invalidText << true << false;
        QTest::addRow("a file URL") << u"file"_s << QString() << u"start"_s << invalidText << true << false;
        QTest::addRow("the browser does not start") << u"noBrowser"_s << QString() << u"browser"_s << invalidText << true
                                                    << false;
        QTest::addRow("the user closes the browser") << u"closed"_s << QString() << u"browser"_s << none << false << true;
        // Only the cancelled error ends quietly. Any other code of the same type is a failure and
        // shows its own text, not the general one.
        QTest::addRow("another browser error")
            << u"error2"_s << QString() << u"browser"_s
            << WebAuthenticationSessionError{2}.errorDescription() << true << false;
        QTest::addRow("neither URL nor error") << u"nothing"_s << QString() << u"browser"_s << invalidText << true << false;
        QTest::addRow("a wrong state") << u"callback"_s << u"dazeviza-app://sign-in?state=x&code="_s + code43
                                       << u"callback"_s << invalidText << true << false;
        // The state matches, so the provider's error is taken as the user's own refusal: no
        // message and no failure event. The next row differs only in its state and is a failure.
        QTest::addRow("error with the right state")
            << u"callback"_s << u"dazeviza-app://sign-in?state="_s + state + u"&error=access_denied"_s << u"callback"_s
            << none << false << true;
        QTest::addRow("error with a wrong state") << u"callback"_s << u"dazeviza-app://sign-in?state=no&error=x"_s
                                                  << u"callback"_s << invalidText << true << false;
        QTest::addRow("two codes") << u"callback"_s << good + u"&code="_s + code43 << u"callback"_s << invalidText << true
                                   << false;
        QTest::addRow("success") << u"callback"_s << good << u"exchange"_s << none << false << false;
    }

    void failures() {
        QFETCH(QString, fault);
        QFETCH(QString, callback);
        QFETCH(QString, stage);
        QFETCH(QString, message);
        QFETCH(bool, failureEvent);
        QFETCH(bool, cancelledEvent);
        SignInFixture s;
        // Each row starts with a message from before, so a row that expects none proves that the
        // sign-in cleared it and not merely that it wrote nothing.
        s.f.store->setMessage(u"an older message"_s);
        s.randomWorks = fault != u"random"_s;
        s.browser.opens = fault != u"noBrowser"_s;
        if (fault == u"start503"_s) {
            s.f.answer(startPath, envelopeAnswer(503, u"Down for a while."_s));
        } else if (fault == u"http"_s) {
            s.f.answer(startPath, startAnswer(u"http://accounts.google.com/o/oauth2/auth"_s));
        } else if (fault == u"subdomain"_s) {
            s.f.answer(startPath, startAnswer(u"https://x.accounts.google.com/o/oauth2/auth"_s));
        } else if (fault == u"file"_s) {
            s.f.answer(startPath, startAnswer(u"file:///etc/passwd"_s));
        } else {
            s.f.answer(startPath, startAnswer());
        }
        // The exchange could succeed in every row. A fault that slipped through to it would
        // therefore end signed in, and the check of isSignedIn below would catch it.
        s.f.answer(exchangePath, accountAnswer(makeAccount(), u"token-secret-5"_s, true));

        auto running = s.press();
        // Busy exactly while it waits for the browser, here.
        QCOMPARE(s.signIn->busy(), s.session.waiting());
        if (fault == u"closed"_s) {
            s.session.cancel();
        } else if (fault == u"error2"_s) {
            // Both a URL and an error are handed over; the row expects the error's text, so the
            // error has to win over the URL.
            s.session.complete(QUrl(page), WebAuthenticationSessionError{2});
        } else if (fault == u"nothing"_s) {
            s.session.complete(std::nullopt, std::nullopt);
        } else if (fault == u"callback"_s) {
            // The session takes the callback even when its state is wrong, because it looks at
            // where the URL points and not at the state. The refusal comes afterwards in the
            // sign-in, which is why those rows end in the callback stage.
            QVERIFY(s.session.deliver(QUrl(callback, QUrl::StrictMode)));
        }
        drive(s.f.clock, running);

        QVERIFY(!s.signIn->busy());
        QCOMPARE(s.signIn->activeProvider(), std::nullopt);
        QVERIFY(!s.session.waiting());
        QCOMPARE(s.f.store->message().value_or(u"-"_s), message);
        // A run ends in one of three events: web_sign_in for a failure, or the cancelled or
        // finished one. The stage is read from the event this row expects, and the two counts
        // below make sure that no other ending was recorded beside it.
        QCOMPARE(s.stageOf(failureEvent ? u"web_sign_in"_s
                                        : (cancelledEvent ? u"web_sign_in.cancelled"_s : u"web_sign_in.finished"_s)),
                 stage);
        QCOMPARE(s.f.recorder.named(u"web_sign_in"_s).size(), failureEvent ? 1 : 0);
        QCOMPARE(s.f.recorder.named(u"web_sign_in.cancelled"_s).size(), cancelledEvent ? 1 : 0);
        // The page is opened only once it passed the host rule.
        const bool pageAllowed = fault != u"random"_s && fault != u"start503"_s && fault != u"http"_s &&
                                 fault != u"subdomain"_s && fault != u"file"_s;
        // The row whose browser does not start is among the allowed ones: the test browser records
        // the address even when it refuses to open it.
        QCOMPARE(s.browser.opened, pageAllowed ? QList<QUrl>{QUrl(page)} : QList<QUrl>{});
        // One request also in the row answered with 503: a failed start is not tried again.
        QCOMPARE(s.f.sent(startPath).size(), fault == u"random"_s ? 0 : 1);
        QCOMPARE(s.f.store->isSignedIn(), stage == u"exchange"_s);
        if (stage == u"exchange"_s) {
            QCOMPARE(s.f.recorder.named(u"web_sign_in.finished"_s).first().metadata.value(u"signedIn"_s), u"true"_s);
            // The exchange carried the verifier of the challenge that was sent.
            const auto started = QJsonDocument::fromJson(s.f.sent(startPath).first().body).object();
            const auto exchanged = QJsonDocument::fromJson(s.f.sent(exchangePath).first().body).object();
            QCOMPARE(exchanged.value(u"code"_s).toString(), code43);
            // The challenge went out with the start call and the verifier only with the exchange.
            // Deriving the challenge again from the verifier shows that both came from the same
            // pair.
            QCOMPARE(PKCE::challengeFor(exchanged.value(u"verifier"_s).toString()),
                     started.value(u"challenge"_s).toString());
            // The dot in the filter keeps out the plain web_sign_in failure event.
            QCOMPARE(s.f.names().filter(u"web_sign_in."_s).first(), u"web_sign_in.started"_s);
        }
        // Of the callback rows only the one with access_denied and the right state passes this
        // condition.
        if (fault == u"callback"_s && callback.contains(u"error="_s) && cancelledEvent) {
            const auto received = s.f.recorder.named(u"web_sign_in.callback_received"_s).first().metadata;
            QCOMPARE(received.value(u"providerError"_s), u"access_denied"_s);
            // The URL had state before error, so the names are logged in their own order and not
            // in that of the query. Only names are listed, which keeps the value of state out of
            // the log.
            QCOMPARE(received.value(u"queryFields"_s), u"error,state"_s);
        }
        // Neither code, state, verifier nor token is written anywhere in the log.
        const QByteArray written = s.f.recorder.writtenBytes();
        // The search covers the bytes as written, so a secret inside any field of any event would
        // be found. The verifier is computed again from the fixture's constant random bytes.
        QVERIFY(!written.contains(code43.toUtf8()) && !written.contains(state.toUtf8()) &&
                !written.contains("token-secret-5") && !written.contains(PKCE::fromBytes(QByteArray(32, 7)).verifier.toUtf8()));
    }

    void aSecondPressIsSkippedAndLeavesTheRunningOneAlone() {
        SignInFixture s;
        s.f.answer(startPath, startAnswer());
        auto running = s.press();
        QCOMPARE(s.signIn->stage(), u"browser"_s);
        // Set after the first press, which clears older messages, so only the second press could
        // remove it before the check.
        s.f.store->setMessage(u"kept"_s);
        auto second = s.f.begin(s.signIn->signIn(AuthProvider::apple, *s.f.store));
        // Done without any turn of the clock: the press is refused before its first wait. The
        // event names both the provider that was asked for and the one that is running.
        QVERIFY(second.done());
        const auto skipped = s.f.recorder.named(u"web_sign_in.skipped"_s);
        QCOMPARE(skipped.size(), 1);
        QCOMPARE(skipped.first().metadata,
                 (DiagnosticFields{{u"provider"_s, u"apple"_s}, {u"activeProvider"_s, u"google"_s}}));
        QCOMPARE(s.signIn->activeProvider(), std::optional(AuthProvider::google));
        QCOMPARE(s.signIn->stage(), u"browser"_s);
        QVERIFY(s.session.waiting());
        QCOMPARE(s.browser.opened.size(), 1);
        QCOMPARE(s.f.store->message(), std::optional(u"kept"_s));
        // Ends the first sign-in, so that it does not outlive the test in its browser wait.
        s.session.cancel();
        drive(s.f.clock, running);
    }

    void aBrowserThatNeverComesBackEndsAfterTenMinutes() {
        SignInFixture s;
        s.f.store->setMessage(u"older"_s);
        s.f.answer(startPath, startAnswer());
        auto running = s.press();
        QVERIFY(s.session.waiting());
        // After 9 minutes 59 seconds the sign-in is still busy, and the next second makes it ten
        // minutes. The end then looks like a browser the user closed: a cancelled event in the
        // browser stage, the older message gone and no failure event.
        s.f.clock.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
        settle();
        QVERIFY(s.signIn->busy());
        s.f.clock.advance(std::chrono::seconds(1));
        settle();
        QVERIFY(running.done());
        QVERIFY(!s.signIn->busy());
        QCOMPARE(s.f.store->message(), std::nullopt);
        QCOMPARE(s.stageOf(u"web_sign_in.cancelled"_s), u"browser"_s);
        QCOMPARE(s.f.recorder.named(u"web_sign_in"_s).size(), 0);
        // A callback after the end is dropped: nobody waits.
        QVERIFY(!s.session.deliver(QUrl(u"dazeviza-app://sign-in?state="_s + state + u"&code="_s + code43)));
        // The late callback carries the right state and a good code, so only the ended wait keeps
        // it from starting an exchange.
        QCOMPARE(s.f.sent(exchangePath).size(), 0);
    }

    void onlyTheFirstCallbackCounts() {
        SignInFixture s;
        s.f.answer(startPath, startAnswer());
        s.f.answer(exchangePath, accountAnswer(makeAccount(), u"t"_s, false));
        auto running = s.press();
        // Another application's URL is no callback and leaves the wait alone.
        QVERIFY(!s.session.deliver(QUrl(u"dazeviza-app://settings"_s)));
        QVERIFY(s.session.waiting());
        QVERIFY(s.session.deliver(QUrl(u"dazeviza-app://sign-in?state="_s + state + u"&code="_s + code43)));
        // The second callback comes before the clock is driven, so the wait is over as soon as the
        // first one is delivered and not only when the exchange has finished.
        QVERIFY(!s.session.deliver(QUrl(u"dazeviza-app://sign-in?state="_s + state + u"&code="_s + code43)));
        drive(s.f.clock, running);
        QCOMPARE(s.f.sent(exchangePath).size(), 1);
        QVERIFY(s.f.store->isSignedIn());
    }

    void aDeclinedExchangeStillFinishes() {
        SignInFixture s;
        s.f.answer(startPath, startAnswer());
        auto running = s.press();
        // Another operation of the store runs (a held exchange): the sign-in's own is skipped.
        auto holding = s.f.begin(s.f.store->finishWebSignIn(AuthProvider::apple, u"c"_s, u"v"_s));
        // The store runs one operation at a time. This one has no answer and stays open, so the
        // store is still busy when the browser's callback arrives.
        QVERIFY(s.f.store->busy());
        QVERIFY(s.session.deliver(QUrl(u"dazeviza-app://sign-in?state="_s + state + u"&code="_s + code43)));
        settle();
        QVERIFY(running.done());
        const auto finished = s.f.recorder.named(u"web_sign_in.finished"_s);
        QCOMPARE(finished.size(), 1);
        // An exchange the store skips is no failure: the run ends in the finished event with
        // signedIn false, and the skip has an event of its own.
        QCOMPARE(finished.first().metadata.value(u"signedIn"_s), u"false"_s);
        QCOMPARE(s.f.recorder.named(u"web_sign_in"_s).size(), 0);
        QVERIFY(s.f.names().contains(u"web_sign_in.exchange.skipped"_s));
        // Answers the held exchange, so that the other operation can end before the fixture is
        // destroyed.
        s.f.releaseHeld(u"/v2/auth/apple/web/exchange"_s, httpAnswer(503, QByteArray()));
        drive(s.f.clock, holding);
    }

    void withoutALogFailuresGoToTheReporter() {
        QList<QString> captured;
        AccountReporting reporting;
        // The reporter writes into captured by reference, so the list is declared before the
        // fixture and outlives it.
        reporting.captureFailure = [&](const ReportedError &, const QString &subsystem, const QString &operation,
                                       const QJsonObject &attributes) {
            captured.append(subsystem + u'/' + operation + u'/' + attributes.value(u"stage"_s).toString());
        };
        SignInFixture s(false, reporting);
        s.f.answer(startPath, startAnswer(u"http://accounts.google.com/"_s));
        auto running = s.press();
        drive(s.f.clock, running);
        // The http page is refused in the start stage, and the reporter receives that once, with
        // the same operation name and stage the log would have had. The user's message does not
        // depend on the log.
        QCOMPARE(captured, QList<QString>{u"auth/web_sign_in/start"_s});
        QCOMPARE(s.f.store->message(), std::optional(invalidText));
        QVERIFY(s.f.recorder.events().isEmpty());
    }
};

DZ_TEST_MAIN(WebSignInTest)
#include "tst_web_sign_in.moc"
