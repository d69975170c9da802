// Retry-After values a hostile or broken server may send: dates far ahead or far back, numbers
// too large for any clock, and text that only looks like a number or a date. Every answer is
// either nothing or a time within (now, now + longest].
#include "DazEvizaCore/Time/RetryAfter.h"
#include "support/TestMain.h"

using namespace std::chrono;
using dz::WallTime;

Q_DECLARE_METATYPE(std::optional<WallTime>)

namespace {
const WallTime now = dz::ManualClock::defaultStart(); // Thu, 01 Jan 2026 00:00:00 GMT
constexpr auto longest = hours(1);
std::optional<WallTime> at(dz::Duration offset) { return now + offset; }
const std::optional<WallTime> nothing;
const std::optional<WallTime> latest = now + longest;
} // namespace

class RetryAfterEdgesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void boundedOrNothing_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<std::optional<WallTime>>("expected");
        QTest::addRow("a date eight centuries ahead") << QByteArray("Thu, 01 Jan 2826 00:10:00 GMT") << latest;
        QTest::addRow("the last date the format holds") << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << latest;
        QTest::addRow("a date past the nanosecond clock") << QByteArray("Sat, 12 Apr 2262 00:00:00 GMT") << latest;
        QTest::addRow("a date in year one") << QByteArray("Mon, 01 Jan 0001 00:00:00 GMT") << nothing;
        QTest::addRow("the epoch") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << nothing;
        QTest::addRow("this very second") << QByteArray("Thu, 01 Jan 2026 00:00:00 GMT") << nothing;
        QTest::addRow("one second ahead") << QByteArray("Thu, 01 Jan 2026 00:00:01 GMT") << at(seconds(1));
        QTest::addRow("a minute short of the bound") << QByteArray("Thu, 01 Jan 2026 00:59:00 GMT")
                                                     << at(minutes(59));
        QTest::addRow("a date in another zone") << QByteArray("Thu, 01 Jan 2026 00:10:00 PST") << nothing;
        QTest::addRow("a date without its zone") << QByteArray("Thu, 01 Jan 2026 00:10:00") << nothing;
        QTest::addRow("hour 24") << QByteArray("Thu, 01 Jan 2026 24:00:00 GMT") << nothing;
        QTest::addRow("February 30") << QByteArray("Mon, 30 Feb 2026 00:10:00 GMT") << nothing;
        QTest::addRow("twenty digits of seconds") << QByteArray("99999999999999999999") << latest;
        QTest::addRow("the largest double") << QByteArray("1.7976931348623157e308") << latest;
        QTest::addRow("exactly the bound in seconds") << QByteArray("3600") << latest;
        QTest::addRow("a fraction of a second") << QByteArray("0.25") << at(milliseconds(250));
        QTest::addRow("a negative number") << QByteArray("-5") << nothing;
        QTest::addRow("not a number") << QByteArray("nan") << nothing;
        QTest::addRow("infinity") << QByteArray("inf") << nothing;
        QTest::addRow("hexadecimal") << QByteArray("0x10") << nothing;
        QTest::addRow("a thousands separator") << QByteArray("1,000") << nothing;
        QTest::addRow("seconds and a word") << QByteArray("120 seconds") << nothing;
        QTest::addRow("two numbers") << QByteArray("1 2") << nothing;
        QTest::addRow("bytes outside ASCII") << QByteArray("\xff\xfe\x31") << nothing;
        QTest::addRow("a NUL inside") << QByteArray("12\0" "0", 4) << nothing;
    }
    void boundedOrNothing() {
        QFETCH(QByteArray, header);
        QFETCH(std::optional<WallTime>, expected);
        const auto until = dz::retryAfterDate(header, now, longest);
        QCOMPARE(until, expected);
        if (until) {
            QVERIFY(*until >= now && *until <= now + longest);
        }
    }
};

DZ_TEST_MAIN(RetryAfterEdgesTest)
#include "tst_retry_after_edges.moc"
