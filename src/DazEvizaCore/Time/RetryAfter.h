// The "Retry-After" header of an HTTP answer: a number of seconds (fractions allowed) or an HTTP
// date, read strictly and bounded, so no answer can hold a client off for longer than its caller
// allows.
//
//   auto until = dz::retryAfterDate(reply->rawHeader("Retry-After"), clock.wallTime(), std::chrono::hours(1));
//   if (until) scheduleRetry(*until - clock.wallTime());
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QByteArrayView>

#include <optional>

namespace dz {

// After trimming white space: a finite, non-negative decimal number of seconds after `now`, or
// an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") strictly after `now`; never later than
// `now + longest`. Absent for an empty header, a negative number, a date not in the future
// or any other text.
[[nodiscard]] std::optional<WallTime> retryAfterDate(QByteArrayView header, WallTime now, Duration longest);

} // namespace dz
