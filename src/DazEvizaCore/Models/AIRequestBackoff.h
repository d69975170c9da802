// The failure back-off of check requests: after transient failures no request goes out before
// `retryAfter`, with the delay doubling from `baseDelay` up to `maximumDelay`. Kept in the user
// defaults as JSON so it survives a relaunch.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/JsonCodec.h"

#include <optional>

namespace dz {

struct AIRequestBackoff {
    qint64 consecutiveFailures = 0;
    std::optional<WallTime> retryAfter;
    double baseDelay = 30;     // seconds
    double maximumDelay = 300; // seconds

    // `retryAfter` when it lies strictly after `date`.
    [[nodiscard]] std::optional<WallTime> activeRetryAfter(WallTime date) const;
    // Clears the failures, unless a retry time still lies ahead of `date`.
    void recordSuccess(WallTime date);
    // One more failure: the next request waits min(base × 2^min(n, 10), maximum) seconds
    // from `date`, or longer when the provider or an earlier failure asked for longer. A
    // provider date is taken only up to `longestProviderWait` after `date`. Returns the new
    // `retryAfter`.
    WallTime recordTransientFailure(WallTime date, std::optional<WallTime> providerRetryAfter = std::nullopt);

    // Lowers a retry time that lies more than `longestProviderWait` after `date` to that bound
    // (a stored date from a service that asked for a year, or one set before the wall clock was
    // put back). Returns whether it changed anything.
    bool boundRetryAfter(WallTime date);

    // The longest pause a service may impose through its own retry date.
    static constexpr std::chrono::seconds longestProviderWait{3600};

    static tl::expected<AIRequestBackoff, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const;
    DZ_JSON_CODING(AIRequestBackoff)
    bool operator==(const AIRequestBackoff &) const = default;
};

// A check held back by the back-off.
struct AIRequestSuppressedError {
    WallTime retryAfter;

    [[nodiscard]] static QString localizedDescription();
    bool operator==(const AIRequestSuppressedError &) const = default;
};

// Transient by definition: the check may go out once the back-off has passed.
ReportedError reportedError(const AIRequestSuppressedError &error);

} // namespace dz
