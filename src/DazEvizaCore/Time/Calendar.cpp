/*
 * Answers questions about days, hours and weeks by cloning one shared ICU calendar, moving the
 * clone to the moment asked about, and reading fields or a new time back from it. The two make
 * functions fix the locale, zone, leniency and gap rule on that prototype, and later calls only
 * read or clone it. Moments go in through toUDate and come out through fromUDate, which convert
 * between integer nanoseconds and ICU's fractional milliseconds. ICU reports failure in a status
 * code, which mostly becomes an absent result.
 */
#include "DazEvizaCore/Time/Calendar.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace dz {

namespace {

constexpr qint64 nanosecondsPerMillisecond = 1'000'000;
// The span of WallTime (int64 nanoseconds since 1970), in ICU's milliseconds, with a margin.
constexpr double wallTimeLimitMilliseconds = 9.2e12;

// Splits before converting, because a present-day nanosecond count is too large for a double to
// hold exactly while its whole milliseconds fit. Both parts keep the sign: -1,500,000 ns gives -1
// + -0.5 = -1.5 ms. A present-day result is still spaced about 244 ns apart, so a round trip can
// shift a moment slightly.
UDate toUDate(WallTime date) {
    const qint64 ns = date.time_since_epoch().count();
    return static_cast<double>(ns / nanosecondsPerMillisecond)
        + static_cast<double>(ns % nanosecondsPerMillisecond) / nanosecondsPerMillisecond;
}

std::optional<WallTime> fromUDate(UDate ms) {
    // Must come before the cast below: converting NaN, infinity or a too large double to an
    // integer is undefined. At the limit, 9.2e12 ms times 1,000,000 is 9.2e18, just inside int64.
    if (!std::isfinite(ms) || std::abs(ms) > wallTimeLimitMilliseconds) {
        return std::nullopt;
    }
    // Rounding down keeps the fraction non-negative: -1.5 ms gives -2 and 0.5, so -2,000,000 +
    // 500,000 = -1,500,000 ns.
    const double whole = std::floor(ms);
    const auto ns = static_cast<qint64>(whole) * nanosecondsPerMillisecond
        + std::llround((ms - whole) * nanosecondsPerMillisecond);
    return WallTime(Duration(ns));
}

bool fitsInt32(qint64 value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Midnight can fall inside a daylight-saving gap; the day then starts where the gap ends.
std::optional<WallTime> startOfDayOf(icu::Calendar &calendar) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    // The setters only mark fields; the time is resolved here, under the gap rule that make set.
    // The calendar stays at the start of the day, which weekInterval builds on.
    const UDate start = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(start);
}

} // namespace

Calendar::Calendar(std::shared_ptr<const icu::Calendar> prototype) : m_prototype(std::move(prototype)) {}

// The caller owns the clone, so changing it does not reach the prototype.
std::unique_ptr<icu::Calendar> Calendar::icuCalendar() const {
    return working();
}

std::optional<Calendar> Calendar::make(const QString &localeName, const QString &timeZoneID) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icuAlias(timeZoneID)));
    icu::UnicodeString resolvedID;
    // ICU answers an unknown ID with a placeholder zone that behaves like GMT, not with null, so
    // the ID has to be checked too.
    if (!zone || zone->getID(resolvedID) == icu::UnicodeString::fromUTF8(UCAL_UNKNOWN_ZONE_ID)) {
        return std::nullopt;
    }
    return make(localeName, *zone);
}

std::optional<Calendar> Calendar::make(const QString &localeName, const icu::TimeZone &zone) {
    const icu::Locale locale = icu::Locale::createCanonical(localeName.toUtf8().constData());
    if (locale.isBogus()) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone it is given, so it gets a clone and the caller
    // keeps its own.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.clone(), locale, status));
    if (U_FAILURE(status) || !calendar) {
        return std::nullopt;
    }
    // Lenient mode lets date() roll over out-of-range fields, and the skipped-time option below
    // takes effect only in this mode.
    calendar->setLenient(true);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    return Calendar(std::shared_ptr<const icu::Calendar>(std::move(calendar)));
}

Calendar Calendar::current() {
    QByteArray localeName = qgetenv("LC_ALL");
    // An unset variable and an empty one both pass the choice on to the next.
    if (localeName.isEmpty()) {
        localeName = qgetenv("LC_TIME");
    }
    if (localeName.isEmpty()) {
        localeName = qgetenv("LANG");
    }
    const QString locale = QString::fromUtf8(localeName);
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (auto calendar = make(locale, zone)) {
        return *std::move(calendar);
    }
    // Reached when the zone is unknown or the locale refused; this try keeps the locale and gives
    // up only the zone.
    if (auto calendar = make(locale, QStringLiteral("UTC"))) {
        return *std::move(calendar);
    }
    // The root locale and UTC are built into ICU.
    return *make(QString(), QStringLiteral("UTC"));
}

