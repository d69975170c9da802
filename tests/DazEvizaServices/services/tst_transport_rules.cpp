// The pure rules of the correction client's exchange: Retry-After (bounded to an hour), the
// error of an answer outside 2xx, the latency split by "Server-Timing", the corrections
// summary, the network error map and the request's log form.
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Correction/CorrectionTransportRules.h"
#include "DazEvizaServices/Network/NetworkErrorCodes.h"
#include "support/TestMain.h"

using namespace std::chrono;
using dz::WallTime;

// Feeds fixed inputs to the correction client's functions and compares exact results, with no
// network and no running clock. The slots share only the constant `now`, which is passed in
// wherever a retry date is worked out, so header dates and expected times have one origin. Each
// table slot runs once for each row its _data partner adds. These declarations let QTest keep the
// optional types in columns, so absent can be told from empty.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<WallTime>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const WallTime now = dz::ManualClock::defaultStart(); // Thu, 01 Jan 2026 00:00:00 GMT
// at() and nothing() return the column's exact type, as QTest demands that of a streamed value; a
// bare WallTime or std::nullopt would not match.
std::optional<WallTime> at(dz::Duration offset) { return now + offset; }
std::optional<WallTime> nothing() { return std::nullopt; }
} // namespace

class TransportRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void retryAfter_data() {
        QTest::addColumn<std::optional<QByteArray>>("header");
        QTest::addColumn<std::optional<WallTime>>("expected");
        const auto value = [](const char *text) { return std::optional<QByteArray>(QByteArray(text)); };
        QTest::addRow("120 seconds") << value("120") << at(seconds(120));
        // Zero seconds yields `now` itself, while a date equal to `now`, further down, yields
        // nothing.
        QTest::addRow("0 among spaces") << value("  0 \t") << at(seconds(0));
        QTest::addRow("a fraction") << value("1.5") << at(milliseconds(1500));
        QTest::addRow("negative") << value("-5") << nothing();
        QTest::addRow("a date ahead") << value("Thu, 01 Jan 2026 00:10:00 GMT") << at(minutes(10));
        QTest::addRow("a date behind") << value("Wed, 31 Dec 2025 23:00:00 GMT") << nothing();
        QTest::addRow("the very moment") << value("Thu, 01 Jan 2026 00:00:00 GMT") << nothing();
        QTest::addRow("a word") << value("soon") << nothing();
        QTest::addRow("absent") << std::optional<QByteArray>() << nothing();
        QTest::addRow("empty") << value("") << nothing();
        QTest::addRow("an hour exactly") << value("3600") << at(seconds(3600));
        QTest::addRow("3601 is bounded") << value("3601") << at(seconds(3600));
        // Counted in nanoseconds this is 10^21, beyond the 9.2 * 10^18 of a signed 64-bit integer,
        // so the bound has to come before any such conversion.
        QTest::addRow("10^12 is bounded") << value("1000000000000") << at(seconds(3600));
        QTest::addRow("a date two hours ahead is bounded") << value("Thu, 01 Jan 2026 02:00:00 GMT") << at(seconds(3600));
        QTest::addRow("a date a month ahead is bounded") << value("Sun, 01 Feb 2026 00:00:00 GMT") << at(seconds(3600));
        // 800 years are about 2.5 * 10^19 nanoseconds, more than a signed 64-bit count holds, so a
        // plain difference in that unit would overflow. The Gregorian calendar repeats every 400
        // years, which keeps Thursday right for 2826 and for 1226 below.
        QTest::addRow("a date eight centuries ahead is bounded")
            << value("Thu, 01 Jan 2826 00:10:00 GMT") << at(seconds(3600));
        QTest::addRow("a date eight centuries behind") << value("Thu, 01 Jan 1226 00:10:00 GMT") << nothing();
        QTest::addRow("an exponent is a number") << value("1e3") << at(seconds(1000));
        // Qt's number parsing accepts "inf" and "nan", so parsing alone can't turn these two rows
        // down. Infinity is refused, not cut to an hour.
        QTest::addRow("infinity is no number") << value("inf") << nothing();
        QTest::addRow("not a number") << value("nan") << nothing();
        // Were the zone converted, this would be 08:10 GMT and come out as the one-hour bound;
        // were it ignored, ten minutes. Neither is wanted.
        QTest::addRow("a zone that is not UTC") << value("Thu, 01 Jan 2026 00:10:00 PST") << nothing();
    }
    void retryAfter() {
        QFETCH(std::optional<QByteArray>, header);
        QFETCH(std::optional<WallTime>, expected);
        QCOMPARE(dz::correctionRetryAfter(header, now), expected);
    }

    void statusErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addRow("envelope with code and message") << 500 << QByteArray(R"({"error":{"code":"x","message":"Busy, sorry"}})") << "Busy, sorry";
        QTest::addRow("envelope without a code") << 400 << QByteArray(R"({"error":{"message":"Bad text"},"other":1})") << "Bad text";
        QTest::addRow("envelope without a message") << 500 << QByteArray(R"({"error":{"code":"x"}})") << "Internal Server Error";
        QTest::addRow("HTML") << 500 << QByteArray("<html><body>oops</body></html>") << "Internal Server Error";
        QTest::addRow("empty body") << 503 << QByteArray() << "Service Unavailable";
        QTest::addRow("message of the wrong type") << 429 << QByteArray(R"({"error":{"message":5}})") << "Too Many Requests";
        QTest::addRow("redirect") << 302 << QByteArray() << "Found";
        // 499 has no standard phrase, so the name of its 4xx class is expected.
        QTest::addRow("a status without a phrase") << 499 << QByteArray() << "Client Error";
    }
    void statusErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const auto error = dz::correctionStatusError(status, body, std::nullopt, now);
        QCOMPARE(error, dz::CorrectionAPIError::http(status, message, std::nullopt));
    }
    void statusErrorCarriesTheBoundedRetryDate() {
        const auto error = dz::correctionStatusError(429, {}, QByteArray("86400"), now);
        QCOMPARE(error.retryAfter(), at(seconds(3600)));
    }

    void latencySplit_data() {
        QTest::addColumn<QString>("clientMs");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<QString>("serverMs"); // empty: no split
        QTest::addColumn<QString>("networkMs");
        const auto h = [](const char *text) { return std::optional<QString>(QString::fromLatin1(text)); };
        // The network share is taken from the rounded server time: 100 - 13 = 87. Rounding 100 -
        // 12.5 = 87.5 by itself would give 88, and the two parts would no longer add up to 100.
        QTest::addRow("half rounds away from zero") << "100" << h("total;dur=12.5") << "13" << "87";
        QTest::addRow("below half rounds down") << "100" << h("total;dur=12.4") << "12" << "88";
        QTest::addRow("the total entry among others") << "100" << h("db;dur=3, total;desc=x;dur=40") << "40" << "60";
        QTest::addRow("capital T is not total") << "100" << h("Total;dur=5") << "" << "";
        QTest::addRow("total without dur") << "100" << h("total;desc=x") << "" << "";
        QTest::addRow("dur not a number") << "100" << h("total;dur=abc") << "" << "";
        QTest::addRow("no header") << "100" << std::optional<QString>() << "" << "";
        // 10 - 40 would be -30; the network share stops at 0 while the server's 40 is kept.
        QTest::addRow("server slower than client") << "10" << h("total;dur=40") << "40" << "0";
        QTest::addRow("first total counts") << "100" << h("total;dur=7, total;dur=9") << "7" << "93";
        // The search stops at the first total even when it has no dur, so the 9 is not used.
        QTest::addRow("first total without dur ends it") << "100" << h("total;desc=a, total;dur=9") << "" << "";
        QTest::addRow("spaces and tabs around parts") << "100" << h(" \ttotal ; dur=20\t") << "20" << "80";
        QTest::addRow("empty entries dropped") << "100" << h(",,total;;dur=1,") << "1" << "99";
        QTest::addRow("client ms unreadable") << "fast" << h("total;dur=1") << "" << "";
        QTest::addRow("infinite server time") << "100" << h("total;dur=inf") << "" << "";
        // 1e300 is a finite double, so a check for infinity lets it pass, but converting it to an
        // integer is undefined behaviour in C++. It needs a range check of its own.
        QTest::addRow("server time no integer holds") << "100" << h("total;dur=1e300") << "" << "";
        QTest::addRow("difference of exactly one") << "11" << h("total;dur=10") << "10" << "1";
        QTest::addRow("difference below one") << "10" << h("total;dur=9.6") << "10" << "0";
    }
    void latencySplit() {
        QFETCH(QString, clientMs);
        QFETCH(std::optional<QString>, header);
        QFETCH(QString, serverMs);
        QFETCH(QString, networkMs);
        const auto split = dz::latencySplit(clientMs, header);
        if (serverMs.isEmpty()) {
            QVERIFY(split.isEmpty());
        } else {
            QCOMPARE(split, (QMap<QString, QString>{{QStringLiteral("serverMs"), serverMs},
                                                    {QStringLiteral("networkMs"), networkMs}}));
        }
    }

    void summary() {
        QCOMPARE(dz::diagnosticSummary({}), QString());
        dz::Correction first;
        first.ruleID = QStringLiteral("R1");
        first.rangeUTF16 = {10, 4};
        // Five UTF-16 units but six bytes in UTF-8, so the 5 in "4->5" shows which unit is
        // counted.
        first.replacement = QStringLiteral("fünf!");
        dz::Correction second;
        second.ruleID = QStringLiteral("R2");
        second.rangeUTF16 = {0, 0};
        second.replacement = QStringLiteral("😀"); // two UTF-16 units
        QCOMPARE(dz::diagnosticSummary({first}), QStringLiteral("R1@10:4->5"));
        // The order given is kept: R2 stays second though it starts at 0, before R1's 10. Its
        // empty range is an insertion, written as length 0.
        QCOMPARE(dz::diagnosticSummary({first, second}), QStringLiteral("R1@10:4->5,R2@0:0->2"));
    }

    void networkErrors_data() {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("certificateRejected");
        QTest::addColumn<qint64>("code");
        QTest::addRow("refused") << QNetworkReply::ConnectionRefusedError << false << qint64(-1004);
        QTest::addRow("host not found") << QNetworkReply::HostNotFoundError << false << qint64(-1003);
        QTest::addRow("remote closed") << QNetworkReply::RemoteHostClosedError << false << qint64(-1005);
        QTest::addRow("temporary failure") << QNetworkReply::TemporaryNetworkFailureError << false << qint64(-1009);
        // Qt reports both TLS rows with the same error; only the flag parts a rejected certificate
        // from other handshake failures.
        QTest::addRow("certificate") << QNetworkReply::SslHandshakeFailedError << true << qint64(-1202);
        QTest::addRow("other TLS") << QNetworkReply::SslHandshakeFailedError << false << qint64(-1200);
        QTest::addRow("library time-out") << QNetworkReply::TimeoutError << false << qint64(-1);
        QTest::addRow("cancelled") << QNetworkReply::OperationCanceledError << false << qint64(-1);
        QTest::addRow("proxy") << QNetworkReply::ProxyConnectionRefusedError << false << qint64(-1);
        QTest::addRow("unknown") << QNetworkReply::UnknownNetworkError << false << qint64(-1);
    }
    void networkErrors() {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, certificateRejected);
        QFETCH(qint64, code);
        QCOMPARE(dz::urlErrorCode(error, certificateRejected), code);
    }
    // Qt also reports an HTTP answer of 400 or above as a network error, so these values must be
    // told apart from failures of the exchange itself.
    void statusRestatementsAreNotTransportFailures() {
        QVERIFY(dz::isHTTPStatusError(QNetworkReply::ContentNotFoundError));
        QVERIFY(dz::isHTTPStatusError(QNetworkReply::InternalServerError));
        QVERIFY(dz::isHTTPStatusError(QNetworkReply::ServiceUnavailableError));
        QVERIFY(dz::isHTTPStatusError(QNetworkReply::ProtocolInvalidOperationError)); // how Qt says 400
        QVERIFY(dz::isHTTPStatusError(QNetworkReply::ProxyAuthenticationRequiredError)); // and 407
        QVERIFY(!dz::isHTTPStatusError(QNetworkReply::OperationCanceledError));
        QVERIFY(!dz::isHTTPStatusError(QNetworkReply::RemoteHostClosedError));
        // Qt's neighbouring ProtocolInvalidOperationError counts as a status and this does not, so
        // a test by ranges of the enum would be wrong.
        QVERIFY(!dz::isHTTPStatusError(QNetworkReply::ProtocolFailure));
    }

    void requestLogFormSortsKeysAndLeavesSlashes() {
        dz::CorrectionRequest request;
        request.requestId = QUuid(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
        // The slash is where the two forms differ: the log text has it plain, the wire form
        // escapes it as \/, and both decode to a/b.
        request.text = QStringLiteral("a/b");
        request.locale = QStringLiteral("en");
        request.snapshotHash = QStringLiteral("h");
        // Unset fields still appear with their defaults, and the id is in upper case without
        // braces although QUuid prints lower case.
        QCOMPARE(dz::CorrectionAPIClient::jsonString(request),
                 QStringLiteral(R"({"dictionary":[],"ignoredRuleIDs":[],"locale":"en","requestId":"00000000-0000-0000-0000-00000000000A","segmentBaseUTF16Offset":0,"snapshotHash":"h","text":"a/b"})"));
        // The wire form is unchanged.
        QVERIFY(request.encode()->contains(R"("a\/b")"));
    }
};

DZ_TEST_MAIN(TransportRulesTest)
#include "tst_transport_rules.moc"
