// Hostile callbacks and authorization pages, and the browser session's single completion: what
// reaches the sign-in from outside (any process of the user can launch the handler with a URL)
// must never yield a code it should not, and a session completes at most once.
#include "../account/AccountTestSupport.h"
#include "DazEvizaBilling/WebSignIn.h"
#include "DazEvizaBilling/WebSignInCallback.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/ApplicationInstance.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "Platform/WebAuthenticationSession.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The length is 10 + 10 + 10 + 2 + 11 = 43, with both _ and - among the characters. Rows that cut
// it to 42 and add one character arrive at 43 again once decoded, so a refusal there comes from
// the added character and not from the length.
const QString goodCode = u"abcdefghijABCDEFGHIJ0123456789_-abcdefghijk"_s; // 43
const QString state = u"st-1"_s;

QString callback(const QString &query) { return u"dazeviza-app://sign-in?"_s + query; }
QString withCode(const QString &code) { return callback(u"state=st-1&code="_s + code); }

enum class Outcome { code, cancelled, invalid };

// The error is a variant. A session error of any code counts as cancelled here, and every other
// alternative as invalid, so the table can tell a login the provider ended from a callback that
// was refused.
Outcome outcomeOf(const tl::expected<QString, WebSignInError> &result) {
    if (result) {
        return Outcome::code;
    }
    return std::holds_alternative<WebAuthenticationSessionError>(result.error()) ? Outcome::cancelled : Outcome::invalid;
}

struct Completion {
    int calls = 0;
    std::optional<QUrl> url;
    std::optional<WebAuthenticationSessionError> error;
    // The handler keeps a pointer to this object, so the object must stay in place for as long as
    // the session may still call it. Calls are counted apart from the values because a second
    // completion would overwrite url and error and leave no other trace.
    WebAuthenticationSession::Completion handler() {
        return [this](std::optional<QUrl> u, std::optional<WebAuthenticationSessionError> e) {
            ++calls;
            url = std::move(u);
            error = e;
        };
    }
};

const QUrl page(u"https://accounts.example.test/authorize?x=1"_s);

// A Qt message handler is a plain function and can capture nothing, so it reaches the list of the
// running test through this pointer. captureMessage does not test it for null: set it before the
// handler is installed, and clear it only once the previous handler is back.
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message) {
    capturedMessages->append(message);
}

} // namespace

