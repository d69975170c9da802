// The browser session on its own: one at a time, a browser that does not open completes
// nothing, the first callback ends it, cancel and the 10-minute end are a cancelled login, and a
// callback that nobody waits for is dropped with only its query item names in the log.
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "Platform/WebAuthenticationSession.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Takes a browser session through its possible ends with a simulated browser and a manual clock. A
// test starts the session with a completion function, then delivers a callback, cancels, or moves
// the clock, and counts how often the function was called and with what. The last test starts no
// session and reads the log instead, which a message handler collects in this list.
QStringList logged;

// Qt takes a plain function as message handler, which cannot capture anything, so the messages go
// to a variable outside the tests.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message) { logged.append(message); }

// The count matters as much as the values: a second completion would overwrite the url and error
// but still show in calls.
struct Outcome {
    int calls = 0;
    std::optional<QUrl> url;
    std::optional<WebAuthenticationSessionError> error;
};

const QUrl page(u"https://accounts.google.com/o"_s);
const QString scheme = u"dazeviza-app"_s;
// Both values contain the word "secret", so one search of the log finds either of them.
const QUrl callback(u"dazeviza-app://sign-in?state=secret-state&code=secret-code"_s);

} // namespace

class WebAuthenticationSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneAtATimeAndTheFirstCallbackEndsIt() {
        ManualClock clock;
        SimulatedUrlOpener browser;
        WebAuthenticationSession session(browser, clock);
        Outcome outcome;
        const auto record = [&outcome](std::optional<QUrl> url, std::optional<WebAuthenticationSessionError> error) {
            ++outcome.calls;
            outcome.url = url;
            outcome.error = error;
        };
        QVERIFY(session.start(page, scheme, record));
        // The second start is refused while the first is waiting, and it opens no second page: the
        // browser still has one.
        QVERIFY(!session.start(page, scheme, record));
        QCOMPARE(browser.opened.size(), 1);
        // The scheme is right but this is not the sign-in callback. Neither this URL nor the one
        // of another scheme ends the session, as the delivery after them is still taken.
        QVERIFY(!session.deliver(QUrl(u"dazeviza-app://settings"_s)));
        QVERIFY(!session.deliver(QUrl(u"other-app://sign-in?code=x"_s)));
        QVERIFY(session.deliver(callback));
        // The session ended with the first delivery, so the same URL is no longer taken and calls
        // stays at 1.
        QVERIFY(!session.deliver(callback));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.url, std::optional(callback));
        QCOMPARE(outcome.error, std::nullopt);
    }

    // The false result of start is the only sign of failure; the completion function is not called
    // as well.
    void aBrowserThatDoesNotOpenCompletesNothing() {
        ManualClock clock;
        SimulatedUrlOpener browser;
        browser.opens = false;
        WebAuthenticationSession session(browser, clock);
        int calls = 0;
        QVERIFY(!session.start(page, scheme, [&](auto, auto) { ++calls; }));
        QVERIFY(!session.waiting());
        // Eleven minutes is past the ten-minute end, so a timer left running by the failed start
        // would show here as a call.
        clock.advance(std::chrono::minutes(11));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void cancelAndTheTenMinuteEndAreACancelledLogin() {
        ManualClock clock;
        SimulatedUrlOpener browser;
        WebAuthenticationSession session(browser, clock);
        Outcome outcome;
        const auto record = [&outcome](std::optional<QUrl> url, std::optional<WebAuthenticationSessionError> error) {
            ++outcome.calls;
            outcome.url = url;
            outcome.error = error;
        };
        QVERIFY(session.start(page, scheme, record));
        // Cancelling completes the login within the call; no events are handled before the check.
        session.cancel();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error, std::optional(WebAuthenticationSessionError::cancelled()));

        outcome = {};
        // A session that was cancelled can be started again, and its ten minutes count from this
        // start.
        QVERIFY(session.start(page, scheme, record));
        // One millisecond before the end nothing has happened yet. The next step reaches exactly
        // ten minutes, which is already enough.
        clock.advance(std::chrono::minutes(10) - std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        QCOMPARE(outcome.calls, 0);
        clock.advance(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error, std::optional(WebAuthenticationSessionError::cancelled()));
        QVERIFY(!session.waiting());
    }

    void aCallbackNobodyWaitsForIsDroppedAndLoggedByItsNamesOnly() {
        ManualClock clock;
        SimulatedUrlOpener browser;
        WebAuthenticationSession session(browser, clock);
        logged.clear();
        const auto previous = qInstallMessageHandler(keepMessage);
        const bool taken = session.deliver(callback);
        // The previous handler goes back before the checks, because a failed check leaves the
        // function at once and would otherwise leave keepMessage installed for later tests.
        qInstallMessageHandler(previous);
        QVERIFY(!taken);
        QCOMPARE(logged.size(), 1);
        // The names come as code, state although the URL has state first, so the expected text
        // does not follow the order of the query.
        QVERIFY2(logged.first().endsWith(u"\"code,state\""_s), qPrintable(logged.first()));
        QVERIFY(!logged.first().contains(u"secret"_s));
    }
};

DZ_TEST_MAIN(WebAuthenticationSessionTest)
#include "tst_web_authentication_session.moc"
