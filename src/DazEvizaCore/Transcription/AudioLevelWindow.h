// Once-a-second statistics of the microphone's chunks for the diagnostic log: a window opens at
// its first chunk and closes at the first chunk that arrives 1 s or more later (which it holds
// too), handing back its numbers and starting afresh.
//
//   if (const auto statistics = levelWindow.add(chunk, containsVoice, clock.monotonic()))
//       log("audio.level_window", *statistics);
//
// A value; pure. Instants are monotonic readings.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"

#include <QMap>
#include <QString>

#include <optional>

namespace dz {

struct AudioLevelWindow {
    static constexpr Duration length = std::chrono::seconds(1);
    static constexpr float clippedPeak = 0.99F;
    static constexpr double dbfsFloor = 1e-6;

    std::optional<Duration> startedAt;
    qint64 chunkCount = 0;
    qint64 voiceChunkCount = 0;
    qint64 clippedChunkCount = 0;
    float peak = 0;
    float maximumLevel = 0;
    double sumOfSquares = 0;

    // The nine statistics keys when this chunk closed the window.
    std::optional<QMap<QString, QString>> add(const CapturedAudioChunk &chunk, bool containsVoice, Duration now);

    friend bool operator==(const AudioLevelWindow &, const AudioLevelWindow &) = default;
};

} // namespace dz
