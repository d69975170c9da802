/*
 * Computes the reminder lists from a time, a calendar and the fix counters. The setup ladder adds
 * fixed delays to its start, while the recap and the streak warning are placed at an hour of a
 * calendar day. In these plans a reminder must lie strictly after now, so a moment that has come
 * is not planned again. weekOf() and recapDate() are shared by weekly() and recapWeek(), which
 * keeps the week a recap announces and the week it opens in step.
 */
#include "DazEvizaServices/Reminders/ZezizReminderPlan.h"

#include "DazEvizaCore/Models/ZezizWrapped.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

QString text(const char *english) { return QCoreApplication::translate("ZezizReminderPlan", english); }

QString counted(const char *english, qint64 number) {
    // translate() takes its number as an int, so a larger count is capped instead of wrapping:
    // 3000000000 is shown as 2147483647.
    const qint64 clamped = std::clamp<qint64>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return QCoreApplication::translate("ZezizReminderPlan", english, nullptr, static_cast<int>(clamped));
}

} // namespace

// The position in the array is the step of the ladder: setup() pairs entry i with setupDelays[i].
// Both arrays therefore need the same length and order, and the "last nudge" text belongs at the
// end.
std::array<std::pair<QString, QString>, 4> ZezizReminderPlan::setupCopy(ZezizSetupGap gap) {
    switch (gap) {
    case ZezizSetupGap::accessibility:
        return {{
            {text("Zeziz can't see your typing"),
             text("Turn on Accessibility for DazEviza and typos get fixed in every app. It's one switch.")},
            {text("Your typos are getting away"),
             text("DazEviza still needs Accessibility. Flip the switch in System Settings and Zeziz gets to work.")},
            {text("Zeziz's still locked out 🐹"),
             text("Without Accessibility, DazEviza can't check a single word. Click to turn it on.")},
            {text("One last nudge from Zeziz"),
             text("Turn on Accessibility whenever you're ready. Zeziz will be right here.")},
        }};
    case ZezizSetupGap::keyboard:
        return {{
            {text("Zeziz's not on your keyboard yet"),
             text("Open Settings, tap Keyboards and turn on DazEviza. It takes 20 seconds.")},
            {text("Typos are slipping through"), text("Add the DazEviza keyboard and Zeziz fixes them in every app.")},
            {text("Zeziz's still waiting 🐹"),
             text("Two switches and you're done: turn on DazEviza, then Allow Full Access.")},
            {text("One last nudge from Zeziz"),
             text("Add the keyboard whenever you're ready. Tap to pick up where you left off.")},
        }};
    case ZezizSetupGap::fullAccess:
        return {{
            {text("One switch left"), text("Turn on Allow Full Access so Zeziz can fix your typos in every app.")},
            {text("Zeziz can't reach his brain"),
             text("Allow Full Access lets the keyboard talk to Zeziz's typo-eating brain in the cloud.")},
            {text("Zeziz's still waiting 🐹"),
             text("You're one switch away: Settings › DazEviza › Keyboards › Allow Full Access.")},
            {text("One last nudge from Zeziz"),
             text("Allow Full Access whenever you're ready. Tap to pick up where you left off.")},
        }};
    case ZezizSetupGap::signIn:
        return {{
            {text("Zeziz doesn't know you yet"), text("Sign in and Zeziz can start eating your typos in every app.")},
            {text("Your typos are getting away"),
             text("Zeziz spots them, but he needs you signed in to fix them. It takes one tap.")},
            {text("Zeziz's still waiting 🐹"), text("One tap to sign in and Zeziz starts fixing typos in every app.")},
            {text("One last nudge from Zeziz"),
             text("Sign in whenever you're ready. Tap to pick up where you left off.")},
        }};
    }
    // For a value outside the enum. The call lands in the first case and returns there, so it goes
    // one level deep.
    return setupCopy(ZezizSetupGap::accessibility);
}

QList<ZezizReminder> ZezizReminderPlan::setup(std::optional<ZezizSetupGap> gap, WallTime since, WallTime now) {
    QList<ZezizReminder> plan;
    if (!gap) {
        return plan;
    }
    const QString prefix = *gap == ZezizSetupGap::signIn ? signInGroup : setupGroup;
    const auto copy = setupCopy(*gap);
    for (std::size_t index = 0; index < setupDelays.size(); ++index) {
        // The index counts all steps, including those that have passed, so a step keeps its id and
        // text however late the plan is made. With a start exactly one day ago, steps 0 and 1 are
        // dropped and the plan holds ids ending in 2 and 3.
        const WallTime date = since + setupDelays[index];
        if (date > now) {
            plan.append(ZezizReminder{prefix + QString::number(index), copy[index].first, copy[index].second, date,
                                      ZezizReminder::Route::setup});
        }
    }
    return plan;
}

