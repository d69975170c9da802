// Tells voice from background noise, chunk by chunk, against a noise floor that follows the
// quiet parts of the run: the first chunk sets the floor; a quieter chunk lowers it at once; a
// louder chunk that is not voice pulls it 5 % of the way up; voice leaves it alone. The
// threshold is 2.5 times the floor, kept between 0.003 and 0.012 (0.012 before the first chunk).
//
//   VoiceActivityDetector detector;            // one per run
//   if (detector.observe(chunk.level)) noteVoice();
//   log("voiceThreshold", detector.thresholdText());
//
// A value; pure.
#pragma once

#include <QString>

#include <optional>

namespace dz {

struct VoiceActivityDetector {
    static constexpr float thresholdFactor = 2.5F;
    static constexpr float lowestThreshold = 0.003F;
    static constexpr float highestThreshold = 0.012F;
    static constexpr float adaptationRate = 0.05F;

    std::optional<float> noiseFloor;

    // Whether a chunk of this level holds voice; moves the floor.
    bool observe(float level);
    [[nodiscard]] float voiceThreshold() const;
    // "%.4f" of the threshold; of the floor, or "none" before the first chunk.
    [[nodiscard]] QString thresholdText() const;
    [[nodiscard]] QString noiseFloorText() const;

    friend bool operator==(const VoiceActivityDetector &, const VoiceActivityDetector &) = default;
};

} // namespace dz
