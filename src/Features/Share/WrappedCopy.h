// The words of a weekly recap: its facts (a symbol and a finished line each, in a fixed order)
// and the week's day range. Pure functions of their arguments; the calendar and the locale are
// passed in, so the menu bar, the recap window and the share card read the same texts.
//
//   const auto facts = dz::WrappedCopy::facts(recap, dz::Calendar::current(), QLocale());
//   const QString range = dz::WrappedCopy::range(recap.week, dz::Calendar::current(), QLocale());
#pragma once

#include "DazEvizaCore/Models/ZezizWrapped.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QList>
#include <QLocale>
#include <QString>

namespace dz::WrappedCopy {

struct Fact {
    QString symbol;
    QString text;
    bool operator==(const Fact &) const = default;
};

// How many recap languages are named at most.
inline constexpr qsizetype namedLanguages = 3;

// The top typo, the most-fixed word, the typo hour, the languages and the streak, each only
// when it says something; zero to five facts.
[[nodiscard]] QList<Fact> facts(const ZezizWrapped &wrapped, const Calendar &calendar, const QLocale &locale);

// "Jan 12 – Jan 18": the start and the last second of the week.
[[nodiscard]] QString range(const DateInterval &week, const Calendar &calendar, const QLocale &locale);

} // namespace dz::WrappedCopy
