// The dictation grant the correction service issues (short-lived gateway credentials with a
// reservation of dictation time) and the release that gives the reservation back.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/JsonCodec.h"

namespace dz {

struct TranscriptionTokenResponse {
    QString token{};
    QString model{};
    std::optional<qint64> expiresAt{}; // as the service states it; nothing here reads it
    qint64 maxSeconds = 0;
    std::optional<QUuid> reservationId{};

    static auto jsonFields() {
        return std::tuple{json::field("token", &TranscriptionTokenResponse::token),
                          json::field("model", &TranscriptionTokenResponse::model),
                          json::field("expiresAt", &TranscriptionTokenResponse::expiresAt),
                          json::field("maxSeconds", &TranscriptionTokenResponse::maxSeconds),
                          json::field("reservationId", &TranscriptionTokenResponse::reservationId)};
    }
    DZ_JSON_RECORD(TranscriptionTokenResponse)
};

struct TranscriptionReleaseRequest {
    QUuid reservationId{};
    qint64 usedSeconds = 0; // 0 to 300

    // What a run reports as used: absent when it never started listening (0); otherwise the
    // whole seconds listened plus one, at most ContractLimits::maxDictationSeconds.
    [[nodiscard]] static qint64 usedSecondsFor(std::optional<Duration> listened);

    static auto jsonFields() {
        return std::tuple{json::field("reservationId", &TranscriptionReleaseRequest::reservationId),
                          json::field("usedSeconds", &TranscriptionReleaseRequest::usedSeconds)};
    }
    DZ_JSON_RECORD(TranscriptionReleaseRequest)
};

} // namespace dz
