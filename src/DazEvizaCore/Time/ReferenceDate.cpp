/*
 * Converts between WallTime and seconds counted from 2001, and wraps both directions as a JSON
 * codec. Each direction handles whole seconds as integers and the fraction separately, to lose as
 * little precision as possible.
 */
#include "DazEvizaCore/Time/ReferenceDate.h"

#include <cmath>

namespace dz {

namespace {
constexpr qint64 nanosecondsPerSecond = 1'000'000'000;
// WallTime spans about ±9.22e9 s around 1970; stay clear of its edges.
constexpr double referenceSecondsLimit = 9.0e9 - static_cast<double>(referenceDateUnixSeconds);
} // namespace

double secondsSinceReferenceDate(WallTime date) {
    const qint64 ns = date.time_since_epoch().count() - referenceDateUnixSeconds * nanosecondsPerSecond;
    qint64 seconds = ns / nanosecondsPerSecond;
    qint64 remainder = ns % nanosecondsPerSecond;
    // Division truncates toward zero, so a moment before 2001 borrows a second: -1.5 s splits into
    // -1 and -0.5, then becomes -2 and 0.5.
    if (remainder < 0) {
        seconds -= 1;
        remainder += nanosecondsPerSecond;
    }
    return static_cast<double>(seconds) + static_cast<double>(remainder) / nanosecondsPerSecond;
}

std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds) {
    // The limit is about 8.02e9, so adding the offset from 1970 stays within 9.0e9 s and the
    // nanosecond product fits int64.
    if (!std::isfinite(seconds) || std::abs(seconds) > referenceSecondsLimit) {
        return std::nullopt;
    }
    const double whole = std::floor(seconds);
    const qint64 ns = (static_cast<qint64>(whole) + referenceDateUnixSeconds) * nanosecondsPerSecond
        + std::llround((seconds - whole) * nanosecondsPerSecond);
    return WallTime(Duration(ns));
}

namespace storedDate {

tl::expected<WallTime, DecodeError> decode(const JsonValue &json) {
    // Integers are accepted as well, since a date on a whole second needs no fraction.
    if (json.type() != JsonValue::Type::integer && json.type() != JsonValue::Type::real) {
        return tl::unexpected(json::wrongType(json, QLatin1StringView("number")));
    }
    if (const auto date = wallTimeFromReferenceSeconds(json.toReal())) {
        return *date;
    }
    return tl::unexpected(DecodeError{DecodeError::Kind::outOfRange, {}, QStringLiteral("date out of range"), -1});
}

JsonValue encode(WallTime date) { return secondsSinceReferenceDate(date); }

} // namespace storedDate

} // namespace dz
