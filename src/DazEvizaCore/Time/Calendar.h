// The user's calendar: its calendar system, time zone and first weekday. Every day, hour and
// week that the fix streak and the weekly recap speak of is taken in a Calendar the caller
// passes in, so the same arithmetic serves the user's settings and a test's pinned zone.
//
//   const auto calendar = dz::Calendar::make(u"de_DE"_s, u"Europe/Berlin"_s);
//   const auto week = calendar->weekInterval(clock.wallTime());
//
// Backed by ICU's calendars: lenient like the platform calendar the design assumes, so a date
// built from out-of-range components (month 13, day 0) rolls over instead of failing.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QString>

#include <unicode/uversion.h>

#include <memory>
#include <optional>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace dz {

// A span of time, the start included and the end excluded.
struct DateInterval {
    WallTime start;
    Duration duration{};

    [[nodiscard]] WallTime end() const { return start + duration; }
    [[nodiscard]] bool contains(WallTime date) const { return date >= start && date < end(); }
    bool operator==(const DateInterval &) const = default;
};

class Calendar {
public:
    // The calendar the locale uses (its calendar system and first weekday) in the given IANA
    // time zone. The locale is a POSIX or ICU name ("de_DE", "en_US.UTF-8", "th_TH",
    // "ja_JP@calendar=japanese"). Absent when the zone is unknown or ICU refuses the locale.
    static std::optional<Calendar> make(const QString &localeName, const QString &timeZoneID);
    // The same in a zone built from rules (an icu::SimpleTimeZone in tests); the zone is copied.
    static std::optional<Calendar> make(const QString &localeName, const icu::TimeZone &zone);

    // The user's calendar: the locale of the time category (LC_ALL, then LC_TIME, then LANG)
    // in the system time zone; UTC when the system names a zone ICU does not know.
    static Calendar current();

    // "gregorian", "buddhist", "persian", ...
    [[nodiscard]] QString identifier() const;
    [[nodiscard]] QString timeZoneID() const;
    // 1 = Sunday ... 7 = Saturday.
    [[nodiscard]] int firstWeekday() const;

    struct YearMonthDay {
        qint64 year = 0;
        qint64 month = 0; // 1-based
        qint64 day = 0;   // day of the month, 1-based
        bool operator==(const YearMonthDay &) const = default;
    };
    // The calendar day of a moment; components the calendar cannot give are 0.
    [[nodiscard]] YearMonthDay yearMonthDay(WallTime date) const;
    // Hour of the day, 0 to 23.
    [[nodiscard]] std::optional<int> hour(WallTime date) const;

    // The moment of the given year, month, day and hour in this calendar and zone (no era:
    // the calendar's default). Out-of-range components roll over; absent when the result is
    // not a moment WallTime can hold.
    [[nodiscard]] std::optional<WallTime> date(qint64 year, qint64 month, qint64 day, int hour) const;
    // `hour`:00:00 of the day of `date`. When that wall time is skipped (a daylight-saving gap),
    // the first moment after the gap; when it occurs twice, the first of the two. Absent when
    // the calendar cannot place it.
    [[nodiscard]] std::optional<WallTime> dateBySettingHour(int hour, WallTime date) const;
    // Whole calendar days from one moment to another, negative when `to` is earlier.
    [[nodiscard]] std::optional<qint64> days(WallTime from, WallTime to) const;
    // The first moment of the day (midnight, or the end of a daylight-saving gap that
    // swallows midnight).
    [[nodiscard]] std::optional<WallTime> startOfDay(WallTime date) const;
    // The same wall-clock time `count` days away, carrying into months and years.
    [[nodiscard]] std::optional<WallTime> addingDays(qint64 count, WallTime date) const;
    // The week that holds `date`: from the start of its first weekday to the start of the
    // next week, so 167 or 169 hours when a daylight-saving change falls inside.
    [[nodiscard]] std::optional<DateInterval> weekInterval(WallTime date) const;

    // A copy of the ICU calendar behind this one (system, zone, first weekday), for formatters
    // that take a calendar of their own.
    [[nodiscard]] std::unique_ptr<icu::Calendar> icuCalendar() const;

private:
    explicit Calendar(std::shared_ptr<const icu::Calendar> prototype);
    // ICU calendars are mutable while they compute; every operation works on its own copy so
    // one Calendar can be shared between threads.
    [[nodiscard]] std::unique_ptr<icu::Calendar> working() const;

    std::shared_ptr<const icu::Calendar> m_prototype;
};

} // namespace dz