DateInterval ZezizReminderPlan::weekOf(WallTime date, const Calendar &calendar) {
    return calendar.weekInterval(date).value_or(DateInterval{date, fallbackWeek});
}

std::optional<WallTime> ZezizReminderPlan::recapDate(const DateInterval &week, const Calendar &calendar) {
    // The end of a week is the first moment of the next one, so one second is taken off to land in
    // the last day. A week ending Monday 00:00 gives Sunday 23:59:59, then Sunday 00:00, then
    // Sunday 18:00.
    const auto lastDay = calendar.startOfDay(week.end() - std::chrono::seconds(1));
    if (!lastDay) {
        return std::nullopt;
    }
    return calendar.dateBySettingHour(weeklyHour, *lastDay);
}

// The id depends on the week's start alone, so a plan made again with new counts names the same
// notification. A fallback week starts at the date it was asked for, so its id moves with that
// date.
QString ZezizReminderPlan::recapID(const DateInterval &week) {
    // Truncation toward zero, as the identifier has always been written.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(week.start.time_since_epoch()).count();
    return weeklyGroup + QString::number(seconds);
}

QList<ZezizReminder> ZezizReminderPlan::weekly(const ZezizFixStats &stats, WallTime now, const Calendar &calendar,
                                               bool countsLag) {
    QList<ZezizReminder> plan;
    const DateInterval thisWeek = weekOf(now, calendar);
    if (countsLag) {
        // With lagging counts, a zero for this week is not proof of no fixes, so a recent last fix
        // is enough. A fix 6 days ago still plans the recaps; one exactly 7 days ago does not.
        if (stats.thisWeek <= 0 && (!stats.lastFixAt || now - *stats.lastFixAt >= fallbackWeek)) {
            return plan;
        }
        // Asks the calendar for the week that begins where this one ends, rather than adding seven
        // days, because a week with a clock change is not 168 hours long.
        const DateInterval nextWeek = weekOf(thisWeek.end(), calendar);
        for (const DateInterval &week : {thisWeek, nextWeek}) {
            const auto date = recapDate(week, calendar);
            if (date && *date > now) {
                plan.append(ZezizReminder{recapID(week), text("Your week with Zeziz is ready 🐹"),
                                          text("Tap to see how many typos he ate, and the one you made the most."),
                                          *date, ZezizReminder::Route::wrapped});
            }
        }
        return plan;
    }
    if (stats.thisWeek <= 0) {
        return plan;
    }
    const auto date = recapDate(thisWeek, calendar);
    if (!date || *date <= now) {
        return plan;
    }
    const QString title = stats.thisWeek == 1 ? text("Zeziz ate 1 typo this week")
                                              : counted("Zeziz ate %n typos this week", stats.thisWeek);
    // A streak of one day is not worth naming; the same limit of 2 decides in streakAtRisk().
    const QString body = stats.streakDays < 2
        ? text("Tap to see the typo you made the most.")
        : counted("🔥 %n-day streak. Tap to see the typo you made the most.", stats.streakDays);
    plan.append(ZezizReminder{recapID(thisWeek), title, body, *date, ZezizReminder::Route::wrapped});
    return plan;
}

std::optional<ZezizReminder> ZezizReminderPlan::streakAtRisk(const ZezizFixStats &stats, WallTime now,
                                                            const Calendar &calendar) {
    // One fix today already keeps the streak, so there is nothing to warn about.
    if (stats.streakDays < 2 || stats.today != 0) {
        return std::nullopt;
    }
    const auto today = calendar.startOfDay(now);
    const auto warning = today ? calendar.dateBySettingHour(streakHour, *today) : std::nullopt;
    // At 20:00 sharp or later the warning is no longer planned for this evening.
    if (!warning || *warning <= now) {
        return std::nullopt;
    }
    return ZezizReminder{streakAtRiskID, counted("Don't let your %n-day streak slip", stats.streakDays),
                         text("Zeziz hasn't had a typo today. Fix one before midnight and the streak lives on 🐹"),
                         *warning, ZezizReminder::Route::home};
}

DateInterval ZezizReminderPlan::recapWeek(WallTime now, const Calendar &calendar) {
    const DateInterval week = weekOf(now, calendar);
    // The counterpart of the test in weekly(), where a recap is planned while its date is after
    // now. In a Monday to Sunday week, Sunday 17:59 still gives the previous week and 18:00 gives
    // this one. Without a recap date the previous week is used.
    if (const auto date = recapDate(week, calendar); date && now >= *date) {
        return week;
    }
    return ZezizWrapped::previousWeek(now, calendar);
}

} // namespace dz
