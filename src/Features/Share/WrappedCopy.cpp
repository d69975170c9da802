/*
 * Turns a recap into short translated lines, and its week into a day range. facts walks the
 * recap's fields in one order and appends a line only where the field passes its check, so callers
 * that cut the list lose the later facts first. Nothing is stored between calls.
 */
#include "Features/Share/WrappedCopy.h"

#include "DazEvizaUI/ZuvCopy.h"
#include "Features/Common/LocaleFormats.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dz::WrappedCopy {

namespace {

// translate takes an int count and replaces %n only when it is not negative, hence the clamp: -1
// becomes 0 and 3000000000 becomes 2147483647.
QString counted(const char *text, qint64 value) {
    const int n = static_cast<int>(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
    return QCoreApplication::translate("WrappedCopy", text, nullptr, n);
}

} // namespace

QList<Fact> facts(const ZezizWrapped &wrapped, const Calendar &calendar, const QLocale &locale) {
    QList<Fact> list;
    if (const auto &typo = wrapped.topTypo) {
        // The word as typed, never its fix: the recap is about the typo.
        const QString text = typo->count == 1
            ? QCoreApplication::translate("WrappedCopy", "You typed “%1” once").arg(typo->original)
            : counted(QT_TRANSLATE_N_NOOP("WrappedCopy", "You typed “%1” %n times"), typo->count).arg(typo->original);
        list.append({QStringLiteral("keyboard"), text});
    }
    if (const auto &word = wrapped.mostFixedWord; word && word->count > 1) {
        list.append({QStringLiteral("star.fill"),
                     QCoreApplication::translate("WrappedCopy", "Most-fixed word: %1").arg(word->value)});
    }
    // Hours outside 0 to 23 give no line; the week's start only lends the hour a day so that it
    // can be formatted.
    if (const auto hour = wrapped.worstHour; hour && *hour >= 0 && *hour <= 23) {
        if (const auto at = calendar.dateBySettingHour(static_cast<int>(*hour), wrapped.week.start)) {
            const QString time = shortTime(*at, calendar, locale);
            if (!time.isEmpty()) {
                list.append({QStringLiteral("clock.fill"),
                             QCoreApplication::translate("WrappedCopy", "Typo o’clock: %1").arg(time)});
            }
        }
    }
    QStringList names;
    for (const ZezizWrapped::Tally &language : wrapped.languages.mid(0, namedLanguages)) {
        names.append(languageName(language.value, locale).value_or(language.value));
    }
    if (!names.isEmpty()) {
        list.append({QStringLiteral("globe"),
                     QCoreApplication::translate("WrappedCopy", "Written in %1").arg(names.join(QStringLiteral(", ")))});
    }
    if (wrapped.streakDays > 1) {
        list.append({QStringLiteral("flame.fill"), ZuvCopy::streak(wrapped.streakDays)});
    }
    return list;
}

QString range(const DateInterval &week, const Calendar &calendar, const QLocale &locale) {
    // The end is the first moment after the week: from Jan 19 at 00:00 this steps back to Jan 18
    // at 23:59:59, so the range does not name a day of the next week.
    const WallTime last = week.end() - std::chrono::seconds(1);
    return monthDay(week.start, calendar, locale) + QStringLiteral(" \u2013 ") + monthDay(last, calendar, locale);
}

} // namespace dz::WrappedCopy
