// The mascot's mood of the moment from the hour, the day streak and this week's fixes: asleep
// from 22:00 to 05:59, then a streak of 7 days or more, then the weekly count. Chubbiness grows
// with the week's fixes up to `fullAfterFixes`, asleep or not.
//
//   const auto mood = dz::ZezizMood::current(clock.wallTime(), weekFixes, streak, dz::Calendar::current());
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaUI/ZezizPose.h"

#include <QString>

namespace dz {

struct ZezizMood {
    static constexpr qint64 fullAfterFixes = 60;

    ZezizPose pose = ZezizPose::wave;
    double chubbiness = 0;
    QString line; // localised

    bool operator==(const ZezizMood &) const = default;

    // The hour is taken in `calendar` (its time zone); a moment it cannot place counts as awake.
    static ZezizMood current(WallTime now, qint64 weekFixes, qint64 streakDays, const Calendar &calendar);
};

} // namespace dz
