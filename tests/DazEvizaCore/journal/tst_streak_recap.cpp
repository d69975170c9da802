// Calendar days, weeks, the fix streak and the weekly recap, in pinned locales and time zones.
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "support/TestMain.h"

#include <QDateTime>

using namespace std::chrono_literals;
using Day = dz::FixStreak::Day;

namespace {

// A moment written with its UTC offset, so the expectations do not depend on any zone data but
// the calendar's own.
dz::WallTime at(const char *isoWithOffset) {
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(isoWithOffset), Qt::ISODate);
    Q_ASSERT(parsed.isValid());
    return dz::WallTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

dz::Calendar calendar(const char *locale, const char *zone) {
    auto made = dz::Calendar::make(QString::fromLatin1(locale), QString::fromLatin1(zone));
    Q_ASSERT(made);
    return *made;
}

dz::Calendar berlin() { return calendar("de_DE", "Europe/Berlin"); }
dz::Calendar newYork() { return calendar("en_US", "America/New_York"); }

// Noon on a day of March 2026 in Berlin.
dz::WallTime march(int day) {
    return *berlin().date(2026, 3, day, 12);
}

} // namespace

Q_DECLARE_METATYPE(dz::Calendar)
Q_DECLARE_METATYPE(dz::WallTime)
Q_DECLARE_METATYPE(Day)
Q_DECLARE_METATYPE(std::optional<qint64>)

class StreakRecapTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void calendarsFollowTheLocaleAndZone_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("firstWeekday");
        QTest::addRow("German week starts on Monday") << u"de_DE"_qs << u"Europe/Berlin"_qs << u"gregorian"_qs << 2;
        QTest::addRow("US week starts on Sunday") << u"en_US.UTF-8"_qs << u"America/New_York"_qs << u"gregorian"_qs << 1;
        QTest::addRow("Thai locale counts Buddhist years") << u"th_TH"_qs << u"Asia/Bangkok"_qs << u"buddhist"_qs << 1;
    }
    void calendarsFollowTheLocaleAndZone() {
        QFETCH(QString, locale);
        QFETCH(QString, zone);
        QFETCH(QString, identifier);
        QFETCH(int, firstWeekday);
        const auto made = dz::Calendar::make(locale, zone);
        QVERIFY(made);
        QCOMPARE(made->identifier(), identifier);
        QCOMPARE(made->firstWeekday(), firstWeekday);
        QCOMPARE(made->timeZoneID(), zone);
    }

    void anUnknownZoneMakesNoCalendar() {
        QVERIFY(!dz::Calendar::make(u"de_DE"_qs, u"Mars/Olympus_Mons"_qs));
        QVERIFY(!dz::Calendar::make(u"de_DE"_qs, QString()));
    }

    void theCurrentCalendarReadsTheEnvironment() {
        const QByteArray savedLocale = qgetenv("LC_ALL");
        const QByteArray savedZone = qgetenv("TZ");
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "America/New_York");
        const auto current = dz::Calendar::current();
        qputenv("LC_ALL", savedLocale);
        qputenv("TZ", savedZone);
        QCOMPARE(current.firstWeekday(), 1);
        QCOMPARE(current.timeZoneID(), u"America/New_York"_qs);
    }

    void weekBounds_data() {
        QTest::addColumn<dz::Calendar>("calendar");
        QTest::addColumn<dz::WallTime>("now");
        QTest::addColumn<dz::WallTime>("start");
        QTest::addColumn<qint64>("hours");
        QTest::addRow("Monday-first, mid-week")
            << berlin() << at("2026-03-05T10:00:00+01:00") << at("2026-03-02T00:00:00+01:00") << qint64(168);
        QTest::addRow("Monday-first, last second of Sunday")
            << berlin() << at("2026-03-08T23:59:59+01:00") << at("2026-03-02T00:00:00+01:00") << qint64(168);
        QTest::addRow("Monday-first, exactly at Monday midnight")
            << berlin() << at("2026-03-09T00:00:00+01:00") << at("2026-03-09T00:00:00+01:00") << qint64(168);
        QTest::addRow("Monday-first, spring forward inside the week")
            << berlin() << at("2026-03-25T10:00:00+01:00") << at("2026-03-23T00:00:00+01:00") << qint64(167);
        QTest::addRow("Monday-first, fall back inside the week")
            << berlin() << at("2026-10-21T10:00:00+02:00") << at("2026-10-19T00:00:00+02:00") << qint64(169);
        QTest::addRow("Sunday-first, mid-week")
            << newYork() << at("2026-03-04T10:00:00-05:00") << at("2026-03-01T00:00:00-05:00") << qint64(168);
        QTest::addRow("Sunday-first, Saturday night belongs to the week before")
            << newYork() << at("2026-03-07T23:30:00-05:00") << at("2026-03-01T00:00:00-05:00") << qint64(168);
        QTest::addRow("Sunday-first, spring forward on its first day")
            << newYork() << at("2026-03-11T10:00:00-04:00") << at("2026-03-08T00:00:00-05:00") << qint64(167);
        QTest::addRow("Sunday-first, the week across New Year")
            << newYork() << at("2026-01-01T08:00:00-05:00") << at("2025-12-28T00:00:00-05:00") << qint64(168);
    }
    void weekBounds() {
        QFETCH(dz::Calendar, calendar);
        QFETCH(dz::WallTime, now);
        QFETCH(dz::WallTime, start);
        QFETCH(qint64, hours);
        const auto week = calendar.weekInterval(now);
        QVERIFY(week);
        QCOMPARE(week->start, start);
        QCOMPARE(std::chrono::duration_cast<std::chrono::hours>(week->duration).count(), hours);
        QVERIFY(week->contains(now));
    }

    void aDayStartsWhereAMidnightGapEnds() {
        // São Paulo sprang forward at midnight in 2018: 4 November began at 01:00.
        const auto saoPaulo = calendar("pt_BR", "America/Sao_Paulo");
        QCOMPARE(saoPaulo.startOfDay(at("2018-11-04T15:00:00-02:00")), at("2018-11-04T01:00:00-02:00"));
        QCOMPARE(saoPaulo.startOfDay(at("2018-11-03T15:00:00-03:00")), at("2018-11-03T00:00:00-03:00"));
        QCOMPARE(saoPaulo.days(at("2018-11-03T12:00:00-03:00"), at("2018-11-04T12:00:00-02:00")), 1);
    }

    void dayOfAMoment_data() {
        QTest::addColumn<dz::Calendar>("calendar");
        QTest::addColumn<dz::WallTime>("date");
        QTest::addColumn<Day>("day");
        const auto lateNight = at("2026-03-03T23:30:00+01:00");
        QTest::addRow("Berlin sees the evening") << berlin() << lateNight << Day(2026, 3, 3);
        QTest::addRow("Tokyo is already on the next day")
            << calendar("ja_JP", "Asia/Tokyo") << lateNight << Day(2026, 3, 4);
        QTest::addRow("Buddhist year") << calendar("th_TH", "Asia/Bangkok") << lateNight << Day(2569, 3, 4);
    }
    void dayOfAMoment() {
        QFETCH(dz::Calendar, calendar);
        QFETCH(dz::WallTime, date);
        QFETCH(Day, day);
        QCOMPARE(Day(date, calendar), day);
    }

    void daysBetweenDays_data() {
        QTest::addColumn<Day>("from");
        QTest::addColumn<Day>("to");
        QTest::addColumn<std::optional<qint64>>("days");
        QTest::addRow("next day") << Day(2026, 3, 10) << Day(2026, 3, 11) << std::optional<qint64>(1);
        QTest::addRow("earlier day is negative") << Day(2026, 3, 10) << Day(2026, 3, 7) << std::optional<qint64>(-3);
        QTest::addRow("across spring forward") << Day(2026, 3, 28) << Day(2026, 3, 30) << std::optional<qint64>(2);
        QTest::addRow("across fall back") << Day(2026, 10, 24) << Day(2026, 10, 26) << std::optional<qint64>(2);
        QTest::addRow("across a leap day") << Day(2028, 2, 28) << Day(2028, 3, 1) << std::optional<qint64>(2);
        QTest::addRow("month 13 rolls into January") << Day(2026, 13, 1) << Day(2027, 1, 2) << std::optional<qint64>(1);
        QTest::addRow("day 0 is the last of the month before") << Day(2026, 3, 0) << Day(2026, 2, 28) << std::optional<qint64>(0);
        QTest::addRow("a year no calendar reaches") << Day(4'000'000'000LL, 1, 1) << Day(2026, 1, 1) << std::optional<qint64>();
        QTest::addRow("a year beyond the clock's range") << Day(2026, 1, 1) << Day(9999, 1, 1) << std::optional<qint64>();
    }
    void daysBetweenDays() {
        QFETCH(Day, from);
        QFETCH(Day, to);
        QFETCH(std::optional<qint64>, days);
        QCOMPARE(from.days(to, berlin()), days);
    }

    void streakFromDates_data() {
        QTest::addColumn<QList<dz::WallTime>>("dates");
        QTest::addColumn<std::optional<dz::FixStreak>>("streak");
        const auto run = [](int first, int last) {
            return std::optional<dz::FixStreak>(dz::FixStreak{Day(2026, 3, first), Day(2026, 3, last)});
        };
        QTest::addRow("no dates, no streak") << QList<dz::WallTime>{} << std::optional<dz::FixStreak>();
        QTest::addRow("three consecutive days, shuffled")
            << QList<dz::WallTime>{march(12), march(10), march(11)} << run(10, 12);
        QTest::addRow("a three-day gap restarts the run")
            << QList<dz::WallTime>{march(1), march(2), march(5)} << run(5, 5);
        QTest::addRow("a repeated day counts once")
            << QList<dz::WallTime>{march(1), march(2), march(2), march(3)} << run(1, 3);
        QTest::addRow("several fixes on one day")
            << QList<dz::WallTime>{march(4), march(4) + 1h, march(4) - 11h} << run(4, 4);
        QTest::addRow("across the spring-forward night")
            << QList<dz::WallTime>{at("2026-03-28T23:30:00+01:00"), at("2026-03-29T03:30:00+02:00"),
                                   at("2026-03-30T00:10:00+02:00")}
            << run(28, 30);
        QTest::addRow("a minute either side of midnight")
            << QList<dz::WallTime>{at("2026-03-06T23:59:00+01:00"), at("2026-03-07T00:01:00+01:00")}
            << run(6, 7);
    }
    void streakFromDates() {
        QFETCH(QList<dz::WallTime>, dates);
        QFETCH(std::optional<dz::FixStreak>, streak);
        QCOMPARE(dz::FixStreak::fromDates(dates, berlin()), streak);
    }

    void theCalendarDecidesWhichDayAFixFallsOn() {
        // 23:59 and 00:01 in Berlin are two days there, but one evening in New York.
        const QList<dz::WallTime> dates{at("2026-03-06T23:59:00+01:00"), at("2026-03-07T00:01:00+01:00")};
        QCOMPARE(dz::FixStreak::fromDates(dates, newYork()), (dz::FixStreak{Day(2026, 3, 6), Day(2026, 3, 6)}));
    }

    void extendingAStreak_data() {
        QTest::addColumn<QList<dz::WallTime>>("dates");
        QTest::addColumn<dz::FixStreak>("streak");
        const auto run = [](int first, int last) { return dz::FixStreak{Day(2026, 3, first), Day(2026, 3, last)}; };
        QTest::addRow("the day before grows it backwards") << QList<dz::WallTime>{march(9)} << run(9, 12);
        QTest::addRow("two days before changes nothing") << QList<dz::WallTime>{march(8)} << run(10, 12);
        QTest::addRow("a day inside changes nothing") << QList<dz::WallTime>{march(11)} << run(10, 12);
        QTest::addRow("the last day again changes nothing") << QList<dz::WallTime>{march(12)} << run(10, 12);
        QTest::addRow("the day after grows it") << QList<dz::WallTime>{march(13)} << run(10, 13);
        QTest::addRow("a later day restarts it") << QList<dz::WallTime>{march(15)} << run(15, 15);
        QTest::addRow("no dates keep it") << QList<dz::WallTime>{} << run(10, 12);
        QTest::addRow("dates are taken in order, not as given")
            << QList<dz::WallTime>{march(14), march(9)} << run(14, 14);
        QTest::addRow("a run of new days carries on")
            << QList<dz::WallTime>{march(15), march(13), march(14)} << run(10, 15);
    }
    void extendingAStreak() {
        QFETCH(QList<dz::WallTime>, dates);
        QFETCH(dz::FixStreak, streak);
        const dz::FixStreak start{Day(2026, 3, 10), Day(2026, 3, 12)};
        QCOMPARE(start.extended(dates, berlin()), streak);
    }

    void aStreakThatNoCalendarCanPlaceIgnoresNewDates() {
        const dz::FixStreak damaged{Day(4'000'000'000LL, 1, 1), Day(4'000'000'000LL, 1, 2)};
        QCOMPARE(damaged.extended({march(10)}, berlin()), damaged);
        QCOMPARE(damaged.days(march(10), berlin()), 0);
    }

    void lengthOfAStreakAtAMoment_data() {
        QTest::addColumn<dz::FixStreak>("streak");
        QTest::addColumn<dz::WallTime>("now");
        QTest::addColumn<qint64>("days");
        const dz::FixStreak run{Day(2026, 3, 10), Day(2026, 3, 12)};
        QTest::addRow("last day today") << run << march(12) << qint64(3);
        QTest::addRow("last day yesterday, first second of today")
            << run << at("2026-03-13T00:00:00+01:00") << qint64(3);
        QTest::addRow("last day yesterday, last second of today")
            << run << at("2026-03-13T23:59:59+01:00") << qint64(3);
        QTest::addRow("last day the day before yesterday") << run << at("2026-03-14T00:00:00+01:00") << qint64(0);
        QTest::addRow("last day in the future") << run << march(11) << qint64(0);
        QTest::addRow("a run across spring forward")
            << dz::FixStreak{Day(2026, 3, 27), Day(2026, 3, 31)} << march(31) << qint64(5);
        QTest::addRow("first day after the last day")
            << dz::FixStreak{Day(2026, 3, 20), Day(2026, 3, 12)} << march(12) << qint64(0);
    }
    void lengthOfAStreakAtAMoment() {
        QFETCH(dz::FixStreak, streak);
        QFETCH(dz::WallTime, now);
        QFETCH(qint64, days);
        QCOMPARE(streak.days(now, berlin()), days);
    }

    void aFixDatedInTheFutureRestartsTheRunThere() {
        // A clock set a week ahead for one fix: the run restarts on that day, is 0 long today
        // and stays so until the real days catch up with it.
        const dz::FixStreak run{Day(2026, 3, 10), Day(2026, 3, 12)};
        const auto ahead = run.extended({march(19)}, berlin());
        QCOMPARE(ahead, (dz::FixStreak{Day(2026, 3, 19), Day(2026, 3, 19)}));
        QCOMPARE(ahead.days(march(12), berlin()), 0);
        QCOMPARE(ahead.extended({march(13)}, berlin()), ahead);
        QCOMPARE(ahead.days(march(20), berlin()), 1);
    }
};

DZ_TEST_MAIN(StreakRecapTest)
#include "tst_streak_recap.moc"
