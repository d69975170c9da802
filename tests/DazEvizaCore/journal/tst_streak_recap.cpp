// Calendar days, weeks, the fix streak and the weekly recap, in pinned locales and time zones.
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Models/ZezizWrapped.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "support/TestMain.h"

#include <QDateTime>

using namespace std::chrono_literals;
using Day = dz::FixStreak::Day;

namespace {

// A moment written with its UTC offset, so the expectations do not depend on any zone data but
// the calendar's own.
dz::WallTime at(const char *isoWithOffset) {
    // Qt::ISODate reads the offset or a trailing Z into the parsed value, so the milliseconds
    // since the epoch come out the same in whatever time zone the test machine runs.
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(isoWithOffset), Qt::ISODate);
    Q_ASSERT(parsed.isValid());
    return dz::WallTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

// Callers get a plain calendar instead of an optional, so this helper is for locales and zones
// known to exist; the case of a bad zone calls dz::Calendar::make directly. Inside a test that
// fetches a column named calendar, the local variable hides this function.
dz::Calendar calendar(const char *locale, const char *zone) {
    auto made = dz::Calendar::make(QString::fromLatin1(locale), QString::fromLatin1(zone));
    Q_ASSERT(made);
    return *made;
}

// The two calendars differ in zone and in first weekday (Monday in Berlin, Sunday in New York), so
// rows using both cover the two week layouts.
dz::Calendar berlin() { return calendar("de_DE", "Europe/Berlin"); }
dz::Calendar newYork() { return calendar("en_US", "America/New_York"); }

// Noon on a day of March 2026 in Berlin.
dz::WallTime march(int day) {
    // Noon leaves room on both sides: march(4) + 1h is 13:00 and march(4) - 11h is 01:00, both
    // still 4 March. It is also clear of the clock change in the early hours of 29 March.
    return *berlin().date(2026, 3, day, 12);
}

// The entry's fields are filled by position, and the category comes before the date there, unlike
// in this parameter list. Without a language argument the entry has no language at all, which is
// different from an empty one.
dz::FixJournalEntry fix(const QString &original, const QString &replacement, dz::WallTime date,
                       std::optional<QString> language = std::nullopt) {
    return {original, replacement, dz::CorrectionCategory::spelling, date, std::move(language)};
}

// The Berlin week of Monday 9 to Sunday 15 March 2026.
dz::DateInterval marchWeek() {
    // 11 March is the Wednesday, so the week is found from a moment well inside it and not from
    // one of its edges.
    return dz::ZezizWrapped::currentWeek(march(11), berlin());
}

// Now is fixed at Wednesday noon and no stored streak is passed, so a recap depends on the entries
// alone. Entries dated outside 9 to 15 March do not reach the total.
dz::ZezizWrapped recapOf(const QList<dz::FixJournalEntry> &entries) {
    return dz::ZezizWrapped::compute(entries, marchWeek(), march(11), berlin(), std::nullopt);
}

} // namespace

// QTest columns and QFETCH carry their values through Qt's meta-type system, which is why the
// project's own types and the optional used as columns are declared here.
Q_DECLARE_METATYPE(dz::Calendar)
Q_DECLARE_METATYPE(dz::WallTime)
Q_DECLARE_METATYPE(Day)
Q_DECLARE_METATYPE(std::optional<qint64>)

class StreakRecapTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once per
    // row. QFETCH looks a column up by the variable's name and type, so a renamed or retyped
    // column must be changed in both slots.
    void calendarsFollowTheLocaleAndZone_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("firstWeekday");
        // Weekdays are numbered from Sunday = 1, so Monday is 2.
        QTest::addRow("German week starts on Monday") << u"de_DE"_qs << u"Europe/Berlin"_qs << u"gregorian"_qs << 2;
        // The locale carries a codeset suffix, as environment variables usually do; it must not
        // keep the region from being recognised.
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

    // Neither a made-up zone nor a null zone name falls back to some default zone: the caller gets
    // no calendar and has to deal with that.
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
        // The variables are written back before the comparisons because a failing QCOMPARE returns
        // from the slot at once, and the changed environment would then stay in place for the
        // tests that follow.
        qputenv("LC_ALL", savedLocale);
        qputenv("TZ", savedZone);
        QCOMPARE(current.firstWeekday(), 1);
        QCOMPARE(current.timeZoneID(), u"America/New_York"_qs);
    }

    // The expected length is in real hours: 7 × 24 = 168 for an ordinary week, 167 when an hour is
    // skipped and 169 when one is repeated. A week built by adding a fixed 168 hours would fail
    // the rows with a clock change.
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
        // The start has the offset -05:00 although now has -04:00, because the clocks change at
        // 02:00 on that Sunday, two hours after the week has begun.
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
        // The cast drops any part of an hour, so the hour count alone would miss an end that is
        // some minutes late; the start is compared exactly.
        QCOMPARE(std::chrono::duration_cast<std::chrono::hours>(week->duration).count(), hours);
        // In the row at Monday midnight now equals the start, so this also checks that the start
        // belongs to the week.
        QVERIFY(week->contains(now));
    }

    void aDayStartsWhereAMidnightGapEnds() {
        // São Paulo sprang forward at midnight in 2018: 4 November began at 01:00.
        const auto saoPaulo = calendar("pt_BR", "America/Sao_Paulo");
        QCOMPARE(saoPaulo.startOfDay(at("2018-11-04T15:00:00-02:00")), at("2018-11-04T01:00:00-02:00"));
        QCOMPARE(saoPaulo.startOfDay(at("2018-11-03T15:00:00-03:00")), at("2018-11-03T00:00:00-03:00"));
        // The two noons are only 23 hours apart (15:00Z to 14:00Z the next day), so dividing the
        // elapsed time by 24 hours would give 0 days.
        QCOMPARE(saoPaulo.days(at("2018-11-03T12:00:00-03:00"), at("2018-11-04T12:00:00-02:00")), 1);
    }

    // One moment, 22:30Z on 3 March, is read by three calendars: 23:30 in Berlin, 07:30 on the 4th
    // in Tokyo and 05:30 on the 4th in Bangkok. The Buddhist year is the Gregorian one plus 543,
    // so 2026 becomes 2569.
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

    // A Day is just three numbers and takes values that are no real date; they are resolved only
    // when the calendar places them. From 28 to 30 March is 47 hours and from 24 to 26 October 49,
    // yet both are 2 days.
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
        // Four billion does not fit a signed 32-bit number, which ends at 2,147,483,647. The
        // answer must be empty and not a count from a wrapped year.
        QTest::addRow("a year no calendar reaches") << Day(4'000'000'000LL, 1, 1) << Day(2026, 1, 1) << std::optional<qint64>();
        // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so 9999 cannot be
        // held at that precision.
        QTest::addRow("a year beyond the clock's range") << Day(2026, 1, 1) << Day(9999, 1, 1) << std::optional<qint64>();
    }
    void daysBetweenDays() {
        QFETCH(Day, from);
        QFETCH(Day, to);
        QFETCH(std::optional<qint64>, days);
        // The count goes from the object to the argument: a later argument gives a positive
        // number, an earlier one a negative number.
        QCOMPARE(from.days(to, berlin()), days);
    }

    // The result is the run that ends on the latest date, not the longest one: with fixes on the
    // 1st, 2nd and 5th it is the 5th alone, although the 1st and 2nd form a longer run.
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
        // The first and the last moment are only 23 hours 40 minutes apart (22:30Z to 22:10Z), but
        // they touch three Berlin days, so the run is three days long.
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
        // In New York the two moments are 17:59 and 18:01 on 6 March, so the run starts and ends
        // on the same day.
        QCOMPARE(dz::FixStreak::fromDates(dates, newYork()), (dz::FixStreak{Day(2026, 3, 6), Day(2026, 3, 6)}));
    }

    // Each row is applied to the run from 10 to 12 March. A day next to either end grows the run,
    // an earlier day further away is ignored, and a later day with a gap before it starts a new
    // run.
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
        // Taken as given, the 15th would restart the run, the 13th would be ignored and the 14th
        // would grow it backwards to 14–15. Sorted first, each day follows the one before and the
        // run becomes 10–15.
        QTest::addRow("a run of new days carries on")
            << QList<dz::WallTime>{march(15), march(13), march(14)} << run(10, 15);
    }
    void extendingAStreak() {
        QFETCH(QList<dz::WallTime>, dates);
        QFETCH(dz::FixStreak, streak);
        const dz::FixStreak start{Day(2026, 3, 10), Day(2026, 3, 12)};
        QCOMPARE(start.extended(dates, berlin()), streak);
    }

    // No distance can be worked out between these days and 10 March, so the run is handed back
    // unchanged instead of being restarted, and its length is 0 instead of the 2 its day numbers
    // suggest.
    void aStreakThatNoCalendarCanPlaceIgnoresNewDates() {
        const dz::FixStreak damaged{Day(4'000'000'000LL, 1, 1), Day(4'000'000'000LL, 1, 2)};
        QCOMPARE(damaged.extended({march(10)}, berlin()), damaged);
        QCOMPARE(damaged.days(march(10), berlin()), 0);
    }

    // Both ends count, so 10 to 12 March is 3 days. The run keeps its length while its last day is
    // today or yesterday, which gives the user the whole of the next day to carry on; a last day
    // further back or in the future gives 0.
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
        // Reversed ends give 0; a plain subtraction would yield -7 here.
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
        // The 13th lies before the run and does not touch it, so it is ignored like any other
        // earlier day.
        QCOMPARE(ahead.extended({march(13)}, berlin()), ahead);
        // On the 20th the run's only day is yesterday, so it counts again, with length 1.
        QCOMPARE(ahead.days(march(20), berlin()), 1);
    }

    void previousWeek_data() {
        QTest::addColumn<dz::WallTime>("now");
        QTest::addColumn<dz::DateInterval>("week");
        QTest::addRow("on the first moment of a week, the week that just ended")
            << at("2026-03-09T00:00:00+01:00")
            << dz::DateInterval{at("2026-03-02T00:00:00+01:00"), 168h};
        // The current week starts on 30 March at 00:00+02:00. Going back a fixed 168 hours from
        // there would land at 23:00 on Sunday 22 March; the right start is Monday 00:00, 167 hours
        // back.
        QTest::addRow("the week of the spring-forward night")
            << at("2026-04-01T12:00:00+02:00")
            << dz::DateInterval{at("2026-03-23T00:00:00+01:00"), 167h};
    }
    void previousWeek() {
        QFETCH(dz::WallTime, now);
        QFETCH(dz::DateInterval, week);
        QCOMPARE(dz::ZezizWrapped::previousWeek(now, berlin()), week);
    }

    void aWeekWithoutFixesHasOnlyTheStreak() {
        const QList<dz::FixJournalEntry> entries{fix(u"teh"_qs, u"the"_qs, march(16)),
                                                 fix(u"teh"_qs, u"the"_qs, march(17))};
        // Both fixes fall after the recap's week, so they add nothing to its counts, yet the
        // streak sees them: it is taken from the whole list as of now, the 16th and 17th.
        // Comparing the whole struct also checks that the remaining fields stay at their defaults.
        const auto recap = dz::ZezizWrapped::compute(entries, marchWeek(), march(17), berlin(), std::nullopt);
        dz::ZezizWrapped expected;
        expected.week = marchWeek();
        expected.streakDays = 2;
        QCOMPARE(recap, expected);
    }

    void theWeekHoldsItsStartButNotItsEnd() {
        const auto week = marchWeek();
        // Of the four moments the second and third count. The third lies on Sunday night, after
        // the Wednesday that serves as now, so a fix is held against the week's bounds and not cut
        // off at now.
        const auto recap = recapOf({fix(u"a"_qs, u"b"_qs, week.start - 1ns), fix(u"a"_qs, u"b"_qs, week.start),
                                    fix(u"a"_qs, u"b"_qs, week.end() - 1ns), fix(u"a"_qs, u"b"_qs, week.end())});
        QCOMPARE(recap.total, 2);
    }

    // The limit of 24 is counted in characters as a reader sees them, not in UTF-16 units: 24
    // flags are 96 units and still pass. Trimming comes before the other checks, so white space
    // matters only between the remaining characters.
    void whatCountsAsATypo_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("typo");
        QTest::addRow("24 characters") << QString(24, u'x') << u"y"_qs << true;
        QTest::addRow("25 characters") << QString(25, u'x') << u"y"_qs << false;
        QTest::addRow("24 characters with combining accents (48 code units)")
            << QString(u"e\u0301"_qs).repeated(24) << u"y"_qs << true;
        QTest::addRow("24 flags") << QString(u"\U0001F1E9\U0001F1EA"_qs).repeated(24) << u"y"_qs << true;
        QTest::addRow("surrounding white space and line breaks are trimmed")
            << QString(u"\u2028 \tteh\r\n\u00A0"_qs) << u"the"_qs << true;
        QTest::addRow("a phrase") << u"in front"_qs << u"infront"_qs << false;
        QTest::addRow("a replacement with a space") << u"infront"_qs << u"in front"_qs << false;
        QTest::addRow("a no-break space inside") << u"in\u00A0front"_qs << u"x"_qs << false;
        // Unicode does not list U+200B as white space, so the text still counts as a single word.
        QTest::addRow("a zero-width space is no white space") << u"in\u200Bfront"_qs << u"x"_qs << true;
        QTest::addRow("nothing left after trimming") << u" \n "_qs << u"the"_qs << false;
        QTest::addRow("an empty replacement") << u"teh"_qs << QString() << false;
    }
    void whatCountsAsATypo() {
        QFETCH(QString, original);
        QFETCH(QString, replacement);
        QFETCH(bool, typo);
        const auto recap = recapOf({fix(original, replacement, march(10))});
        // A fix that is no typo still counts in the total; it is only kept out of the top pair and
        // the most fixed word, which are present or absent together in these rows.
        QCOMPARE(recap.total, 1);
        QCOMPARE(recap.topTypo.has_value(), typo);
        QCOMPARE(recap.mostFixedWord.has_value(), typo);
    }

    void typosMatchAcrossCaseAndWhiteSpace() {
        const auto recap = recapOf({fix(u"Teh"_qs, u"the"_qs, march(10)), fix(u"teh "_qs, u"The"_qs, march(11)),
                                    fix(u"İS"_qs, u"is"_qs, march(12))});
        // The first two fixes become the same pair once trimmed and lower-cased. The third is a
        // pair of its own with count 1, so it shows only in the total.
        QCOMPARE(recap.topTypo, (dz::ZezizWrapped::TypoPair{u"teh"_qs, u"the"_qs, 2}));
        // The word counted is the replacement, not the misspelling.
        QCOMPARE(recap.mostFixedWord, (dz::ZezizWrapped::Tally{u"the"_qs, 2}));
        QCOMPARE(recap.total, 3);
    }

    void fullLowerCasing() {
        // The dotted capital I lower-cases to i and a combining dot, not to a plain i.
        const auto recap = recapOf({fix(u"İS"_qs, u"iS"_qs, march(10))});
        // The original keeps its combining dot while the replacement becomes a plain "is", so the
        // pair still holds two different words.
        QCOMPARE(recap.topTypo, (dz::ZezizWrapped::TypoPair{u"i\u0307s"_qs, u"is"_qs, 1}));
    }

    // Both sides have 2 fixes everywhere, and "wierd" only leads by its place in the list. Its
    // rival comes first by clock time, by alphabet, by hour and by language code, so breaking ties
    // by a sorted key would give the other answer.
    void tiesGoToTheFirstInJournalOrder() {
        const auto recap = recapOf({
            fix(u"wierd"_qs, u"weird"_qs, at("2026-03-10T14:00:00+01:00"), u"en"_qs),
            fix(u"recieve"_qs, u"receive"_qs, at("2026-03-10T09:00:00+01:00"), u"de"_qs),
            fix(u"recieve"_qs, u"receive"_qs, at("2026-03-11T09:30:00+01:00"), u"de"_qs),
            fix(u"wierd"_qs, u"weird"_qs, at("2026-03-11T14:30:00+01:00"), u"en"_qs),
        });
        QCOMPARE(recap.topTypo, (dz::ZezizWrapped::TypoPair{u"wierd"_qs, u"weird"_qs, 2}));
        QCOMPARE(recap.mostFixedWord, (dz::ZezizWrapped::Tally{u"weird"_qs, 2}));
        QCOMPARE(recap.worstHour, 14);
        QCOMPARE(recap.languages, (QList<dz::ZezizWrapped::Tally>{{u"en"_qs, 2}, {u"de"_qs, 2}}));
    }

    void worstHour_data() {
        QTest::addColumn<QList<dz::WallTime>>("dates");
        QTest::addColumn<qint64>("hour");
        QTest::addRow("the busiest hour")
            << QList<dz::WallTime>{at("2026-03-10T09:05:00+01:00"), at("2026-03-10T09:50:00+01:00"),
                                   at("2026-03-10T14:00:00+01:00")}
            << qint64(9);
        // Earlier means earlier in the list: 14:00 stands first and wins although 09:00 comes
        // first on the clock.
        QTest::addRow("a tie goes to the earlier fix")
            << QList<dz::WallTime>{at("2026-03-10T14:00:00+01:00"), at("2026-03-10T09:00:00+01:00")} << qint64(14);
        // 23:30Z is 00:30 on the next day in Berlin, hence hour 0.
        QTest::addRow("hours are the calendar's, not UTC's")
            << QList<dz::WallTime>{at("2026-03-10T23:30:00Z")} << qint64(0);
    }
    void worstHour() {
        QFETCH(QList<dz::WallTime>, dates);
        QFETCH(qint64, hour);
        QList<dz::FixJournalEntry> entries;
        for (const auto date : dates) {
            // The original is a phrase and so never a typo; the hour is counted over all fixes of
            // the week, not just over typos.
            entries.append(fix(u"in front"_qs, u"before"_qs, date));
        }
        QCOMPARE(recapOf(entries).worstHour, hour);
    }

    void languagesAreCountedAsStored() {
        const auto recap = recapOf({fix(u"a"_qs, u"b"_qs, march(10), u"en"_qs), fix(u"a"_qs, u"b"_qs, march(10)),
                                    fix(u"a"_qs, u"b"_qs, march(10), u"en-US"_qs), fix(u"a"_qs, u"b"_qs, march(10), u"en-US"_qs),
                                    fix(u"a"_qs, u"b"_qs, march(10), u"EN"_qs)});
        // Codes are neither folded in case nor cut to the base language. The fix without a
        // language appears nowhere, so the counts add up to 4 for five fixes. Larger counts come
        // first, equal ones in the order they were first met.
        QCOMPARE(recap.languages,
                 (QList<dz::ZezizWrapped::Tally>{{u"en-US"_qs, 2}, {u"en"_qs, 1}, {u"EN"_qs, 1}}));
    }

    void canonicallyEquivalentSpellingsAreOneWord() {
        // The two replacements differ in code units, four against five, but are canonically the
        // same text. Their originals differ, so they remain separate pairs and only the word tally
        // can show the merge.
        const auto recap = recapOf({fix(u"cafe"_qs, u"caf\u00E9"_qs, march(10)), fix(u"kafe"_qs, u"cafe\u0301"_qs, march(10))});
        QCOMPARE(recap.mostFixedWord, (dz::ZezizWrapped::Tally{u"caf\u00E9"_qs, 2}));
    }

    void aTypoHoldingTheSeparatorGivesNoPair() {
        const auto recap = recapOf({fix(u"a\u001Fb"_qs, u"ab"_qs, march(10)), fix(u"a\u001Fb"_qs, u"ab"_qs, march(10)),
                                    fix(u"teh"_qs, u"the"_qs, march(10))});
        // The pair with the separator leads with 2 fixes, and the result is then no pair at all;
        // the runner-up, with 1 fix, does not move up. The word tally is unaffected because the
        // replacement has no separator in it.
        QVERIFY(!recap.topTypo);
        QCOMPARE(recap.mostFixedWord, (dz::ZezizWrapped::Tally{u"ab"_qs, 2}));
    }

    // The answer is the longer of the run found in the entries and the stored run, each counted as
    // of today. The stored run can reach further back because the journal drops its oldest entries
    // at its cap.
    void streakLength_data() {
        QTest::addColumn<QList<int>>("fixDays");
        QTest::addColumn<std::optional<dz::FixStreak>>("stored");
        QTest::addColumn<int>("today");
        QTest::addColumn<qint64>("days");
        const std::optional<dz::FixStreak> none;
        QTest::addRow("today, yesterday and the day before") << QList<int>{8, 9, 10} << none << 10 << qint64(3);
        QTest::addRow("yesterday and the day before, none yet today") << QList<int>{8, 9} << none << 10 << qint64(2);
        QTest::addRow("last fix two days ago") << QList<int>{7, 8} << none << 10 << qint64(0);
        QTest::addRow("several fixes a day, out of order") << QList<int>{10, 8, 8, 9, 9, 10, 8} << none << 10 << qint64(3);
        QTest::addRow("a gap ends the count") << QList<int>{5, 7, 8, 9, 10} << none << 10 << qint64(4);
        QTest::addRow("across the spring-forward night") << QList<int>{28, 29, 30} << none << 30 << qint64(3);
        // From 13 January to 22 March with both ends is 19 + 28 + 22 = 69 days, against 3 from the
        // entries.
        QTest::addRow("a longer stored run ending yesterday wins")
            << QList<int>{20, 21, 22} << std::optional(dz::FixStreak{Day(2026, 1, 13), Day(2026, 3, 22)}) << 23
            << qint64(69);
        // The stored run ended on the 19th, three days before today, so it is worth 0 however long
        // it was, and the 2 days from the entries win.
        QTest::addRow("a broken stored run does not count")
            << QList<int>{21, 22} << std::optional(dz::FixStreak{Day(2026, 1, 13), Day(2026, 3, 19)}) << 22
            << qint64(2);
        QTest::addRow("a shorter stored run loses") << QList<int>{20, 21, 22}
            << std::optional(dz::FixStreak{Day(2026, 3, 22), Day(2026, 3, 22)}) << 22 << qint64(3);
    }
    void streakLength() {
        QFETCH(QList<int>, fixDays);
        QFETCH(std::optional<dz::FixStreak>, stored);
        QFETCH(int, today);
        QFETCH(qint64, days);
        QList<dz::FixJournalEntry> entries;
        for (const int day : fixDays) {
            // Early in the morning, so the spring-forward night is part of it.
            entries.append(fix(u"a"_qs, u"b"_qs, *berlin().date(2026, 3, day, 0) + 30min));
        }
        QCOMPARE(dz::ZezizWrapped::streak(entries, march(today), berlin(), stored), days);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its meta-object code has to be included below,
// after the class definition; Qt Test finds the slots to run through it.
DZ_TEST_MAIN(StreakRecapTest)
#include "tst_streak_recap.moc"
