// test-needs: audio
// The real microphone over a private PulseAudio server whose default source is a pipe (48 kHz
// stereo): what is written into the pipe comes back as 16 kHz mono chunks; a spoken sentence
// (espeak-ng) is voice and the silence after it is not, long enough to end listening; a change
// of the audio inputs reaches the configuration callback.
#include "DazEvizaCore/Transcription/VoiceActivityDetector.h"
#include "Platform/Linux/QtMultimediaMicrophone.h"
#include "support/TestMain.h"
#include "support/audio/AudioPipe.h"

#include <QProcess>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace dz;
using dz::test::toPipeFormat;
using dz::test::writeToPipe;

namespace {

// Everything one recording delivers, gathered for the checks that follow. The callbacks keep a
// plain pointer to this object, so it must stay at one address; that is why it lives on the heap
// and only its unique_ptr is moved.
struct Captured {
    std::unique_ptr<AudioCapture> capture;
    QList<CapturedAudioChunk> chunks;
    qint64 bytes = 0;
    QList<AudioInputDescription> changes;
};

// Returns a capture that is wired but not started. The callbacks are set before the caller's
// start(), so no early chunk is lost, and the capture outlives the local microphone that made it.
std::unique_ptr<Captured> startCapture() {
    auto captured = std::make_unique<Captured>();
    QtMultimediaMicrophone microphone;
    captured->capture = microphone.makeCapture();
    Captured *raw = captured.get();
    captured->capture->onAudio = [raw](CapturedAudioChunk chunk) {
        // The size is read before the chunk is moved into the list; afterwards its data may be
        // empty.
        raw->bytes += chunk.data.size();
        raw->chunks.append(std::move(chunk));
    };
    captured->capture->onConfigurationChange = [raw](AudioInputDescription description) {
        raw->changes.append(description);
    };
    return captured;
}

} // namespace

class MicrophoneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // When this check fails, QtTest runs none of the test functions, so they can rely on the
    // fixture.
    void initTestCase() { QVERIFY2(dz::test::useAudioFixture(), "the audio fixture did not start"); }

    void threeSecondsBecome16kHzMono() {
        auto captured = startCapture();
        QVERIFY(captured->capture->start());
        const AudioInputDescription description = captured->capture->inputDescription();
        QCOMPARE(description.size(), 9);
        QCOMPARE(description.value(u"inputSampleRate"_s), u"48000.0"_s);
        QCOMPARE(description.value(u"inputChannelCount"_s), u"2"_s);
        QCOMPARE(description.value(u"inputDeviceModel"_s), u"unknown"_s);
        std::vector<double> tone(48000 * 3);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.3 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0);
        }
        std::thread writer = writeToPipe(toPipeFormat(tone, 48000));
        // join() blocks this thread until the whole tone is written; its events are processed
        // again in the qWaitFor below.
        writer.join();
        (void)QTest::qWaitFor([&] { return captured->bytes >= 96000 - 1600; }, 10000);
        // The wait above ends as soon as enough bytes are there. These 300 ms let a surplus arrive
        // too, so that the upper bound below can fail.
        QTest::qWait(300);
        captured->capture->stop();
        // 3 s of 16000 samples at 2 bytes each are 96000 bytes; the tolerance of 1600 bytes is 50
        // ms.
        QVERIFY2(std::abs(captured->bytes - 96000) <= 1600, qPrintable(QString::number(captured->bytes)));
        // Leaves out the first two and the last two chunks, where the tone may fill only part of a
        // chunk: of 60 chunks, 56 are compared.
        for (const CapturedAudioChunk &chunk : captured->chunks.mid(2, captured->chunks.size() - 4)) {
            // The level is expected to be the root mean square of the sine: 0.3 / √2 ≈ 0.212.
            QVERIFY(std::abs(chunk.level - 0.212F) < 0.02F);
        }
        // Nothing arrives after stop().
        const qint64 stopped = captured->bytes;
        QTest::qWait(200);
        QCOMPARE(captured->bytes, stopped);
    }

    void aSpokenSentenceIsVoiceAndTheSilenceAfterItEndsListening() {
        const auto spoken = dz::test::speak(u"The quick brown fox jumps over the lazy dog."_s);
        QVERIFY(spoken);
        std::vector<double> speech = spoken->samples;
        const double rate = spoken->rate;
        const double speechSeconds = spoken->seconds();
        speech.resize(speech.size() + std::size_t(rate * 3), 0.0); // 3 s of silence after it

        auto captured = startCapture();
        QVERIFY(captured->capture->start());
        std::thread writer = writeToPipe(toPipeFormat(speech, rate));
        writer.join();
        // 16 kHz mono at 2 bytes a sample is 32000 bytes a second, so 6 s of input gives 192000.
        // The wait below accepts 3200 bytes (100 ms) less.
        const qint64 expected = qint64(double(speech.size()) / rate * 32000);
        (void)QTest::qWaitFor([&] { return captured->bytes >= expected - 3200; }, 15000);
        captured->capture->stop();

        VoiceActivityDetector detector;
        int voiceChunks = 0;
        // Stays -1 without any voice; the check on voiceChunks then fails before this index is
        // used.
        int lastVoice = -1;
        for (int i = 0; i < captured->chunks.size(); ++i) {
            if (detector.observe(captured->chunks[i].level)) {
                ++voiceChunks;
                lastVoice = i;
            }
        }
        // The sentence holds voice; after its last voice, the silence lasts 2 s or more (40
        // chunks of 50 ms), which ends listening.
        QVERIFY2(voiceChunks >= 5, qPrintable(QString::number(voiceChunks)));
        // The index times 50 ms is where the chunk begins. For a sentence of 2.5 s the last voice
        // may be chunk 54 at most (2.7 s).
        QVERIFY(double(lastVoice) * 0.05 <= speechSeconds + 0.2);
        QVERIFY2(captured->chunks.size() - 1 - lastVoice >= 40,
                 qPrintable(QStringLiteral("%1 %2").arg(captured->chunks.size()).arg(lastVoice)));
    }

    void unloadingTheSourceIsAConfigurationChange() {
        auto captured = startCapture();
        QVERIFY(captured->capture->start());
        const auto pactl = [](const QStringList &arguments) {
            QProcess process;
            process.start(u"pactl"_s, arguments);
            return process.waitForFinished(10000) && process.exitCode() == 0;
        };
        QVERIFY(pactl({u"unload-module"_s, u"module-pipe-source"_s}));
        // Only remembered here and checked after the source is restored: a failing QVERIFY returns
        // at once and would leave later tests without their microphone.
        const bool changed = QTest::qWaitFor([&] { return !captured->changes.isEmpty(); }, 10000);
        captured->capture->stop();
        // The fixture's source back for whatever runs next.
        const QByteArray pipe = qgetenv("DZ_AUDIO_PIPE");
        QVERIFY(pactl({u"load-module"_s, u"module-pipe-source"_s, u"source_name=microphone"_s,
                       u"file="_s + QString::fromUtf8(pipe), u"format=s16le"_s, u"rate=48000"_s, u"channels=2"_s}));
        // Loading the module does not by itself make its source the default again.
        QVERIFY(pactl({u"set-default-source"_s, u"microphone"_s}));
        QVERIFY(changed);
        QCOMPARE(captured->changes.first().size(), 9);
        // The description must already name another input than the one just removed.
        QVERIFY(captured->changes.first().value(u"inputDeviceID"_s) != u"microphone"_s);
    }
};

DZ_TEST_MAIN(MicrophoneTest)
#include "tst_microphone.moc"
