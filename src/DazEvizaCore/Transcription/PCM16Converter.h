// Turns the microphone's blocks, in whatever format the device reports, into the gateway's
// 16 kHz mono 16-bit chunks: down-mixed to mono (the mean of the channels), resampled by
// libsamplerate with one converter for the whole run (its filter state carries from one block
// to the next, so block edges make no clicks), clipped to 16 bits and measured.
//
//   auto converter = PCM16Converter::make(format);    // none: the format cannot be converted
//   if (auto chunk = converter->convert(blockBytes)) onAudio(*chunk);
//
// The block's frame count is its byte count over the frame size; trailing bytes of a partial
// frame are ignored, and nothing is read past the block. Not thread-safe: one converter per
// run, used on the audio thread. Non-finite float samples count as silence.
#pragma once

#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

struct AudioInputFormat {
    enum class SampleFormat { float32, int16, int32 };

    double sampleRate = 0;
    int channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::float32;
    bool interleaved = true;

    [[nodiscard]] int bytesPerSample() const;
    // The designed platform's number of the common format (float 32: 1, int 16: 3, int 32: 4).
    [[nodiscard]] int commonFormatNumber() const;
    // A rate libsamplerate can take to 16 kHz and at least one channel.
    [[nodiscard]] bool isConvertible() const;
};

class PCM16Converter {
public:
    static constexpr double outputSampleRate = 16000;
    static constexpr int maximumChannelCount = 64;

    [[nodiscard]] static std::unique_ptr<PCM16Converter> make(const AudioInputFormat &format);
    ~PCM16Converter();
    PCM16Converter(const PCM16Converter &) = delete;
    PCM16Converter &operator=(const PCM16Converter &) = delete;

    // Output frames for `frames` input frames at `sampleRate`: rounded up; 0 for none.
    [[nodiscard]] static std::uint32_t outputCapacity(std::int64_t frames, double sampleRate);

    // One block; none when it held no whole frame or the resampler gave nothing yet.
    std::optional<CapturedAudioChunk> convert(QByteArrayView block);

    [[nodiscard]] const AudioInputFormat &format() const { return m_format; }

private:
    PCM16Converter(const AudioInputFormat &format, void *state);
    [[nodiscard]] float sample(const char *bytes, std::int64_t frames, std::int64_t frame, int channel) const;

    AudioInputFormat m_format;
    void *m_state = nullptr; // SRC_STATE
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    std::vector<std::int16_t> m_samples;
};

} // namespace dz
