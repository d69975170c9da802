// The microphone's audio path. Goals: one 2400-frame 48 kHz stereo block (50 ms of sound) to a
// 16 kHz mono chunk with its level and peak under 0.2 ms, 0.4 % of the time the block spans;
// 300 s of audio through the converter, the voice detector, the level window and the chunk
// hand-over grows resident memory by under 12 MB (the run's whole audio is 9.6 MB, and none of
// it is kept once sent). The run below stands in for a 300 s dictation without the gateway: the
// chunks are taken off the stream as the audio loop takes them.
#include "BenchMain.h"
#include "DazEvizaCore/Transcription/AudioLevelWindow.h"
#include "DazEvizaCore/Transcription/PCM16Converter.h"
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"

#include <QFile>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <unistd.h>

namespace {

using dz::AudioInputFormat;
using dz::PCM16Converter;

QByteArray block(AudioInputFormat::SampleFormat format, int offset) {
    const int frames = 2400;
    QByteArray bytes;
    bytes.resize(frames * 2 * (format == AudioInputFormat::SampleFormat::int16 ? 2 : 4));
    for (int frame = 0; frame < frames; ++frame) {
        const double value = 0.3 * std::sin(2 * M_PI * 220.0 * (frame + offset) / 48000.0);
        for (int channel = 0; channel < 2; ++channel) {
            const int index = frame * 2 + channel;
            if (format == AudioInputFormat::SampleFormat::int16) {
                qToLittleEndian<std::int16_t>(std::int16_t(value * 32767), bytes.data() + 2 * index);
            } else {
                const float sample = float(value);
                std::memcpy(bytes.data() + 4 * index, &sample, 4);
            }
        }
    }
    return bytes;
}

void BM_BlockToChunk(benchmark::State &state) {
    const auto format = static_cast<AudioInputFormat::SampleFormat>(state.range(0));
    auto converter = PCM16Converter::make({48000, 2, format, true});
    const QByteArray input = block(format, 0);
    for (auto _ : state) {
        auto chunk = converter->convert(input);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetLabel(format == AudioInputFormat::SampleFormat::int16 ? "int16" : "float32");
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_ThreeHundredSeconds(benchmark::State &state) {
    const QByteArray input = block(AudioInputFormat::SampleFormat::float32, 0);
    double growth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto converter = PCM16Converter::make({48000, 2, AudioInputFormat::SampleFormat::float32, true});
        dz::VoiceActivityDetector detector;
        dz::AudioLevelWindow window;
        std::deque<dz::CapturedAudioChunk> stream;
        qint64 sent = 0;
        for (int i = 0; i < 6000; ++i) {
            if (auto chunk = converter->convert(input)) {
                stream.push_back(std::move(*chunk));
            }
            // The loop takes what arrived; every tenth block it falls behind by a few.
            if (i % 10 != 0) {
                while (!stream.empty()) {
                    const auto &next = stream.front();
                    const bool voice = detector.observe(next.level);
                    benchmark::DoNotOptimize(window.add(next, voice, std::chrono::milliseconds(50) * i));
                    sent += next.data.size();
                    stream.pop_front();
                }
            }
        }
        growth = double(residentBytes() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(sent);
    }
    state.counters["rssGrowthMB"] = growth;
}

} // namespace

BENCHMARK(BM_BlockToChunk)->Arg(int(AudioInputFormat::SampleFormat::int16))
    ->Arg(int(AudioInputFormat::SampleFormat::float32))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeHundredSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

DZ_BENCHMARK_MAIN();
