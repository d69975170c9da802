// The audio rules of a listening run: the voice detector's threshold and floor, the
// once-a-second level window, the measurement of a chunk and the conversion of the
// microphone's blocks to 16 kHz mono.
#include "DazEvizaCore/Transcription/AudioLevelWindow.h"
#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"
#include "DazEvizaCore/Transcription/PCM16Converter.h"
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"
#include "support/TestMain.h"

#include <QtEndian>

#include <cmath>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AudioInputFormat;
using dz::CapturedAudioChunk;
using dz::PCM16Converter;
using dz::VoiceActivityDetector;

// QTest passes column values through Qt's meta-type system, so these types are declared to it
// here. The macro specialises a Qt template and has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(std::optional<float>)
Q_DECLARE_METATYPE(std::vector<std::int16_t>)
Q_DECLARE_METATYPE(AudioInputFormat)

namespace {

// Level and peak are set freely and need not match the data, which is one silent 16-bit sample.
// The window tests therefore expect figures that follow from these two fields alone.
CapturedAudioChunk chunkOf(float level, float peak) {
    CapturedAudioChunk chunk;
    chunk.data = QByteArray(2, '\0');
    chunk.level = level;
    chunk.peak = peak;
    return chunk;
}

// Interleaved 16-bit frames of a sine on every channel.
QByteArray sineBlock(int frames, int channels, double rate, double frequency, double amplitude, int offset = 0) {
    QByteArray bytes(frames * channels * 2, '\0');
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (int frame = 0; frame < frames; ++frame) {
        // The offset continues the phase from the block before, so consecutive blocks form one
        // unbroken tone. Scaling by 32767 keeps an amplitude up to 1 within 16 bits; 0.5 peaks at
        // about 16384.
        const auto value = std::int16_t(std::lround(amplitude * 32767.0 *
                                                    std::sin(2 * M_PI * frequency * (frame + offset) / rate)));
        for (int channel = 0; channel < channels; ++channel) {
            // Writes byte by byte in little-endian order whatever the host uses. In stereo, frame
            // 1 of channel 1 lands at byte 2 * (1 * 2 + 1) = 6.
            qToLittleEndian<std::int16_t>(value, out + 2 * (frame * channels + channel));
        }
    }
    return bytes;
}

} // namespace

class AudioRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row starts a detector from a given floor, or none, feeds it one level and states the
    // decision and the floor afterwards. The threshold follows the floor within limits: 0.002
    // gives 0.005, but 0.001 stays at 0.003 and 0.01 at 0.012.
    void voiceDecision_data() {
        QTest::addColumn<std::optional<float>>("floor");
        QTest::addColumn<float>("level");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<std::optional<float>>("newFloor");
        QTest::addRow("first chunk under 0.012 is noise") << std::optional<float>() << 0.0119F << false
                                                          << std::optional<float>(0.0119F);
        // Without a floor the first level becomes the floor even when it counts as voice. With a
        // floor already set, the voice rows below leave it unchanged.
        QTest::addRow("first chunk at 0.012 is voice") << std::optional<float>() << 0.012F << true
                                                       << std::optional<float>(0.012F);
        QTest::addRow("floor 0.001: threshold 0.003") << std::optional<float>(0.001F) << 0.003F << true
                                                      << std::optional<float>(0.001F);
        // Noise above the floor raises it by 5 % of the gap: 0.001 + 0.05 * 0.0019 = 0.001095.
        QTest::addRow("floor 0.001: just under 0.003") << std::optional<float>(0.001F) << 0.0029F << false
                                                       << std::optional<float>(0.001F + 0.05F * (0.0029F - 0.001F));
        QTest::addRow("floor 0.002: threshold 0.005") << std::optional<float>(0.002F) << 0.00501F << true
                                                      << std::optional<float>(0.002F);
        QTest::addRow("floor 0.002: under 0.005") << std::optional<float>(0.002F) << 0.0049F << false
                                                  << std::optional<float>(0.002F + 0.05F * (0.0049F - 0.002F));
        QTest::addRow("floor 0.01: threshold capped at 0.012") << std::optional<float>(0.01F) << 0.012F << true
                                                                << std::optional<float>(0.01F);
        // Downwards there is no 5 % step: the floor drops from 0.004 straight to 0.001.
        QTest::addRow("below the floor lowers it at once") << std::optional<float>(0.004F) << 0.001F << false
                                                           << std::optional<float>(0.001F);
    }
    void voiceDecision() {
        QFETCH(std::optional<float>, floor);
        QFETCH(float, level);
        QFETCH(bool, voice);
        QFETCH(std::optional<float>, newFloor);
        VoiceActivityDetector detector{floor};
        QCOMPARE(detector.observe(level), voice);
        // QVERIFY leaves the test on failure, so the next line never dereferences an empty floor.
        QVERIFY(detector.noiseFloor.has_value());
        QCOMPARE(*detector.noiseFloor, *newFloor);
    }

    void chunkExactlyAtTheThresholdIsVoiceAndKeepsTheFloor() {
        VoiceActivityDetector detector{0.0037F};
        // The threshold is computed from the floor of 0.0037 before observe runs, so the level
        // equals it exactly and the comparison has to be inclusive.
        QVERIFY(detector.observe(detector.voiceThreshold()));
        QCOMPARE(*detector.noiseFloor, 0.0037F);
    }

    void thresholdTexts() {
        VoiceActivityDetector detector;
        QCOMPARE(detector.thresholdText(), u"0.0120"_s);
        QCOMPARE(detector.noiseFloorText(), u"none"_s);
        // 0.002 lies under the starting threshold of 0.012, so it is noise and becomes the floor,
        // which moves the threshold to 0.005.
        detector.observe(0.002F);
        QCOMPARE(detector.thresholdText(), u"0.0050"_s);
        QCOMPARE(detector.noiseFloorText(), u"0.0020"_s);
        // Sets the floor directly to reach the lower limit: a floor ten times smaller than 0.001
        // still gives 0.003.
        detector.noiseFloor = 0.0001F;
        QCOMPARE(detector.thresholdText(), u"0.0030"_s);
    }

    void levelWindowClosesAtTheFirstChunkOneSecondOn() {
        dz::AudioLevelWindow window;
        // The first chunk's time, 10 s, starts the window. At 999 ms it is still open and add
        // returns nothing; the chunk at 1250 ms closes it and is itself counted, hence three
        // chunks and a windowMs above 1000.
        QVERIFY(!window.add(chunkOf(0.1F, 0.5F), true, 10s));
        QVERIFY(!window.add(chunkOf(0.3F, 0.995F), false, 10s + 999ms));
        const auto statistics = window.add(chunkOf(0.0F, 0.0F), false, 11s + 250ms);
        QVERIFY(statistics);
        // The nine values checked below are the whole set, so an added or dropped entry fails
        // here.
        QCOMPARE(statistics->size(), 9);
        QCOMPARE(statistics->value(u"windowMs"_s), u"1250"_s);
        QCOMPARE(statistics->value(u"chunkCount"_s), u"3"_s);
        QCOMPARE(statistics->value(u"voiceChunkCount"_s), u"1"_s);
        QCOMPARE(statistics->value(u"clippedChunkCount"_s), u"1"_s);
        QCOMPARE(statistics->value(u"peak"_s), u"0.9950"_s);
        // 20 * log10(0.995) is about -0.04, which rounds to zero at one decimal but keeps its
        // minus sign.
        QCOMPARE(statistics->value(u"peakDBFS"_s), u"-0.0"_s);
        // sqrt((0.01 + 0.09 + 0) / 3)
        QCOMPARE(statistics->value(u"rms"_s), u"0.1826"_s);
        QCOMPARE(statistics->value(u"rmsDBFS"_s), u"-14.8"_s);
        QCOMPARE(statistics->value(u"maximumChunkRMS"_s), u"0.3000"_s);
        // Closing the window resets it to a fresh one, so the next chunk starts a new second.
        QCOMPARE(window, dz::AudioLevelWindow());
    }

    // The logarithm of zero is minus infinity, so silence is reported as -120.0 instead. The
    // window starts at time 0, which has to count as a real start, and closes at exactly one
    // second.
    void levelWindowOfSilenceStopsAtTheDecibelFloor() {
        dz::AudioLevelWindow window;
        window.add(chunkOf(0, 0), false, 0s);
        const auto statistics = window.add(chunkOf(0, 0), false, 1s);
        QVERIFY(statistics);
        QCOMPARE(statistics->value(u"windowMs"_s), u"1000"_s);
        QCOMPARE(statistics->value(u"peakDBFS"_s), u"-120.0"_s);
        QCOMPARE(statistics->value(u"rmsDBFS"_s), u"-120.0"_s);
    }

    void measurement_data() {
        QTest::addColumn<std::vector<std::int16_t>>("samples");
        QTest::addColumn<float>("level");
        QTest::addColumn<float>("peak");
        QTest::addRow("silence") << std::vector<std::int16_t>(800, 0) << 0.0F << 0.0F;
        // Samples are scaled by 32767, so -32768 gives a level slightly above 1 while the peak is
        // held at 1. The difference, about 3 in 100,000, is larger than the tolerance QCOMPARE
        // allows for floats.
        QTest::addRow("full-scale negative") << std::vector<std::int16_t>(800, -32768) << float(32768.0 / 32767.0)
                                             << 1.0F;
        QTest::addRow("full-scale positive") << std::vector<std::int16_t>(4, 32767) << 1.0F << 1.0F;
        // Two of the four samples are about 0.5, so the level is sqrt(2 * 0.25 / 4), about 0.354.
        // The peak takes the magnitude, so the negative sample counts like the positive one.
        QTest::addRow("half and silence") << std::vector<std::int16_t>{16384, 0, -16384, 0}
                                          << float(std::sqrt(2 * std::pow(16384.0 / 32767.0, 2) / 4))
                                          << float(16384.0 / 32767.0);
    }
    void measurement() {
        QFETCH(std::vector<std::int16_t>, samples);
        QFETCH(float, level);
        QFETCH(float, peak);
        const CapturedAudioChunk chunk = CapturedAudioChunk::measured(samples.data(), samples.size());
        QCOMPARE(chunk.data.size(), qsizetype(samples.size() * 2));
        QCOMPARE(chunk.level, level);
        QCOMPARE(chunk.peak, peak);
        // The chunk holds little-endian bytes, so the sample is read back in that order. front()
        // needs at least one sample, which every row provides.
        QCOMPARE(qFromLittleEndian<std::int16_t>(chunk.data.constData()), samples.front());
    }

    void outputCapacity_data() {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("capacity");
        QTest::addRow("2400 at 48 kHz") << qint64(2400) << 48000.0 << quint32(800);
        // 2400 * 16000 / 44100 is 870.7 and is rounded up, so the last partial sample still has
        // room. For the same reason one frame at 48 kHz, a third of a sample, needs a capacity of
        // 1.
        QTest::addRow("2400 at 44.1 kHz") << qint64(2400) << 44100.0 << quint32(871);
        QTest::addRow("one frame at 48 kHz") << qint64(1) << 48000.0 << quint32(1);
        QTest::addRow("no frames") << qint64(0) << 48000.0 << quint32(0);
        // A rate of zero gives no capacity instead of a division by zero.
        QTest::addRow("rate 0") << qint64(2400) << 0.0 << quint32(0);
    }
    void outputCapacity() {
        QFETCH(qint64, frames);
        QFETCH(double, rate);
        QFETCH(quint32, capacity);
        QCOMPARE(PCM16Converter::outputCapacity(frames, rate), capacity);
    }

    void unusableFormatsMakeNoConverter_data() {
        QTest::addColumn<AudioInputFormat>("format");
        QTest::addRow("rate 0") << AudioInputFormat{0, 2, AudioInputFormat::SampleFormat::int16, true};
        QTest::addRow("negative rate") << AudioInputFormat{-48000, 2, AudioInputFormat::SampleFormat::int16, true};
        QTest::addRow("no channels") << AudioInputFormat{48000, 0, AudioInputFormat::SampleFormat::int16, true};
        // NaN compares false with every number, so a test for a rate of zero or less would not
        // catch it.
        QTest::addRow("rate NaN") << AudioInputFormat{std::nan(""), 1, AudioInputFormat::SampleFormat::float32, true};
        QTest::addRow("rate beyond the resampler") << AudioInputFormat{1e9, 1, AudioInputFormat::SampleFormat::int16, true};
    }
    void unusableFormatsMakeNoConverter() {
        QFETCH(AudioInputFormat, format);
        QVERIFY(!PCM16Converter::make(format));
    }

    // Three seconds of 48 kHz stereo in blocks of 2400 frames: about 48,000 samples of 16 kHz
    // mono, the tone kept, one chunk per block once the filter has filled.
    void stereoAt48kHzBecomes16kHzMono() {
        auto converter = PCM16Converter::make({48000, 2, AudioInputFormat::SampleFormat::int16, true});
        QVERIFY(converter);
        qint64 bytes = 0;
        int chunks = 0;
        float lastLevel = 0;
        for (int block = 0; block < 60; ++block) {
            // One converter takes all the blocks, because its filter carries over from one to the
            // next.
            const QByteArray input = sineBlock(2400, 2, 48000, 440, 0.5, block * 2400);
            if (const auto chunk = converter->convert(input)) {
                ++chunks;
                bytes += chunk->data.size();
                // 2400 frames at 48 kHz become 800 samples of two bytes; 64 more samples are
                // allowed for output the filter held back.
                QVERIFY(chunk->data.size() <= 2 * 800 + 2 * 64);
                lastLevel = chunk->level;
            }
        }
        // 60 blocks of 800 two-byte samples are 96,000 bytes. The tolerance of 1600 bytes is the
        // output of one block, and the next check lets at most one block yield no chunk.
        QVERIFY2(std::abs(bytes - 96000) <= 1600, qPrintable(QString::number(bytes)));
        QVERIFY(chunks >= 59);
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2).
        QVERIFY2(std::abs(lastLevel - 0.3536F) < 0.01F, qPrintable(QString::number(lastLevel)));
    }

    // Whatever the device reports, nothing is read past the block: odd lengths, planar
    // layouts and every sample format.
    void oddBlocksOfEveryFormat_data() {
        QTest::addColumn<AudioInputFormat>("format");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("chunk");
        // 9603 bytes are 2400 whole four-byte frames and 3 left over, which must not stop the
        // conversion.
        QTest::addRow("float mono, odd bytes") << AudioInputFormat{44100, 1, AudioInputFormat::SampleFormat::float32, true}
                                               << 9603 << true;
        // A frame is six channels of four bytes, 24 in all, so this is 4800 frames and 5 stray
        // bytes. In a planar layout each channel's samples lie together instead of alternating.
        QTest::addRow("int32 planar 6 channels") << AudioInputFormat{96000, 6, AudioInputFormat::SampleFormat::int32, false}
                                                 << 24 * 4800 + 5 << true;
        QTest::addRow("less than one frame") << AudioInputFormat{48000, 2, AudioInputFormat::SampleFormat::int16, true}
                                             << 3 << false;
        QTest::addRow("empty") << AudioInputFormat{16000, 1, AudioInputFormat::SampleFormat::int16, true} << 0 << false;
    }
    void oddBlocksOfEveryFormat() {
        QFETCH(AudioInputFormat, format);
        QFETCH(int, bytes);
        QFETCH(bool, chunk);
        auto converter = PCM16Converter::make(format);
        QVERIFY(converter);
        // Heap block of exactly this size: the sanitizer build sees any read past it.
        const QByteArray input(bytes, '\x11');
        std::optional<CapturedAudioChunk> result;
        // The filter may need more than one block before it yields anything, so up to four are
        // fed. Rows that expect no chunk must stay empty through all four.
        for (int i = 0; i < 4 && !result; ++i) {
            result = converter->convert(input);
        }
        QCOMPARE(result.has_value(), chunk);
    }
};


// The class with Q_OBJECT is defined in this source file, so its generated meta-object code has to
// be included here, after the definition.
DZ_TEST_MAIN(AudioRulesTest)
#include "tst_audio_rules.moc"
