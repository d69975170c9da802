/*
 * Converts routes and setup gaps to and from their stored texts, and computes the fix counters
 * from journal entries. Reading a text back tries each value through the matching rawValue, so the
 * spelling lives in one place. The counters come from a single pass over the entries, with the
 * week and the streak rules left to ZezizWrapped.
 */
#include "DazEvizaServices/Reminders/ZezizReminder.h"

#include "DazEvizaCore/Models/ZezizWrapped.h"

namespace dz {

QString ZezizReminder::rawValue(Route route) {
    switch (route) {
    case Route::home:
        return QStringLiteral("home");
    case Route::setup:
        return QStringLiteral("setup");
    case Route::wrapped:
        return QStringLiteral("wrapped");
    }
    // Reached just for a value outside the enum, such as one made by a cast.
    return QStringLiteral("home");
}

// The match is exact, so "Setup" gives none. A new route must be added to this list too, or its
// own text will not read back.
std::optional<ZezizReminder::Route> ZezizReminder::routeFromRawValue(const QString &rawValue) {
    for (const Route route : {Route::home, Route::setup, Route::wrapped}) {
        if (rawValue == ZezizReminder::rawValue(route)) {
            return route;
        }
    }
    return std::nullopt;
}

QString rawValue(ZezizSetupGap gap) {
    switch (gap) {
    case ZezizSetupGap::accessibility:
        return QStringLiteral("accessibility");
    case ZezizSetupGap::keyboard:
        return QStringLiteral("keyboard");
    case ZezizSetupGap::fullAccess:
        return QStringLiteral("fullAccess");
    case ZezizSetupGap::signIn:
        return QStringLiteral("signIn");
    }
    return QStringLiteral("accessibility");
}

std::optional<ZezizSetupGap> setupGapFromRawValue(const QString &value) {
    for (const ZezizSetupGap gap :
         {ZezizSetupGap::accessibility, ZezizSetupGap::keyboard, ZezizSetupGap::fullAccess, ZezizSetupGap::signIn}) {
        if (value == rawValue(gap)) {
            return gap;
        }
    }
    return std::nullopt;
}

ZezizFixStats::ZezizFixStats(const QList<FixJournalEntry> &entries, std::optional<qint64> givenLifetime,
                             const std::optional<FixStreak> &streak, WallTime now, const Calendar &calendar) {
    const DateInterval week = ZezizWrapped::currentWeek(now, calendar);
    // Without a start of day the calendar cannot place now at all; nothing then counts as today.
    const std::optional<WallTime> startOfDay = calendar.startOfDay(now);
    for (const FixJournalEntry &entry : entries) {
        if (startOfDay && entry.date >= *startOfDay && entry.date <= now) {
            ++today;
        }
        // Not limited by now, unlike today: at 15:00, an entry dated 16:00 the same day raises
        // thisWeek but neither today nor lastFixAt.
        if (week.contains(entry.date)) {
            ++thisWeek;
        }
        if (entry.date <= now && (!lastFixAt || entry.date > *lastFixAt)) {
            lastFixAt = entry.date;
        }
    }
    streakDays = ZezizWrapped::streak(entries, now, calendar, streak);
    const qint64 count = entries.size();
    // A given total below the number of entries cannot be right and is passed over: with 40
    // entries, 120 is kept while 30 or none gives 40.
    lifetime = givenLifetime && *givenLifetime >= count ? *givenLifetime : count;
}

} // namespace dz
