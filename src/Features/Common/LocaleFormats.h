// Dates and numbers as the user's locale writes them, through ICU: the times and day ranges of
// the menu bar and the weekly recap, and counts with the locale's grouping. Each call takes the
// calendar (its system and time zone) and the locale, so a test pins both.
//
//   dz::shortTime(pauseEnd, dz::Calendar::current(), QLocale());   // "15:30", "3:30 PM"
//   dz::groupedInteger(1234, QLocale());                          // "1,234"
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QLocale>
#include <QString>

namespace dz {

// The ICU name of a Qt locale ("en_US"); the C locale is English.
[[nodiscard]] QByteArray icuLocaleName(const QLocale &locale);

// The time of day in the locale's short style, without the date, in the calendar's zone.
[[nodiscard]] QString shortTime(WallTime date, const Calendar &calendar, const QLocale &locale);

// The month abbreviated and the day, in the locale's best order for the skeleton "MMMd"
// ("Jan 15", "15 Jan", "15. Jan.").
[[nodiscard]] QString monthDay(WallTime date, const Calendar &calendar, const QLocale &locale);

// The integer with the locale's grouping separators.
[[nodiscard]] QString groupedInteger(qint64 value, const QLocale &locale);

// The language's name in the locale; absent when the locale has none for the code.
[[nodiscard]] std::optional<QString> languageName(const QString &code, const QLocale &locale);

} // namespace dz
