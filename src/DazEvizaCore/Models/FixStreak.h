// The run of consecutive calendar days on which the user accepted at least one fix. It is kept
// beside the fix journal and only ever advanced, so a run outlives the entries that built it.
//
//   auto streak = dz::FixStreak::fromDates(dates, calendar);        // absent for no dates
//   streak = streak->extended(newDates, calendar);
//   const qint64 length = streak->days(clock.wallTime(), calendar);  // 0 once broken
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QList>

#include <optional>

namespace dz {

struct FixStreak {
    // A calendar day as some calendar named it; it holds no zone, so two days are only ever
    // compared through a calendar.
    struct Day {
        qint64 year = 0;
        qint64 month = 0; // 1-based
        qint64 day = 0;   // 1-based

        Day() = default;
        Day(qint64 year, qint64 month, qint64 day) : year(year), month(month), day(day) {}
        // The day of `date` in `calendar`.
        Day(WallTime date, const Calendar &calendar);

        // Whole days from this day to `other`, negative when `other` lies before; absent when
        // the calendar cannot place either day. Both are taken at noon, so a daylight-saving
        // change in between does not shift the count.
        [[nodiscard]] std::optional<qint64> days(const Day &to, const Calendar &calendar) const;

        // {"year":2026,"month":3,"day":9}: integers, all three required.
        static auto jsonFields() {
            return std::tuple{json::field("year", &Day::year), json::field("month", &Day::month),
                              json::field("day", &Day::day)};
        }
        DZ_JSON_RECORD(Day)
    };

    Day first;
    Day last;

    // The latest run of consecutive days among `dates`; absent for an empty list.
    [[nodiscard]] static std::optional<FixStreak> fromDates(const QList<WallTime> &dates,
                                                            const Calendar &calendar);
    // This run advanced by `dates`, taken in ascending order whatever order they come in.
    [[nodiscard]] FixStreak extended(const QList<WallTime> &dates, const Calendar &calendar) const;
    // Length of the run at `now`: its full length while its last day is today or yesterday,
    // else 0 (also when the last day lies in the future).
    [[nodiscard]] qint64 days(WallTime now, const Calendar &calendar) const;

    // The streak file: {"first":{...},"last":{...}}.
    static auto jsonFields() {
        return std::tuple{json::field("first", &FixStreak::first), json::field("last", &FixStreak::last)};
    }
    DZ_JSON_RECORD(FixStreak)
};

} // namespace dz
