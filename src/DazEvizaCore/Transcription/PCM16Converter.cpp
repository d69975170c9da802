/*
 * Each block of audio is averaged to mono floats, run through a libsamplerate state and turned
 * into measured 16-bit samples. The factory refuses formats the later arithmetic could not handle,
 * so conversion divides by the rate and the channel count without checking them again. The filter
 * state and the working buffers belong to the instance and carry over between calls, so blocks
 * must be passed in recording order.
 */
#include "DazEvizaCore/Transcription/PCM16Converter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dz {

int AudioInputFormat::bytesPerSample() const { return sampleFormat == SampleFormat::int16 ? 2 : 4; }

int AudioInputFormat::commonFormatNumber() const {
    switch (sampleFormat) {
    case SampleFormat::float32:
        return 1;
    case SampleFormat::int16:
        return 3;
    case SampleFormat::int32:
        break;
    }
    return 4;
}

// The rate is tested before it serves as a divisor. libsamplerate accepts ratios from 1/256 to
// 256, so a rate of 48000 (ratio 1/3) passes and a rate of 50 (ratio 320) fails.
bool AudioInputFormat::isConvertible() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0 &&
           channelCount <= PCM16Converter::maximumChannelCount &&
           src_is_valid_ratio(PCM16Converter::outputSampleRate / sampleRate) != 0;
}

std::unique_ptr<PCM16Converter> PCM16Converter::make(const AudioInputFormat &format) {
    if (!format.isConvertible()) {
        return nullptr;
    }
    int error = 0;
    // One channel is enough because frames are averaged to mono before they reach the resampler.
    // The converter built below owns this state and frees it in its destructor.
    SRC_STATE *state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!state) {
        return nullptr;
    }
    return std::unique_ptr<PCM16Converter>(new PCM16Converter(format, state));
}

PCM16Converter::PCM16Converter(const AudioInputFormat &format, void *state) : m_format(format), m_state(state) {}

PCM16Converter::~PCM16Converter() { src_delete(static_cast<SRC_STATE *>(m_state)); }

std::uint32_t PCM16Converter::outputCapacity(std::int64_t frames, double sampleRate) {
    if (frames <= 0 || !(sampleRate > 0)) {
        return 0;
    }
    // 100 frames at 48000 give 33.33, rounded up to 34. A result too large for 32 bits, or
    // infinite, saturates below, since casting it would be undefined.
    const double capacity = std::ceil(double(frames) * (outputSampleRate / sampleRate));
    if (!(capacity < double(UINT32_MAX))) {
        return UINT32_MAX;
    }
    return std::uint32_t(capacity);
}

float PCM16Converter::sample(const char *bytes, std::int64_t frames, std::int64_t frame, int channel) const {
    // Samples that are not interleaved lie as one run of `frames` per channel. With two int16
    // channels and 10 frames, frame 3 of channel 1 is index 7 (byte 14) when interleaved and index
    // 13 (byte 26) when not.
    const std::int64_t index = m_format.interleaved ? frame * m_format.channelCount + channel
                                                     : std::int64_t(channel) * frames + frame;
    const char *at = bytes + index * m_format.bytesPerSample();
    switch (m_format.sampleFormat) {
    case AudioInputFormat::SampleFormat::int16: {
        // Copied rather than read through a cast pointer, because the bytes need not be aligned
        // for the type.
        std::int16_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return float(value) / 32768.0F;
    }
    case AudioInputFormat::SampleFormat::int32: {
        std::int32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return float(double(value) / 2147483648.0);
    }
    case AudioInputFormat::SampleFormat::float32:
        break;
    }
    float value = 0;
    std::memcpy(&value, at, sizeof value);
    // Loud but finite values clip like any overload; the filter never sees an infinity.
    return std::isfinite(value) ? std::clamp(value, -1.0F, 1.0F) : 0.0F;
}

std::optional<CapturedAudioChunk> PCM16Converter::convert(QByteArrayView block) {
    const std::int64_t frameBytes = std::int64_t(m_format.bytesPerSample()) * m_format.channelCount;
    const std::int64_t frames = block.size() / frameBytes;
    const std::uint32_t capacity = outputCapacity(frames, m_format.sampleRate);
    if (capacity == 0) {
        return std::nullopt;
    }
    m_mono.resize(std::size_t(frames));
    const char *bytes = block.data();
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        double sum = 0;
        for (int channel = 0; channel < m_format.channelCount; ++channel) {
            sum += double(sample(bytes, frames, frame, channel));
        }
        m_mono[std::size_t(frame)] = float(sum / m_format.channelCount);
    }

    // The resampler may hold input back for its filter; whatever it takes is kept for the
    // next block, so the output is the whole block's share.
    m_resampled.resize(std::size_t(capacity) + 64);
    SRC_DATA data{};
    data.data_in = m_mono.data();
    data.input_frames = long(frames);
    data.data_out = m_resampled.data();
    data.output_frames = long(m_resampled.size());
    // The stream stays open between blocks, so the filter keeps its tail instead of flushing it
    // here.
    data.end_of_input = 0;
    data.src_ratio = outputSampleRate / m_format.sampleRate;
    long produced = 0;
    while (data.input_frames > 0) {
        if (src_process(static_cast<SRC_STATE *>(m_state), &data) != 0) {
            return std::nullopt;
        }
        produced += data.output_frames_gen;
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        data.data_out += data.output_frames_gen;
        data.output_frames -= data.output_frames_gen;
        // With no input taken and no output made, another pass would loop without advancing.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            break;
        }
        if (data.output_frames == 0) {
            // Growing may move the buffer, so the write pointer is rebuilt from the count already
            // produced.
            m_resampled.resize(m_resampled.size() * 2);
            data.data_out = m_resampled.data() + produced;
            data.output_frames = long(m_resampled.size()) - produced;
        }
    }
    if (produced <= 0) {
        return std::nullopt;
    }
    m_samples.resize(std::size_t(produced));
    // Scales by 32768 and clips to the 16-bit range.
    src_float_to_short_array(m_resampled.data(), m_samples.data(), int(produced));
    return CapturedAudioChunk::measured(m_samples.data(), m_samples.size());
}

} // namespace dz
