// One converted piece of microphone audio: 16-bit signed little-endian mono samples at 16 kHz,
// with its loudness.
//
//   const CapturedAudioChunk chunk = CapturedAudioChunk::measured(samples, count);
//   if (chunk.level >= threshold) ...
//
// `level` is the root mean square of the samples over 32767 and is not capped (all -32768 gives
// 32768 / 32767); `peak` is the largest absolute sample over 32767, capped at 1.0.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace dz {

struct CapturedAudioChunk {
    static constexpr int sampleRate = 16000;
    static constexpr float sampleScale = 32767.0F;

    QByteArray data;
    float level = 0;
    float peak = 0;

    // The samples as they are, measured in one pass.
    [[nodiscard]] static CapturedAudioChunk measured(const std::int16_t *samples, std::size_t count);

    friend bool operator==(const CapturedAudioChunk &, const CapturedAudioChunk &) = default;
};

} // namespace dz