// The columns carry Outcome inside a QVariant, which needs the type known to Qt's meta-type
// system. The macro specializes a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class SignInReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostileCallbacks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");
        using O = Outcome;
        QTest::newRow("the good one") << withCode(goodCode) << O::code;
        // %61 is a and %6F is o, so the names read state and code once decoded. The comparison has
        // to see the decoded names.
        QTest::newRow("names percent-encoded") << callback(u"st%61te=st-1&c%6Fde="_s + goodCode) << O::code;
        // Decoded, the value has five characters, st-1 and a NUL. A comparison that stopped at the
        // NUL, as C strings do, would take it for the expected state.
        QTest::newRow("state with a NUL after it") << callback(u"state=st-1%00&code="_s + goodCode) << O::invalid;
        QTest::newRow("state as a prefix") << callback(u"state=st-&code="_s + goodCode) << O::invalid;
        QTest::newRow("state longer") << callback(u"state=st-1x&code="_s + goodCode) << O::invalid;
        QTest::newRow("state empty") << callback(u"state=&code="_s + goodCode) << O::invalid;
        QTest::newRow("state without =") << callback(u"state&code="_s + goodCode) << O::invalid;
        QTest::newRow("State in another case only") << callback(u"State=st-1&code="_s + goodCode) << O::invalid;
        // Names are matched with their case, so STATE is an unrelated field and not a second
        // state. The same rule refuses the row above, where State leaves the callback without any
        // state.
        QTest::newRow("state and STATE") << callback(u"state=st-1&STATE=x&code="_s + goodCode) << O::code;
        QTest::newRow("state twice, equal") << callback(u"state=st-1&state=st-1&code="_s + goodCode) << O::invalid;
        // %26 is & and %3D is =. The query is split before its values are decoded, so this is one
        // state with the value st-1&state=st-1, which does not equal st-1.
        QTest::newRow("state encoded as a second state") << callback(u"state=st-1%26state%3Dst-1&code="_s + goodCode) << O::invalid;
        QTest::newRow("code and CODE") << callback(u"state=st-1&code="_s + goodCode + u"&CODE=x"_s) << O::code;
        QTest::newRow("code twice") << callback(u"state=st-1&code="_s + goodCode + u"&code="_s + goodCode) << O::invalid;
        QTest::newRow("code with a NUL") << withCode(goodCode.left(42) + u"%00"_s) << O::invalid;
        // %41 decodes to A, which gives 43 plain characters again. It is the accepted counterpart
        // of the rows around it: an escape as such is no reason to refuse, only what it stands
        // for.
        QTest::newRow("code with %41 for A") << withCode(goodCode.left(42) + u"%41"_s) << O::code;
        QTest::newRow("code with an encoded &") << withCode(goodCode.left(42) + u"%26"_s) << O::invalid;
        // G is no hexadecimal digit, so %G1 stands for no byte. QUrl's default tolerant parsing
        // keeps such text instead of rejecting the URL, so the refusal has to come from the check
        // of the code.
        QTest::newRow("code with a broken escape") << withCode(goodCode.left(41) + u"%G1"_s) << O::invalid;
        QTest::newRow("code with a truncated escape") << withCode(goodCode.left(42) + u"%"_s) << O::invalid;
        QTest::newRow("code with a space") << withCode(goodCode.left(42) + u"%20"_s) << O::invalid;
        // The three bytes are the UTF-8 form of U+FF21, which Unicode counts as a letter. A check
        // by letter class instead of by the ASCII ranges would let it through.
        QTest::newRow("code with a fullwidth A") << withCode(goodCode.left(42) + u"%EF%BC%A1"_s) << O::invalid;
        // C1 81 spells the bits of 0x41, the letter A, in two bytes where one is enough. UTF-8
        // forbids that form, so it must not turn into an A as %41 does.
        QTest::newRow("code with overlong UTF-8") << withCode(goodCode.left(42) + u"%C1%81"_s) << O::invalid;
        QTest::newRow("code with a +") << withCode(goodCode.left(42) + u"+"_s) << O::invalid;
        QTest::newRow("code with a newline") << withCode(goodCode.left(42) + u"%0A"_s) << O::invalid;
        // 200 times 43 is 8600 characters, each of them allowed in a code, so only a limit on the
        // length can refuse this row.
        QTest::newRow("overlong code") << withCode(goodCode.repeated(200)) << O::invalid;
        // Everything after # is the fragment and no part of the query, so this callback has a
        // state but no code. The next row is the reverse: a fragment behind a complete query
        // changes nothing.
        QTest::newRow("code in the fragment") << callback(u"state=st-1#code="_s + goodCode) << O::invalid;
        QTest::newRow("a fragment after the code") << withCode(goodCode + u"#x"_s) << O::code;
        // What stands before @ is user info, so the host here is still sign-in and the callback
        // counts. In the next row the same word is the user info and the host is evil.
        QTest::newRow("user info before the host") << u"dazeviza-app://evil@sign-in?state=st-1&code="_s + goodCode << O::code;
        QTest::newRow("sign-in as user info") << u"dazeviza-app://sign-in@evil?state=st-1&code="_s + goodCode << O::invalid;
        // Without // a URL has no authority, so sign-in is a path and the host is empty. The next
        // two rows reach the same empty host with one slash and with three.
        QTest::newRow("no //") << u"dazeviza-app:sign-in?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("one /") << u"dazeviza-app:/sign-in?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("host as path") << u"dazeviza-app:///sign-in?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("host with a trailing dot") << u"dazeviza-app://sign-in.?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("another host") << u"dazeviza-app://settings?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("another scheme") << u"https://sign-in?state=st-1&code="_s + goodCode << O::invalid;
        QTest::newRow("error with the right state") << callback(u"state=st-1&error=access_denied"_s) << O::cancelled;
        // A bare error without a value is enough, and it wins over a good code beside it. The
        // state is still judged first: with a wrong or absent state, as in the two rows below, an
        // error is invalid and does not pass for a cancelled login.
        QTest::newRow("error with a code too") << callback(u"state=st-1&error&code="_s + goodCode) << O::cancelled;
        QTest::newRow("error with the wrong state") << callback(u"state=nope&error=access_denied"_s) << O::invalid;
        QTest::newRow("error without state") << callback(u"error=access_denied"_s) << O::invalid;
        QTest::newRow("empty query") << u"dazeviza-app://sign-in?"_s << O::invalid;
    }
    void hostileCallbacks() {
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        QCOMPARE(outcomeOf(authorizationCode(QUrl(text), state)), outcome);
        // applicationURL may turn a text down, and then there is nothing to compare. The outcome
        // is tested as well because value() throws on a result that holds an error.
        if (const auto url = ApplicationInstance::applicationURL(text); url && outcome == Outcome::code) {
            // What the instance hands on yields the same code.
            QCOMPARE(authorizationCode(*url, state).value(), authorizationCode(QUrl(text), state).value());
        }
    }

    // An empty expected state would equal an empty state in the callback, and a null QString
    // compares equal to an empty one. Both spellings, with and without =, must therefore fail
    // before any comparison can succeed.
    void expectedStateEmptyMatchesNothing() {
        QCOMPARE(outcomeOf(authorizationCode(QUrl(callback(u"state=&code="_s + goodCode)), QString())), Outcome::invalid);
        QCOMPARE(outcomeOf(authorizationCode(QUrl(callback(u"state&code="_s + goodCode)), QString())), Outcome::invalid);
    }

    void hostileAuthorizationPages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("exact") << u"https://accounts.example.test/o/oauth2?a=b"_s << true;
        // QUrl lower-cases the host while parsing, so the exact comparison with the expected host
        // still holds. Case is the one difference this table accepts; a label in front, a suffix
        // or a trailing dot each make another host.
        QTest::newRow("upper-case host is the same host") << u"https://ACCOUNTS.example.test/"_s << true;
        QTest::newRow("http") << u"http://accounts.example.test/"_s << false;
        QTest::newRow("file") << u"file://accounts.example.test/etc/passwd"_s << false;
        QTest::newRow("own scheme") << u"dazeviza-app://accounts.example.test/"_s << false;
        QTest::newRow("subdomain") << u"https://x.accounts.example.test/"_s << false;
        QTest::newRow("suffix") << u"https://accounts.example.test.evil/"_s << false;
        QTest::newRow("trailing dot") << u"https://accounts.example.test./"_s << false;
        QTest::newRow("host as user info") << u"https://accounts.example.test@evil.test/"_s << false;
        // The literal holds one backslash. Browsers read it as a slash and would go to evil.test,
        // while a parser that takes the part before @ as user info sees the expected host.
        QTest::newRow("backslash before @") << u"https://evil.test\\@accounts.example.test/"_s << false;
        QTest::newRow("encoded dot") << u"https://accounts%2Eexample.test/"_s << false;
        QTest::newRow("no host") << u"https:///path"_s << false;
    }
    void hostileAuthorizationPages() {
        QFETCH(QString, text);
        QFETCH(bool, allowed);
        // Strict parsing leaves a malformed address invalid. The tolerant default would repair
        // some of them first, and the rule would then judge a different address than the text.
        const QUrl url(text, QUrl::StrictMode);
        QCOMPARE(isAllowedAuthorizationURL(url, u"accounts.example.test"_s), allowed);
    }

    void applicationURLs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("counts");
        QTest::newRow("callback") << withCode(goodCode) << true;
        QTest::newRow("settings") << u"dazeviza-app://settings"_s << true;
        // QUrl would lower-case this scheme, so the refusal has to come from the text as it was
        // given. The rows with a path and an option hold the scheme further in, where it must not
        // count either.
        QTest::newRow("upper-case scheme") << u"DAZEVIZA-APP://sign-in?state=a"_s << false;
        QTest::newRow("another scheme") << u"https://sign-in?state=a"_s << false;
        QTest::newRow("a file") << u"/home/u/dazeviza-app://x"_s << false;
        QTest::newRow("an option") << u"--dazeviza-app://x"_s << false;
        QTest::newRow("a space in it") << u"dazeviza-app://sign-in?state=a b"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void applicationURLs() {
        QFETCH(QString, text);
        QFETCH(bool, counts);
        QCOMPARE(ApplicationInstance::applicationURL(text).has_value(), counts);
    }

    // The browser session: one completion at most, whatever arrives and in whatever order.
    void sessionCompletesOnce() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        WebAuthenticationSession session(opener, clock);
        Completion done;
        QVERIFY(session.start(page, u"dazeviza-app"_s, done.handler()));
        QVERIFY(!session.start(page, u"dazeviza-app"_s, done.handler())); // one at a time
        // The refused second start must not open the browser again either.
        QCOMPARE(opener.opened.size(), 1);
        QVERIFY(!session.deliver(QUrl(u"dazeviza-app://settings"_s)));
        QVERIFY(!session.deliver(QUrl(u"other-app://sign-in?state=a"_s)));
        QCOMPARE(done.calls, 0);
        QVERIFY(session.deliver(QUrl(withCode(goodCode))));
        QVERIFY(!session.deliver(QUrl(callback(u"state=st-1&code=second"_s))));
        session.cancel();
        clock.advance(WebAuthenticationSession::callbackTimeout * 2);
        QCOMPARE(done.calls, 1);
        QCOMPARE(done.url, QUrl(withCode(goodCode)));
        QVERIFY(!done.error);
    }

    // cancel() completes at once, with the error and without a URL, so the callback that follows
    // finds no waiting session and deliver returns false.
    void callbackAfterCancelIsDropped() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        WebAuthenticationSession session(opener, clock);
        Completion done;
        QVERIFY(session.start(page, u"dazeviza-app"_s, done.handler()));
        session.cancel();
        QVERIFY(!session.deliver(QUrl(withCode(goodCode))));
        QCOMPARE(done.calls, 1);
        QVERIFY(!done.url);
        QCOMPARE(done.error, WebAuthenticationSessionError::cancelled());
    }

    void endsAfterTenMinutesAndDropsLateCallback() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        WebAuthenticationSession session(opener, clock);
        Completion done;
        QVERIFY(session.start(page, u"dazeviza-app"_s, done.handler()));
        // The limit is exact: after 599,999 ms the session still waits, and the one millisecond
        // that makes 600,000 ends it as cancelled.
        clock.advance(WebAuthenticationSession::callbackTimeout - std::chrono::milliseconds(1));
        QCOMPARE(done.calls, 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(done.calls, 1);
        QCOMPARE(done.error, WebAuthenticationSessionError::cancelled());
        QVERIFY(!session.deliver(QUrl(withCode(goodCode))));
        QCOMPARE(done.calls, 1);
        // A new session after the end gets its own full wait.
        Completion second;
        clock.advance(std::chrono::minutes(3));
        QVERIFY(session.start(page, u"dazeviza-app"_s, second.handler()));
        // The new wait counts from its own start. A deadline carried over from the first session
        // would have passed by now, yet after 9 minutes 59 seconds the callback is still taken.
        clock.advance(WebAuthenticationSession::callbackTimeout - std::chrono::seconds(1));
        QCOMPARE(second.calls, 0);
        QVERIFY(session.deliver(QUrl(withCode(goodCode))));
        QCOMPARE(second.calls, 1);
        clock.advance(std::chrono::minutes(20));
        QCOMPARE(second.calls, 1);
    }

    // A failed start is reported by its return value alone and the completion is not called.
    // Eleven minutes exceed the whole wait, so a timer left behind would have fired by then, and
    // the sleeper count shows that none is pending.
    void openerRefusingLeavesNoSession() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        opener.opens = false;
        WebAuthenticationSession session(opener, clock);
        Completion done;
        QVERIFY(!session.start(page, u"dazeviza-app"_s, done.handler()));
        QVERIFY(!session.waiting());
        QVERIFY(!session.deliver(QUrl(withCode(goodCode))));
        clock.advance(std::chrono::minutes(11));
        QCOMPARE(done.calls, 0);
        QCOMPARE(clock.pendingSleepers(), std::size_t(0));
    }

    // A completion handler that ends the session's owner: nothing runs on it afterwards.
    void sessionDestroyedWhileWaitingOrFromItsCompletion() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        {
            auto session = std::make_unique<WebAuthenticationSession>(opener, clock);
            Completion done;
            QVERIFY(session->start(page, u"dazeviza-app"_s, done.handler()));
            // Destroying a waiting session completes nothing. The clock then passes the 10-minute
            // limit, so a wait that outlived the session would show up as a call.
            session.reset();
            clock.advance(std::chrono::minutes(11));
            QCOMPARE(done.calls, 0);
        }
        auto session = std::make_unique<WebAuthenticationSession>(opener, clock);
        int calls = 0;
        // The timeout runs this handler, which destroys the session while the session's own call
        // is still on the stack. Code that invokes a completion must therefore touch no member
        // afterwards. The second advance looks for a timer that survived.
        QVERIFY(session->start(page, u"dazeviza-app"_s, [&](auto, auto) {
            ++calls;
            session.reset();
        }));
        clock.advance(std::chrono::minutes(10));
        QCOMPARE(calls, 1);
        QVERIFY(!session);
        clock.advance(std::chrono::minutes(10));
        QCOMPARE(calls, 1);
    }

    // The names of a dropped callback come from whoever launched the handler: they are logged as
    // one quoted value, so a line break in a name cannot forge a line of the log.
    void droppedCallbackCannotForgeLogLines() {
        ManualClock clock;
        SimulatedUrlOpener opener;
        WebAuthenticationSession session(opener, clock);
        QStringList messages;
        capturedMessages = &messages;
        // The handler is in place only around deliver, so other messages are not counted. It is
        // restored before the first check because a failing check returns from the test, which
        // would leave the pointer aimed at a list that is gone.
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        const bool taken = session.deliver(QUrl(callback(u"state=x&a%0Adz.app.main:%20forged=1"_s)));
        qInstallMessageHandler(previous);
        capturedMessages = nullptr;
        QVERIFY(!taken);
        // No session was started, so the callback is dropped and named in one message. %0A decodes
        // to a line break inside the field name; the message must show the name but hold no raw
        // break.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(!messages.first().contains(u'\n'), qPrintable(messages.first()));
        QVERIFY(messages.first().contains(u"forged"_s));
    }

    // Two runners share the desktop's one browser session: a runner that goes away while its
    // own start call is out must not end the other's wait for the browser.
    void runnerGoingAwayLeavesAnothersBrowserAlone() {
        StoreFixture f;
        f.make();
        SimulatedUrlOpener browser;
        WebAuthenticationSession session(browser, f.clock);
        const QString stateText = u"state-of-google"_s;
        // One answer is queued for the Google start alone. The other runner asks for its own
        // provider's start, gets no answer and so stays short of the browser.
        f.queued[u"/v2/auth/google/web/start"_s].push_back(jsonAnswer(
            200, QJsonObject{{u"url"_s, u"https://accounts.google.com/o/oauth2/auth"_s}, {u"state"_s, stateText}}));
        f.routes.insert(u"/v2/auth/google/web/exchange"_s, [](const HttpExchange &) {
            return jsonAnswer(200, QJsonObject{{u"account"_s, QJsonObject{{u"id"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s},
                                                                           {u"appleLinked"_s, false}}},
                                               {u"token"_s, u"tok"_s}});
        });
        WebSignIn google({.session = session, .clock = f.clock});
        auto waiting = f.begin(google.signIn(AuthProvider::google, *f.store));
        QVERIFY(session.waiting());
        {
            // Its start call is held: no route answers it.
            WebSignIn apple({.session = session, .clock = f.clock});
            // held is declared after apple and is therefore destroyed before it when the block
            // ends, while the session belongs to neither and lives on.
            auto held = f.begin(apple.signIn(AuthProvider::apple, *f.store));
            QVERIFY(apple.busy());
        }
        settle();
        QVERIFY(session.waiting());
        QVERIFY(google.busy());
        // Still waiting is not proof enough: the callback has to reach the first runner and carry
        // it through the exchange to a signed-in store.
        QVERIFY(session.deliver(QUrl(u"dazeviza-app://sign-in?state="_s + stateText + u"&code="_s + goodCode)));
        QVERIFY(finishInRealTime(waiting));
        QVERIFY(f.store->isSignedIn());
    }

    // A runner that goes away during its own browser wait frees the desktop's session, so the
    // next sign-in can open the browser.
    void runnerGoingAwayDuringItsBrowserWaitFreesTheSession() {
        StoreFixture f;
        f.make();
        SimulatedUrlOpener browser;
        WebAuthenticationSession session(browser, f.clock);
        // A route answers each request, which is needed here because both runners ask for a page.
        f.routes.insert(u"/v2/auth/google/web/start"_s, [](const HttpExchange &) {
            return jsonAnswer(200, QJsonObject{{u"url"_s, u"https://accounts.google.com/o/oauth2/auth"_s},
                                               {u"state"_s, u"s"_s}});
        });
        {
            WebSignIn first({.session = session, .clock = f.clock});
            auto running = f.begin(first.signIn(AuthProvider::google, *f.store));
            QVERIFY(session.waiting());
        }
        settle();
        QVERIFY(!session.waiting());
        WebSignIn second({.session = session, .clock = f.clock});
        auto running = f.begin(second.signIn(AuthProvider::google, *f.store));
        QVERIFY(session.waiting());
        // Two opened pages show that the second runner got a wait of its own and did not join the
        // one left by the first.
        QCOMPARE(browser.opened.size(), 2);
        session.cancel();
        QVERIFY(finishInRealTime(running));
        QVERIFY(!second.busy());
    }
};

DZ_TEST_MAIN(SignInReviewTest)
#include "tst_signin_review.moc"