QString Calendar::identifier() const {
    return QString::fromLatin1(m_prototype->getType());
}

QString Calendar::timeZoneID() const {
    icu::UnicodeString id;
    m_prototype->getTimeZone().getID(id);
    return fromICU(id);
}

int Calendar::firstWeekday() const {
    UErrorCode status = U_ZERO_ERROR;
    const int weekday = m_prototype->getFirstDayOfWeek(status);
    // Falls back to Sunday when ICU gives no answer.
    return U_SUCCESS(status) ? weekday : 1;
}

// The clone carries the prototype's options along with its time, so callers set a time or clear
// the fields before computing.
std::unique_ptr<icu::Calendar> Calendar::working() const {
    return std::unique_ptr<icu::Calendar>(m_prototype->clone());
}

Calendar::YearMonthDay Calendar::yearMonthDay(WallTime date) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    YearMonthDay result;
    if (U_FAILURE(status)) {
        return result;
    }
    // Each field has its own status, so one failure leaves a 0 without spoiling the others. The
    // offset turns ICU's January, 0, into 1 and is not added to a failed field.
    const auto field = [&](UCalendarDateFields which, qint64 offset) -> qint64 {
        UErrorCode fieldStatus = U_ZERO_ERROR;
        const int32_t value = calendar->get(which, fieldStatus);
        return U_SUCCESS(fieldStatus) ? value + offset : 0;
    };
    result.year = field(UCAL_YEAR, 0);
    result.month = field(UCAL_MONTH, 1);
    result.day = field(UCAL_DATE, 0);
    return result;
}

std::optional<int> Calendar::hour(WallTime date) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    // ICU calls do nothing once the status holds a failure, so the single check below also covers
    // setTime.
    const int32_t value = calendar->get(UCAL_HOUR_OF_DAY, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return value;
}

std::optional<WallTime> Calendar::date(qint64 year, qint64 month, qint64 day, int hour) const {
    // ICU takes int32 fields; the months are 0-based.
    if (!fitsInt32(year) || !fitsInt32(month - 1) || !fitsInt32(day)) {
        return std::nullopt;
    }
    auto calendar = working();
    // Drops the time the clone came with; otherwise its minutes, seconds and milliseconds would
    // end up in the result.
    calendar->clear();
    calendar->set(UCAL_YEAR, static_cast<int32_t>(year));
    // Month 13 is passed as 12, which lenient mode reads as January of the next year.
    calendar->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    calendar->set(UCAL_DATE, static_cast<int32_t>(day));
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    UErrorCode status = U_ZERO_ERROR;
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(result);
}

std::optional<WallTime> Calendar::dateBySettingHour(int hour, WallTime date) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // ICU's default picks the later of two equal wall times. Set on this clone alone, so the other
    // operations keep the default.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(result);
}

std::optional<qint64> Calendar::days(WallTime from, WallTime to) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(from), status);
    // Counts completed days, not dates crossed: from 23:00 to 01:00 the next day is 0.
    const int32_t difference = calendar->fieldDifference(toUDate(to), UCAL_DATE, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return difference;
}

std::optional<WallTime> Calendar::startOfDay(WallTime date) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return startOfDayOf(*calendar);
}

std::optional<WallTime> Calendar::addingDays(qint64 count, WallTime date) const {
    if (!fitsInt32(count)) {
        return std::nullopt;
    }
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    // Adding to the date field keeps the wall-clock hour across a daylight-saving change, where
    // adding 24 hours would shift it.
    calendar->add(UCAL_DATE, static_cast<int32_t>(count), status);
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(result);
}

std::optional<DateInterval> Calendar::weekInterval(WallTime date) const {
    auto calendar = working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    const int32_t weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    const int32_t first = calendar->getFirstDayOfWeek(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Steps back to the first weekday; the + 7 keeps the remainder from going negative. With
    // Monday (2) first, a Sunday (1) gives (1 - 2 + 7) % 7 = 6 days back, and a Monday gives 0.
    calendar->add(UCAL_DATE, -((weekday - first + 7) % 7), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto start = startOfDayOf(*calendar);
    calendar->add(UCAL_DATE, 7, status);
    if (U_FAILURE(status) || !start) {
        return std::nullopt;
    }
    // Set to midnight again, because a week that began at the end of a gap, say 01:00, would
    // otherwise end at 01:00 too.
    const auto end = startOfDayOf(*calendar);
    if (!end) {
        return std::nullopt;
    }
    return DateInterval{*start, *end - *start};
}

} // namespace dz
