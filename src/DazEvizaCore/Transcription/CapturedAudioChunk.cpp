/*
 * Writes samples out as little-endian bytes and measures their loudness in the same loop.
 */
#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace dz {

CapturedAudioChunk CapturedAudioChunk::measured(const std::int16_t *samples, std::size_t count) {
    CapturedAudioChunk chunk;
    // No samples means no data and zero loudness; going on would divide by zero.
    if (count == 0) {
        return chunk;
    }
    chunk.data.resize(qsizetype(count * 2));
    auto *bytes = reinterpret_cast<uchar *>(chunk.data.data());
    double sum = 0;
    double largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Fixes the byte order whatever the machine's own is; each sample takes two bytes.
        qToLittleEndian<std::int16_t>(samples[i], bytes + 2 * i);
        const double x = double(samples[i]) / double(sampleScale);
        sum += x * x;
        largest = std::max(largest, std::abs(x));
    }
    chunk.level = float(std::sqrt(sum / double(count)));
    chunk.peak = float(std::min(1.0, largest));
    return chunk;
}

} // namespace dz
