// The socket client's pure rules: the service's error codes and the bound on their retry date,
// whether a streamed correction fits its request (extreme values included), the timing keys of
// the completion records, and the reading of a refused upgrade's status from Qt's error text.
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"
#include "../services/ServiceTestSupport.h"
#include "support/TestMain.h"

#include <limits>

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

// Qt Test keeps column values in QVariant, which needs these types declared before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(std::optional<CorrectionSocketTiming>)
Q_DECLARE_METATYPE(std::optional<qint64>)

using Keys = QMap<QString, QString>;

namespace {
// The service's numbers are 64-bit and not to be relied on, so the rows push both ends of the
// range through each sum and difference the rules make.
constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
constexpr qint64 minValue = std::numeric_limits<qint64>::min();
} // namespace

// The rules are called directly as functions, without a socket, a peer or an event loop; time
// enters only as an argument, so each row is a plain input with its expected result.
class SocketRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverErrors_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("status");
        QTest::addRow("sign_in_required") << QStringLiteral("sign_in_required") << qint64(401);
        QTest::addRow("update_required") << QStringLiteral("update_required") << qint64(426);
        QTest::addRow("invalid_request") << QStringLiteral("invalid_request") << qint64(400);
        QTest::addRow("rate_limited") << QStringLiteral("rate_limited") << qint64(429);
        QTest::addRow("gateway_rate_limited") << QStringLiteral("gateway_rate_limited") << qint64(429);
        QTest::addRow("model_unavailable") << QStringLiteral("model_unavailable") << qint64(503);
        QTest::addRow("queue_full") << QStringLiteral("queue_full") << qint64(503);
        QTest::addRow("gateway_timeout") << QStringLiteral("gateway_timeout") << qint64(504);
        // A code the client doesn't know becomes 502. By the routing tests that status falls back
        // to HTTP, so a new code on the service's side does not stop a check.
        QTest::addRow("unknown code") << QStringLiteral("something_new") << qint64(502);
        // Codes are compared exactly: in another case rate_limited is just an unknown code and
        // gives 502 instead of 429.
        QTest::addRow("case matters") << QStringLiteral("Rate_Limited") << qint64(502);
    }
    void serverErrors() {
        QFETCH(QString, code);
        QFETCH(qint64, status);
        const WallTime now = ManualClock::defaultStart();
        const auto error = CorrectionSocketClient::serverError(CorrectionSocketError{code, QStringLiteral("m"), {}}, now);
        QCOMPARE(error.statusCode(), std::optional<qint64>(status));
        QCOMPARE(error.message(), QStringLiteral("m"));
        // The error came without a retry time, so no date may be made up, not even for the
        // rate-limited codes.
        QVERIFY(!error.retryAfter());
    }

    // The wait is capped at 3600 s and a negative one is dropped. Zero is a real value, "now", and
    // must stay distinct from none, which is why none is marked by -1.
    void retryDatesAreBounded_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::addRow("30 s") << qint64(30) << qint64(30);
        QTest::addRow("zero") << qint64(0) << qint64(0);
        QTest::addRow("an hour") << qint64(3600) << qint64(3600);
        QTest::addRow("a month is an hour") << qint64(2592000) << qint64(3600);
        // The cap has to come before the sum: adding this many seconds to the current time would
        // overflow the clock's count.
        QTest::addRow("the largest integer is an hour") << maxValue << qint64(3600);
        QTest::addRow("negative: none") << qint64(-5) << qint64(-1);
        QTest::addRow("the smallest integer: none") << minValue << qint64(-1);
    }
    void retryDatesAreBounded() {
        QFETCH(qint64, seconds);
        QFETCH(qint64, expected);
        const WallTime now = ManualClock::defaultStart();
        const auto error = CorrectionSocketClient::serverError(
            CorrectionSocketError{QStringLiteral("rate_limited"), QString(), seconds}, now);
        if (expected < 0) {
            QVERIFY(!error.retryAfter());
        } else {
            // Spelled out in full because the fetched column is itself called seconds and hides
            // the chrono type.
            QCOMPARE(*error.retryAfter(), now + std::chrono::seconds(expected));
        }
    }

    // A failed event may carry no error at all. That breaks the protocol and gives an invalid
    // response, not a guessed status.
    void noErrorIsAnInvalidResponse() {
        const auto error = CorrectionSocketClient::serverError(std::nullopt, ManualClock::defaultStart());
        QCOMPARE(error.kind(), CorrectionAPIError::Kind::invalidResponse);
    }

    // A location counts from the start of the whole document, so the base is taken off to find the
    // place in the text. The range must then lie inside the text, must not be empty, and the units
    // it covers must equal original.
    void matches_data() {
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("expected");
        // The text is "Ths is a tset." (14 units).
        QTest::addRow("fits") << qint64(0) << qint64(0) << qint64(3) << QStringLiteral("Ths") << true;
        // 109 - 100 = 9, and the units 9 to 12 of the text are "tset".
        QTest::addRow("fits after the base") << qint64(100) << qint64(109) << qint64(4) << QStringLiteral("tset") << true;
        // 9 + 5 = 14, the length of the text: an end equal to the length still fits.
        QTest::addRow("ends at the end") << qint64(0) << qint64(9) << qint64(5) << QStringLiteral("tset.") << true;
        // 99 - 100 = -1, one unit before the segment.
        QTest::addRow("below the base") << qint64(100) << qint64(99) << qint64(3) << QStringLiteral("Ths") << false;
        // The empty range lies inside the text and equals its empty original, yet it is refused:
        // it would mark nothing.
        QTest::addRow("empty") << qint64(0) << qint64(0) << qint64(0) << QString() << false;
        // 3 - 3 = 0 would pass a test of the end alone, so the sign of the length has to be looked
        // at too.
        QTest::addRow("negative length") << qint64(0) << qint64(3) << qint64(-3) << QStringLiteral("Ths") << false;
        // 10 + 5 = 15, one more than the text has, although "set." itself does stand at 10.
        QTest::addRow("past the end") << qint64(0) << qint64(10) << qint64(5) << QStringLiteral("set.") << false;
        QTest::addRow("other original") << qint64(0) << qint64(0) << qint64(3) << QStringLiteral("This") << false;
        // The difference doesn't fit in 64 bits. Wrapped round it would be 1, a place inside the
        // text, so the two have to be compared before subtracting.
        QTest::addRow("location far below a huge base") << maxValue << minValue << qint64(3) << QStringLiteral("Ths") << false;
        // Here the difference overflows upwards: the largest value plus 10.
        QTest::addRow("location huge, base negative") << qint64(-10) << maxValue << qint64(3) << QStringLiteral("Ths") << false;
        // 5 plus the largest value would wrap to a negative end, which looks smaller than 14.
        // Comparing the length with the room left, 14 - 5 = 9, avoids the sum.
        QTest::addRow("length overflows the end") << qint64(0) << qint64(5) << maxValue << QStringLiteral("is") << false;
        // This sum does not overflow: it is -1, an end that looks harmless, so the start has to be
        // refused by itself.
        QTest::addRow("smallest location") << qint64(0) << minValue << maxValue << QStringLiteral("Ths") << false;
    }
    void matches() {
        QFETCH(qint64, base);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, original);
        QFETCH(bool, expected);
        auto request = test::checkRequest(QStringLiteral("Ths is a tset."));
        request.segmentBaseUTF16Offset = base;
        Correction correction;
        correction.rangeUTF16 = {location, length};
        correction.original = original;
        QCOMPARE(CorrectionSocketClient::matches(correction, request), expected);
    }

    void timingKeys_data() {
        QTest::addColumn<std::optional<CorrectionSocketTiming>>("timing");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<Keys>("expected");
        const QString net = QStringLiteral("wifi");
        // Without the service's timing only what the client measured is recorded; no server key
        // appears, not even with a zero.
        QTest::addRow("no timing") << std::optional<CorrectionSocketTiming>() << qint64(120)
                                   << Keys{{u"latencyMs"_s, u"120"_s}, {u"network"_s, net}};
        // The four numbers are queue, first token, provider and total. networkMs is what the
        // service did not account for: 130 - 100 = 30.
        QTest::addRow("all parts") << std::optional(CorrectionSocketTiming{5, 40, 60, 100}) << qint64(130)
                                   << Keys{{u"latencyMs"_s, u"130"_s}, {u"network"_s, net},
                                                             {u"serverTotalMs"_s, u"100"_s}, {u"networkMs"_s, u"30"_s},
                                                             {u"serverQueueMs"_s, u"5"_s}, {u"serverFirstTokenMs"_s, u"40"_s},
                                                             {u"serverProviderMs"_s, u"60"_s}};
        // 130 - 500 would be negative, so networkMs stops at 0, while the service's total is still
        // recorded as it was sent. Parts that were not given leave no key.
        QTest::addRow("total above latency") << std::optional(CorrectionSocketTiming{{}, {}, {}, 500}) << qint64(130)
                                             << Keys{{u"latencyMs"_s, u"130"_s}, {u"network"_s, net},
                                                                       {u"serverTotalMs"_s, u"500"_s}, {u"networkMs"_s, u"0"_s}};
        QTest::addRow("largest total") << std::optional(CorrectionSocketTiming{{}, {}, {}, maxValue}) << qint64(1)
                                       << Keys{{u"latencyMs"_s, u"1"_s}, {u"network"_s, net},
                                                                 {u"serverTotalMs"_s, QString::number(maxValue)},
                                                                 {u"networkMs"_s, u"0"_s}};
        // 1 minus the smallest value is 2^63 + 1, past the largest 64-bit number, so the result is
        // held at that largest number instead of wrapping to a negative one.
        QTest::addRow("smallest total") << std::optional(CorrectionSocketTiming{{}, {}, {}, minValue}) << qint64(1)
                                        << Keys{{u"latencyMs"_s, u"1"_s}, {u"network"_s, net},
                                                                  {u"serverTotalMs"_s, QString::number(minValue)},
                                                                  {u"networkMs"_s, QString::number(maxValue)}};
    }
    void timingKeys() {
        QFETCH(std::optional<CorrectionSocketTiming>, timing);
        QFETCH(qint64, elapsedMs);
        // The alias is needed here: QFETCH is a macro, and the comma in QMap<QString, QString>
        // would split its argument in two.
        QFETCH(Keys, expected);
        // A fraction of a millisecond is truncated.
        const Duration elapsed = milliseconds(elapsedMs) + microseconds(999);
        QCOMPARE(CorrectionSocketClient::timingMetadata(timing, elapsed, QStringLiteral("wifi")), expected);
    }

    void upgradeStatus_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("expected");
        // The wording of Qt 6.4; the peer test pins it against real refusals.
        QTest::addRow("426") << QStringLiteral("QWebSocketPrivate::processHandshake: Unhandled http status code: 426 (Upgrade Required).")
                             << std::optional<qint64>(426);
        QTest::addRow("401") << QStringLiteral("QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).")
                             << std::optional<qint64>(401);
        // This row lacks the function name in front, so the status has to be found by the words
        // before the number and not by its position in the text.
        QTest::addRow("500") << QStringLiteral("Unhandled http status code: 500 (Internal Server Error).")
                             << std::optional<qint64>(500);
        // 101 is the status of an accepted upgrade, so even in this wording it must not be
        // reported as a refusal.
        QTest::addRow("101 is no refusal") << QStringLiteral("Unhandled http status code: 101 (x).") << std::optional<qint64>();
        QTest::addRow("connection refused") << QStringLiteral("Connection refused") << std::optional<qint64>();
        // Reading just the first three digits would turn 4260 into 426 and wrongly ask for an
        // update; the number must have exactly three digits.
        QTest::addRow("four digits") << QStringLiteral("Unhandled http status code: 4260 (x).") << std::optional<qint64>();
        QTest::addRow("two digits") << QStringLiteral("Unhandled http status code: 42 (x).") << std::optional<qint64>();
        QTest::addRow("empty") << QString() << std::optional<qint64>();
    }
    void upgradeStatus() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(upgradeStatusCode(text), expected);
    }

    void socketErrors() {
        QCOMPARE(socketErrorCode(QAbstractSocket::ConnectionRefusedError, false), qint64(-1004));
        QCOMPARE(socketErrorCode(QAbstractSocket::HostNotFoundError, false), qint64(-1003));
        // The same Qt error gives two codes: the second argument alone decides between -1202 and
        // -1200.
        QCOMPARE(socketErrorCode(QAbstractSocket::SslHandshakeFailedError, true), qint64(-1202));
        QCOMPARE(socketErrorCode(QAbstractSocket::SslHandshakeFailedError, false), qint64(-1200));
        // The code with which a check fails when its open socket is lost, seen in the peer tests
        // as transport(-1005).
        QCOMPARE(socketErrorCode(QAbstractSocket::RemoteHostClosedError, false), qint64(-1005));
    }
};

DZ_TEST_MAIN(SocketRulesTest)
#include "tst_rules.moc"
