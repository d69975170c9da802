// The microphone's format comes from the device: any rate, channel count, sample format and
// layout, and blocks of any length, go through one converter per input. Invariants: no read
// past a block (the sanitizers watch), a chunk's bytes are whole 16-bit samples, at most the
// block's share plus the filter's held-back frames, and its level and peak are finite.
// Input: [rate: 4 bytes][channels][format and layout][block lengths: 2 bytes each, then data].
#include "DazEvizaCore/Transcription/PCM16Converter.h"
#include "../FuzzAssert.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    std::uint32_t rawRate = 0;
    std::memcpy(&rawRate, data, 4);
    dz::AudioInputFormat format;
    // Rates near every real one, and the odd ones too.
    format.sampleRate = double(rawRate % 400'000) + (rawRate & 0x80000000U ? 0.5 : 0.0);
    format.channelCount = data[4] % 12;
    format.sampleFormat = static_cast<dz::AudioInputFormat::SampleFormat>(data[5] % 3);
    format.interleaved = (data[5] & 0x4) == 0;
    auto converter = dz::PCM16Converter::make(format);
    if (!converter) {
        return 0;
    }
    std::size_t at = 6;
    while (at + 2 <= size) {
        std::size_t length = std::size_t(data[at]) | (std::size_t(data[at + 1]) << 8);
        at += 2;
        length = std::min(length, size - at);
        // Its own heap copy, so any read past it is a finding.
        const QByteArray block(reinterpret_cast<const char *>(data + at), qsizetype(length));
        at += length;
        const auto chunk = converter->convert(block);
        if (!chunk) {
            continue;
        }
        FUZZ_ASSERT(chunk->data.size() % 2 == 0 && !chunk->data.isEmpty());
        const qint64 frames = qint64(length) / (qint64(format.bytesPerSample()) * format.channelCount);
        FUZZ_ASSERT(chunk->data.size() / 2 <= qint64(dz::PCM16Converter::outputCapacity(frames, format.sampleRate)) + 4096);
        FUZZ_ASSERT(std::isfinite(chunk->level) && std::isfinite(chunk->peak));
        FUZZ_ASSERT(chunk->peak >= 0 && chunk->peak <= 1.0F && chunk->level <= 1.0F + 1e-4F);
    }
    return 0;
}
