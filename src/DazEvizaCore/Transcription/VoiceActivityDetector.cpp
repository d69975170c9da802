/*
 * Judges each chunk's level against the floor left by earlier chunks and only then moves that
 * floor, so the order of calls matters.
 */
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"

#include <algorithm>

namespace dz {

float VoiceActivityDetector::voiceThreshold() const {
    if (!noiseFloor) {
        return highestThreshold;
    }
    return std::clamp(thresholdFactor * *noiseFloor, lowestThreshold, highestThreshold);
}

bool VoiceActivityDetector::observe(float level) {
    if (!noiseFloor) {
        noiseFloor = level;
        return level >= highestThreshold;
    }
    const float floor = *noiseFloor;
    const bool voice = level >= voiceThreshold();
    // Comes before the voice test: with a floor of 0.03 the threshold is capped at 0.012, so 0.02
    // is voice yet still lowers the floor.
    if (level < floor) {
        noiseFloor = level;
    } else if (!voice) {
        // From a floor of 0.002 (threshold 0.005), a level of 0.004 gives 0.0021.
        noiseFloor = floor + adaptationRate * (level - floor);
    }
    return voice;
}

QString VoiceActivityDetector::thresholdText() const {
    return QString::asprintf("%.4f", double(voiceThreshold()));
}

QString VoiceActivityDetector::noiseFloorText() const {
    return noiseFloor ? QString::asprintf("%.4f", double(*noiseFloor)) : QStringLiteral("none");
}

} // namespace dz
