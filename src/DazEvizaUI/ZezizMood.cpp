/*
 * Picks the mascot's pose and line from the hour and two counts, with the first matching rule
 * winning, while chubbiness is worked out beforehand and apart from them. Lines with a number go
 * through one helper that fits the count to what Qt's translation call accepts.
 */
#include "DazEvizaUI/ZezizMood.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

// Qt fills %n only for counts of 0 and above; a negative count is written in by hand.
QString counted(const char *context, const char *text, qint64 value) {
    // translate takes an int, so a larger count is capped rather than wrapped: 3000000000 is shown
    // as 2147483647.
    const int n = static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    QString result = QCoreApplication::translate(context, text, nullptr, n);
    if (n < 0) {
        result.replace(QStringLiteral("%n"), QString::number(n));
    }
    return result;
}


} // namespace

ZezizMood ZezizMood::current(WallTime now, qint64 weekFixes, qint64 streakDays, const Calendar &calendar) {
    ZezizMood mood;
    // 30 fixes give 0.5, 90 are cut to 60 and give 1.0, and a negative count gives 0.
    mood.chubbiness = static_cast<double>(std::clamp<qint64>(weekFixes, 0, fullAfterFixes)) / static_cast<double>(fullAfterFixes);
    const int hour = calendar.hour(now).value_or(12);
    if (hour < 6 || hour > 21) {
        mood.pose = ZezizPose::sleep;
        mood.line = QCoreApplication::translate("ZezizMood", "Shh… Zeziz’s dreaming of typos.");
    } else if (streakDays >= 7) {
        mood.pose = ZezizPose::shades;
        mood.line = counted("ZezizMood", QT_TRANSLATE_N_NOOP("ZezizMood", "%n-day streak. Unstoppable."), streakDays);
    } else if (weekFixes >= 30) {
        mood.pose = ZezizPose::celebrate;
        mood.line = counted("ZezizMood", QT_TRANSLATE_N_NOOP("ZezizMood", "%n typos this week. I’m stuffed!"), weekFixes);
    } else if (weekFixes == 1) {
        mood.pose = ZezizPose::thumbs;
        mood.line = QCoreApplication::translate("ZezizMood", "1 typo snacked this week.");
    } else if (weekFixes != 0) {
        mood.pose = ZezizPose::thumbs;
        mood.line = counted("ZezizMood", QT_TRANSLATE_N_NOOP("ZezizMood", "%n typos snacked this week."), weekFixes);
    } else {
        mood.pose = ZezizPose::wave;
        mood.line = QCoreApplication::translate("ZezizMood", "Hungry! Feed me a typo.");
    }
    return mood;
}

} // namespace dz
