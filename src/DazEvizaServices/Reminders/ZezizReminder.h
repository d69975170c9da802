// The values the mascot's reminders are made of: one planned notification, the window its tap
// opens, the setup step whose absence a nudge ladder is about, and the fix counters the weekly
// recap and the streak warning read.
//
//   const auto stats = dz::ZezizFixStats(journal.entries(), std::nullopt, journal.keptStreak(), now, calendar);
//   const QList<dz::ZezizReminder> plan = dz::ZezizReminderPlan::weekly(stats, now, calendar, false);
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Models/FixJournalEntry.h"
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QList>
#include <QString>

#include <optional>

namespace dz {

struct ZezizReminder {
    // What a tap on the notification opens; the raw value travels in its payload as "route".
    enum class Route { home, setup, wrapped };

    QString id;
    QString title;
    QString body;
    WallTime date;
    Route route = Route::home;

    bool operator==(const ZezizReminder &) const = default;

    // "home", "setup", "wrapped".
    [[nodiscard]] static QString rawValue(Route route);
    // Any other text gives none.
    [[nodiscard]] static std::optional<Route> routeFromRawValue(const QString &rawValue);
};

// The setup step that is still missing, in the order a user meets them.
enum class ZezizSetupGap { accessibility, keyboard, fullAccess, signIn };

// "accessibility", "keyboard", "fullAccess", "signIn".
[[nodiscard]] QString rawValue(ZezizSetupGap gap);
[[nodiscard]] std::optional<ZezizSetupGap> setupGapFromRawValue(const QString &rawValue);

struct ZezizFixStats {
    // Fixes from the start of the current day up to now, both included.
    qint64 today = 0;
    // Fixes in the current calendar week, dates after now included.
    qint64 thisWeek = 0;
    qint64 lifetime = 0;
    qint64 streakDays = 0;
    // The latest fix that is not in the future.
    std::optional<WallTime> lastFixAt;

    ZezizFixStats() = default;
    ZezizFixStats(qint64 today, qint64 thisWeek, qint64 lifetime, qint64 streakDays,
                  std::optional<WallTime> lastFixAt = std::nullopt)
        : today(today), thisWeek(thisWeek), lifetime(lifetime), streakDays(streakDays), lastFixAt(lastFixAt) {}
    // The counters of the journal's entries (in any order) at `now`; `lifetime` counts when it is
    // at least the number of entries.
    ZezizFixStats(const QList<FixJournalEntry> &entries, std::optional<qint64> lifetime,
                  const std::optional<FixStreak> &streak, WallTime now, const Calendar &calendar);

    bool operator==(const ZezizFixStats &) const = default;
};

} // namespace dz
