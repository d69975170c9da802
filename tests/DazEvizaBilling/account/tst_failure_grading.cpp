// How the account code grades a failure: its classification, whether it only means the network
// is away, the level a failed request is logged at, and how a store operation's failure is
// reported with and without a log.
#include "DazEvizaBilling/SubscriptionStore.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(dz::AccountError)
Q_DECLARE_METATYPE(dz::DiagnosticLogLevel)

namespace {
// The message is the same for each status, so rows built with this differ only in the number that
// the grading has to look at.
AccountError service(int status) { return SubscriptionAPIError::service(status, u"m"_s); }
AccountError loading(qint64 code) { return URLLoadingError{code, u"QNetworkReply::X"_s}; }
} // namespace

class FailureGradingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Several rows come in pairs that change one input, so a changed level points to the rule
    // behind it. The connectivity column holds the answer for an idempotent request; the test
    // derives the other answer from it.
    void grading_data() {
        QTest::addColumn<AccountError>("error");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("connectivity"); // with idempotent true
        QTest::addColumn<DiagnosticLogLevel>("level");

        using L = DiagnosticLogLevel;
        // The same status grades differently by request: on an authenticated one a 401 is only
        // info, while on the unauthenticated exchange in the next row it is a warning.
        QTest::addRow("401 on an authenticated request") << service(401) << u"GET"_s << true << u"http"_s << u"401"_s << false << L::info;
        QTest::addRow("401 on the unauthenticated exchange") << service(401) << u"POST"_s << false << u"http"_s << u"401"_s << false << L::warning;
        QTest::addRow("429") << service(429) << u"GET"_s << true << u"http"_s << u"429"_s << false << L::warning;
        QTest::addRow("503") << service(503) << u"GET"_s << true << u"http"_s << u"503"_s << false << L::error;
        QTest::addRow("time-out of a GET") << loading(-1001) << u"GET"_s << true << u"transport"_s << u"transport.-1001"_s << true << L::info;
        // Connectivity and level are separate questions. This failure counts as connectivity when
        // idempotent is true, yet the POST is logged as error, whereas the offline POST below
        // stays at info.
        QTest::addRow("time-out of a POST") << loading(-1001) << u"POST"_s << true << u"transport"_s << u"transport.-1001"_s << true << L::error;
        QTest::addRow("offline POST") << loading(-1009) << u"POST"_s << false << u"transport"_s << u"transport.-1009"_s << true << L::info;
        // A refused connection is a transport failure but does not count as the network being
        // away, so even a GET is logged as error.
        QTest::addRow("a refused connection") << loading(-1004) << u"GET"_s << false << u"transport"_s << u"transport.-1004"_s << false << L::error;
        QTest::addRow("not an HTTP answer") << AccountError(SubscriptionAPIError::invalidResponse()) << u"GET"_s << true
                                            << u"client"_s << u"client.DazEvizaServices.SubscriptionAPIError.2"_s << false << L::error;
        QTest::addRow("no session token") << AccountError(SubscriptionAPIError::signInRequired()) << u"GET"_s << true
                                          << u"client"_s << u"client.DazEvizaServices.SubscriptionAPIError.1"_s << false << L::error;
        // The grading alone gives a cancelled load the level error. It is reportAccountFailure
        // that keeps it from being reported, as the second table shows.
        QTest::addRow("a cancelled URL load") << loading(-999) << u"GET"_s << true << u"transport"_s << u"transport.-999"_s << false << L::error;
        // The keyring's own status does not appear in the fingerprint, which ends in the error's
        // code 0.
        QTest::addRow("a locked keyring") << AccountError(SessionCredentialError::keychain(-25308)) << u"GET"_s << true
                                          << u"client"_s << u"client.DazEvizaServices.SessionCredentialError.0"_s << false << L::error;
    }
    void grading() {
        QFETCH(AccountError, error);
        QFETCH(QString, method);
        QFETCH(bool, authenticated);
        QFETCH(QString, kind);
        QFETCH(QString, fingerprint);
        QFETCH(bool, connectivity);
        QFETCH(DiagnosticLogLevel, level);
        const auto classification = SubscriptionAPI::failureClassification(error);
        QCOMPARE(classification.kind, kind);
        QCOMPARE(classification.fingerprint, fingerprint);
        // Only an HTTP failure carries a status; transport and client failures leave it empty.
        QCOMPARE(classification.status.has_value(), kind == u"http");
        QCOMPARE(SubscriptionAPI::isConnectivityFailure(error, true), connectivity);
        // Only the time-out depends on idempotence: -1001 turns from true to false here, while
        // -1009 stays true and the remaining rows stay false.
        QCOMPARE(SubscriptionAPI::isConnectivityFailure(error, false), connectivity && fingerprint != u"transport.-1001");
        QCOMPARE(SubscriptionAPI::failureLevel(error, method, authenticated), level);
    }

    // One store failure: with a log, an event named after the operation; without one, straight
    // to the reporter.
    void reporting_data() {
        // The retried flag matters only where the failure is a connectivity one: -1009 is info
        // when retried and error when not, but a 503 is an error even when retried.
        QTest::addColumn<AccountError>("error");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<bool>("withLog");
        QTest::addColumn<QString>("recorded"); // "level name", or "" for nothing
        QTest::addRow("offline, retried, logged") << loading(-1009) << true << true << u"info account.refresh"_s;
        QTest::addRow("a time-out, retried, counts as offline whatever the method")
            << loading(-1001) << true << true << u"info account.refresh"_s;
        QTest::addRow("offline, not retried, logged") << loading(-1009) << false << true << u"error account.refresh"_s;
        QTest::addRow("a 503, retried, logged") << service(503) << true << true << u"error account.refresh"_s;
        QTest::addRow("a cancellation is never reported") << AccountError(Cancelled{}) << true << true << QString();
        QTest::addRow("a cancelled load is never reported") << loading(-999) << false << false << QString();
        // Without a log the two outcomes take different hooks: a retried offline failure goes to
        // capture at info, with ".offline" added to the operation's name, and the 503 goes to
        // captureFailure under the plain name.
        QTest::addRow("offline without a log") << loading(-1009) << true << false << u"capture info account.refresh.offline"_s;
        QTest::addRow("a 503 without a log") << service(503) << true << false << u"failure account.refresh"_s;
    }
    void reporting() {
        QFETCH(AccountError, error);
        QFETCH(bool, retried);
        QFETCH(bool, withLog);
        QFETCH(QString, recorded);
        test::LogRecorder recorder;
        QStringList reported;
        AccountReporting reporting;
        reporting.capture = [&](ReportLevel level, const QString &, const QString &name, WallTime, const QJsonObject &attributes,
                                const std::optional<QStringList> &) {
            // A failed QCOMPARE returns from the lambda only, so the entry is not appended, and
            // the comparison of the reported list fails as well.
            QCOMPARE(attributes.value(u"operationKey"_s).toString(), u"value"_s);
            reported.append(u"capture "_s + reportLevelName(level) + u' ' + name);
        };
        reporting.captureFailure = [&](const ReportedError &, const QString &, const QString &operation,
                                       const QJsonObject &attributes) {
            QCOMPARE(attributes.value(u"operationKey"_s).toString(), u"value"_s);
            reported.append(u"failure "_s + operation);
        };
        // The results are read right after the call, so the report has to be made before it
        // returns.
        reportAccountFailure(error, u"account.refresh"_s, u"subscription"_s, {{u"operationKey"_s, u"value"_s}}, retried,
                             withLog ? recorder.log.get() : nullptr, reporting, ManualClock::defaultStart());
        // The two routes exclude each other: without a log exactly the expected hook call is
        // allowed, or none for an empty column, and with a log the reporter must hear nothing
        // directly.
        if (!withLog) {
            QCOMPARE(reported, recorded.isEmpty() ? QStringList{} : QStringList{recorded});
            return;
        }
        QVERIFY(reported.isEmpty());
        const auto events = recorder.events();
        if (recorded.isEmpty()) {
            QVERIFY(events.isEmpty());
            return;
        }
        QCOMPARE(events.size(), 1);
        const DiagnosticEvent &event = events.first();
        QCOMPARE(QString(rawValue(event.level)) + u' ' + event.name, recorded);
        QCOMPARE(event.subsystem, u"subscription"_s);
        QCOMPARE(event.metadata.value(u"operationKey"_s), u"value"_s);
        QCOMPARE(event.metadata.value(u"error.domain"_s), reportedError(error).domain);
        QCOMPARE(event.content.value(u"errorDescription"_s), errorDescription(error));
        // A store operation is not a single request, so its event carries no request id, and it
        // has no session id or message either.
        QVERIFY(!event.message && !event.sessionID && !event.requestID);
    }
};

// The test class is declared in a .cpp file, so the moc output included after this line has to be
// compiled together with it.
DZ_TEST_MAIN(FailureGradingTest)
#include "tst_failure_grading.moc"
