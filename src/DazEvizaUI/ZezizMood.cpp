#include "DazEvizaUI/ZezizMood.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

int pluralCount(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

ZezizMood ZezizMood::current(WallTime now, qint64 weekFixes, qint64 streakDays, const Calendar &calendar) {
    ZezizMood mood;
    mood.chubbiness = static_cast<double>(std::clamp<qint64>(weekFixes, 0, fullAfterFixes)) / static_cast<double>(fullAfterFixes);
    const int hour = calendar.hour(now).value_or(12);
    if (hour < 6 || hour > 21) {
        mood.pose = ZezizPose::sleep;
        mood.line = QCoreApplication::translate("ZezizMood", "Shh… Zeziz’s dreaming of typos.");
    } else if (streakDays >= 7) {
        mood.pose = ZezizPose::shades;
        mood.line = QCoreApplication::translate("ZezizMood", "%n-day streak. Unstoppable.", nullptr, pluralCount(streakDays));
    } else if (weekFixes >= 30) {
        mood.pose = ZezizPose::celebrate;
        mood.line = QCoreApplication::translate("ZezizMood", "%n typos this week. I’m stuffed!", nullptr, pluralCount(weekFixes));
    } else if (weekFixes == 1) {
        mood.pose = ZezizPose::thumbs;
        mood.line = QCoreApplication::translate("ZezizMood", "1 typo snacked this week.");
    } else if (weekFixes != 0) {
        mood.pose = ZezizPose::thumbs;
        mood.line = QCoreApplication::translate("ZezizMood", "%n typos snacked this week.", nullptr, pluralCount(weekFixes));
    } else {
        mood.pose = ZezizPose::wave;
        mood.line = QCoreApplication::translate("ZezizMood", "Hungry! Feed me a typo.");
    }
    return mood;
}

} // namespace dz
