// The weekly recap: statistics of one calendar week of accepted fixes, computed on demand from
// the fix journal's entries and the stored streak, never stored. Everything here is a pure
// function of its arguments.
//
//   const auto week = dz::ZezizWrapped::currentWeek(now, calendar);
//   const auto recap = dz::ZezizWrapped::compute(journal.entries(), week, now, calendar, journal.streak());
#pragma once

#include "DazEvizaCore/Models/FixJournalEntry.h"
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QList>
#include <QString>

#include <optional>

namespace dz {

struct ZezizWrapped {
    // A typo and its fix, both lower-cased.
    struct TypoPair {
        QString original;
        QString replacement;
        qint64 count = 0;
        bool operator==(const TypoPair &) const = default;
    };

    struct Tally {
        QString value;
        qint64 count = 0;
        bool operator==(const Tally &) const = default;
    };

    DateInterval week;
    qint64 total = 0;
    std::optional<TypoPair> topTypo;
    // The correct word typo fixes put in most often.
    std::optional<Tally> mostFixedWord;
    // Hour of the day (0 to 23, the calendar's zone) with the most fixes.
    std::optional<qint64> worstHour;
    // Languages as stored, most frequent first.
    QList<Tally> languages;
    // The day streak at the moment of computing, not limited to the week.
    qint64 streakDays = 0;

    bool operator==(const ZezizWrapped &) const = default;

    // The calendar week (the calendar's first weekday and zone) that holds `now`.
    [[nodiscard]] static DateInterval currentWeek(WallTime now, const Calendar &calendar);
    // The calendar week before the current one.
    [[nodiscard]] static DateInterval previousWeek(WallTime now, const Calendar &calendar);
    [[nodiscard]] static ZezizWrapped compute(const QList<FixJournalEntry> &entries, const DateInterval &week,
                                              WallTime now, const Calendar &calendar,
                                              const std::optional<FixStreak> &streak);
    // Consecutive days with fixes ending today, or yesterday while today has none yet; the
    // stored streak wins when it is longer and still alive (the journal only sees 56 days).
    [[nodiscard]] static qint64 streak(const QList<FixJournalEntry> &entries, WallTime now,
                                       const Calendar &calendar, const std::optional<FixStreak> &streak);
};

} // namespace dz
