/*
 * Turns the time a dictation run listened into the whole seconds its release reports.
 */
#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"

#include "DazEvizaCore/Generated/ServiceErrorCode.h"

#include <algorithm>

namespace dz {

qint64 TranscriptionReleaseRequest::usedSecondsFor(std::optional<Duration> listened) {
    if (!listened) {
        return 0;
    }
    const qint64 whole = std::chrono::duration_cast<std::chrono::seconds>(std::max(*listened, Duration::zero())).count();
    // Listening for 59.4 s gives 60; 299.5 s or longer gives 300.
    return std::min(whole + 1, ContractLimits::maxDictationSeconds);
}

} // namespace dz
