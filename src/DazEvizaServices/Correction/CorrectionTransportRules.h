// The pure rules of the correction client's HTTP exchange: the "Retry-After" reading, the error
// of a status outside 200-299, the split of a check's latency by the "Server-Timing" header,
// and the one-line summary of corrections that the request records carry. Each takes only
// outside bytes and a time, so each is table-tested and fuzzed on its own.
//
//   auto until = dz::correctionRetryAfter("120", now);                 // now + 120 s
//   auto error = dz::correctionStatusError(503, body, header, now);    // http(503, ...)
//   auto split = dz::latencySplit(u"100"_s, u"total;dur=12.5"_s);     // serverMs 13, networkMs 87
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaServices/Correction/CorrectionAPIError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace dz {

// The longest wait a service may impose: an hour is twelve of the back-off's longest pauses and
// covers hourly quotas, and a month's Retry-After must not hold every check for a month.
inline constexpr std::chrono::seconds longestServiceRetryAfter{3600};

// The date before which the service asks not to retry, from the header's value: a finite,
// non-negative number of seconds (fractions allowed) after `now`, or an HTTP date strictly after
// `now` ("EEE, dd MMM yyyy HH:mm:ss GMT"); never later than `now` + longestServiceRetryAfter.
// Absent for an absent header, a negative number, a date not in the future or other text.
[[nodiscard]] std::optional<WallTime> correctionRetryAfter(const std::optional<QByteArray> &header, WallTime now);

// The error of an answer with a status outside 200-299: the message of its error envelope
// ({"error": {"message": ...}}) when the body holds one, else the status's fixed reason phrase.
// `body` is empty when it was not read (an answer over the size cap).
[[nodiscard]] CorrectionAPIError correctionStatusError(qint64 status, QByteArrayView body,
                                                       const std::optional<QByteArray> &retryAfterHeader,
                                                       WallTime now);

// {"serverMs", "networkMs"} from the client's elapsed milliseconds (decimal text) and the first
// "total" entry's "dur=" of the header; empty when either is missing or unreadable.
[[nodiscard]] QMap<QString, QString> latencySplit(const QString &clientMs, const std::optional<QString> &serverTiming);

// "ruleID@location:length->replacementUTF16Count" for each correction, joined with ",".
[[nodiscard]] QString diagnosticSummary(const QList<Correction> &corrections);

// ISO 8601 in UTC with whole seconds: 2026-01-01T00:02:00Z.
[[nodiscard]] QString isoDateText(WallTime date);

} // namespace dz
