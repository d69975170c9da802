/*
 * Turns the dates of accepted fixes into a run of calendar days, held as its first and last day.
 * Building a run and advancing one both go through extended, which measures each new day against
 * the two ends. The length is worked out only on request, against the present day.
 */
#include "DazEvizaCore/Models/FixStreak.h"

#include <algorithm>

namespace dz {

namespace {
constexpr int noon = 12;
} // namespace

FixStreak::Day::Day(WallTime date, const Calendar &calendar) {
    const auto components = calendar.yearMonthDay(date);
    year = components.year;
    month = components.month;
    day = components.day;
}

std::optional<qint64> FixStreak::Day::days(const Day &to, const Calendar &calendar) const {
    const auto from = calendar.date(year, month, day, noon);
    if (!from) {
        return std::nullopt;
    }
    const auto other = calendar.date(to.year, to.month, to.day, noon);
    if (!other) {
        return std::nullopt;
    }
    return calendar.days(*from, *other);
}

std::optional<FixStreak> FixStreak::fromDates(const QList<WallTime> &dates, const Calendar &calendar) {
    if (dates.isEmpty()) {
        return std::nullopt;
    }
    const Day earliest(*std::min_element(dates.begin(), dates.end()), calendar);
    return FixStreak{earliest, earliest}.extended(dates, calendar);
}

FixStreak FixStreak::extended(const QList<WallTime> &dates, const Calendar &calendar) const {
    QList<WallTime> sorted = dates;
    // Order matters: with a run of 1 to 3, taking 5 before 4 would restart at 5 and end as 4 to 5,
    // while ascending order gives 1 to 5.
    std::sort(sorted.begin(), sorted.end());
    FixStreak result = *this;
    for (const WallTime date : sorted) {
        const Day day(date, calendar);
        const auto gap = result.last.days(day, calendar);
        const auto lead = result.first.days(day, calendar);
        if (!gap || !lead) {
            continue;
        }
        if (*gap == 1) {
            result.last = day;
        } else if (*gap > 1) {
            result.first = day;
            result.last = day;
        } else if (*lead == -1) {
            // The day directly before the run widens it backwards; earlier days and days inside it
            // change nothing.
            result.first = day;
        }
    }
    return result;
}

qint64 FixStreak::days(WallTime now, const Calendar &calendar) const {
    const Day today(now, calendar);
    const auto gap = last.days(today, calendar);
    if (!gap || (*gap != 0 && *gap != 1)) {
        return 0;
    }
    // The difference leaves out one end: day 3 to day 9 gives 6, and 6 + 1 = 7 days.
    const auto span = first.days(last, calendar);
    // A streak file edited by hand can hold a first day after the last; that is no run.
    return span && *span >= 0 ? *span + 1 : 0;
}

} // namespace dz
