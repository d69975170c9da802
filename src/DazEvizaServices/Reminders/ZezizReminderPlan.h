// The pure half of the reminders: which notifications one kind of reminder should have pending
// right now. Nothing here keeps state, reads a clock or touches the desktop; every function takes
// `now` and the calendar from its caller, and the same arguments always give the same list.
//
//   const auto nudges = dz::ZezizReminderPlan::setup(dz::ZezizSetupGap::accessibility, since, now);
//   const auto recap = dz::ZezizReminderPlan::weekly(stats, now, calendar, false);
//
// Each kind is a group: a string that starts every identifier of the kind, is the unit the
// scheduler replaces whole and is the notifications' thread on screen. No group is a prefix of
// another group's identifiers. Texts come from the "ZezizReminderPlan" string table, the English
// text being the key; a text with a number is one entry with "%n" where the number goes.
#pragma once

#include "DazEvizaServices/Reminders/ZezizReminder.h"

#include <array>
#include <chrono>
#include <utility>

namespace dz {

struct ZezizReminderPlan {
    static inline const QString setupGroup = QStringLiteral("zeziz.setup.");
    static inline const QString signInGroup = QStringLiteral("zeziz.signIn.");
    static inline const QString weeklyGroup = QStringLiteral("zeziz.weekly.");
    static inline const QString streakGroup = QStringLiteral("zeziz.streak.");
    static inline const QString streakAtRiskID = QStringLiteral("zeziz.streak.atRisk");
    // After the ladder's start: 20 minutes, 1 day, 3 days, 7 days.
    static constexpr std::array<std::chrono::seconds, 4> setupDelays{
        std::chrono::seconds(1200), std::chrono::seconds(86400), std::chrono::seconds(259200),
        std::chrono::seconds(604800)};
    static constexpr int weeklyHour = 18;
    static constexpr int streakHour = 20;
    // When the week of a date cannot be placed by the calendar: this long from the date on.
    static constexpr std::chrono::seconds fallbackWeek{604800};

    // The steps of a ladder still to come: ids "<group><index>", route setup. No gap: none.
    [[nodiscard]] static QList<ZezizReminder> setup(std::optional<ZezizSetupGap> gap, WallTime since, WallTime now);
    // The recap notifications. With `countsLag` the texts quote no counts and this week's and
    // next week's recap are planned; without it, this week's only, with the week's count.
    [[nodiscard]] static QList<ZezizReminder> weekly(const ZezizFixStats &stats, WallTime now,
                                                     const Calendar &calendar, bool countsLag);
    // This evening's warning that the streak is about to break, if one is due.
    [[nodiscard]] static std::optional<ZezizReminder> streakAtRisk(const ZezizFixStats &stats, WallTime now,
                                                                   const Calendar &calendar);
    // The week a recap opened now is about: this week once its recap time has come, else the
    // week before.
    [[nodiscard]] static DateInterval recapWeek(WallTime now, const Calendar &calendar);

    // ---- the parts, public for tests
    // The four (title, body) pairs of a gap's ladder.
    [[nodiscard]] static std::array<std::pair<QString, QString>, 4> setupCopy(ZezizSetupGap gap);
    // 18:00:00 of the week's last day (the next existing time when skipped, the first when
    // repeated).
    [[nodiscard]] static std::optional<WallTime> recapDate(const DateInterval &week, const Calendar &calendar);
    // weeklyGroup and the week's start in whole seconds since 1970.
    [[nodiscard]] static QString recapID(const DateInterval &week);
    // The calendar week holding `date`, or fallbackWeek from the date on.
    [[nodiscard]] static DateInterval weekOf(WallTime date, const Calendar &calendar);
};

} // namespace dz
