#include "DazEvizaCore/Models/AIRequestBackoff.h"

#include "DazEvizaCore/Models/PersistedSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dz {

namespace {

// Stored delays come from outside; a delay beyond this (about a century) is taken as this, so
// the arithmetic on instants cannot overflow.
constexpr double longestDelaySeconds = 3.2e9;

WallTime later(WallTime date, double seconds) {
    if (std::isnan(seconds)) {
        return date;
    }
    const double clamped = std::clamp(seconds, -longestDelaySeconds, longestDelaySeconds);
    const auto offset = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(clamped));
    // Keep inside what WallTime holds.
    const auto limit = WallTime::max() - std::chrono::hours(24 * 366 * 120);
    if (offset > Duration::zero() && date > limit - offset) {
        return limit;
    }
    if (offset < Duration::zero() && date < WallTime::min() - offset) {
        return WallTime::min();
    }
    return date + offset;
}

} // namespace

std::optional<WallTime> AIRequestBackoff::activeRetryAfter(WallTime date) const {
    if (retryAfter && *retryAfter > date) {
        return retryAfter;
    }
    return std::nullopt;
}

void AIRequestBackoff::recordSuccess(WallTime date) {
    if (!activeRetryAfter(date)) {
        consecutiveFailures = 0;
        retryAfter.reset();
    }
}

WallTime AIRequestBackoff::recordTransientFailure(WallTime date, std::optional<WallTime> providerRetryAfter) {
    const qint64 n = consecutiveFailures;
    // A stored count can be anything; it saturates rather than overflow.
    consecutiveFailures = n == std::numeric_limits<qint64>::max() ? n : n + 1;
    const double exponent = double(std::min<qint64>(n, 10));
    const double delay = std::min(baseDelay * std::pow(2.0, exponent), maximumDelay);
    WallTime next = later(date, delay);
    if (providerRetryAfter) {
        // A provider may ask for a pause, not for a month of silence across restarts: its date
        // counts up to an hour ahead (twelve of the longest pauses; hourly quotas fit).
        next = std::max(next, std::min(*providerRetryAfter, later(date, double(longestProviderWait.count()))));
    }
    if (retryAfter) {
        next = std::max(next, *retryAfter);
    }
    retryAfter = next;
    return next;
}

bool AIRequestBackoff::boundRetryAfter(WallTime date) {
    const WallTime bound = later(date, double(longestProviderWait.count()));
    if (retryAfter && *retryAfter > bound) {
        retryAfter = bound;
        return true;
    }
    return false;
}

tl::expected<AIRequestBackoff, DecodeError> AIRequestBackoff::fromJson(const JsonValue &json) {
    json::ObjectReader reader(json);
    AIRequestBackoff value;
    reader.read("consecutiveFailures", value.consecutiveFailures);
    reader.readWith("retryAfter", value.retryAfter, &storedDate::decode);
    reader.read("baseDelay", value.baseDelay);
    reader.read("maximumDelay", value.maximumDelay);
    return reader.finish(std::move(value));
}

JsonValue AIRequestBackoff::toJson() const {
    json::ObjectWriter writer;
    writer.write("consecutiveFailures", consecutiveFailures);
    if (retryAfter) {
        writer.writeJson(QLatin1StringView("retryAfter"), storedDate::encode(*retryAfter));
    }
    writer.write("baseDelay", baseDelay);
    writer.write("maximumDelay", maximumDelay);
    return writer.take();
}

QString AIRequestSuppressedError::localizedDescription() {
    return QStringLiteral("AI check incomplete. The provider is temporarily unavailable. DazEviza will retry automatically.");
}

ReportedError reportedError(const AIRequestSuppressedError &) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::AIRequestSuppressedError");
    reported.domain = QStringLiteral("DazEviza.AIRequestSuppressedError");
    reported.message = AIRequestSuppressedError::localizedDescription();
    reported.retry = ReportedError::Retry::later;
    return reported;
}

} // namespace dz
