// Moments as stored files write them: seconds since 2001-01-01 00:00:00 UTC, as a double.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/JsonCodec.h"

#include <optional>

namespace dz {

// Seconds from 1970 to 2001-01-01 00:00:00 UTC.
inline constexpr qint64 referenceDateUnixSeconds = 978307200;

// Rounds once, so a moment read from a file and written back keeps its double exactly.
[[nodiscard]] double secondsSinceReferenceDate(WallTime date);
// Absent for a value that is not finite or lies outside what WallTime holds (1678 to 2261).
[[nodiscard]] std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds);

// A stored date as a JSON number: any number reads, a moment WallTime cannot hold is outOfRange.
namespace storedDate {
[[nodiscard]] tl::expected<WallTime, DecodeError> decode(const JsonValue &json);
[[nodiscard]] JsonValue encode(WallTime date);
} // namespace storedDate

} // namespace dz
