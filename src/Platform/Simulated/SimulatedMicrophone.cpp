/*
 * Feeds queued PCM to running captures at the pace of the injected clock. start() lists a capture
 * with its microphone and launches a coroutine that sleeps for one chunk, takes the next samples
 * and hands them to onAudio; stop() cancels that sleep and takes the capture off the list.
 * Captures running at once draw on the same queue, so a queued chunk reaches only one of them.
 * Authorization is separate: a request is answered at once from promptAnswer or waits for
 * answer().
 */
#include "Platform/Simulated/SimulatedMicrophone.h"

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/OneShot.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace dz {

// Holds a plain reference, so the microphone must outlive its captures: even the destructor of a
// running one edits the microphone's list.
class SimulatedMicrophone::Capture final : public AudioCapture {
public:
    explicit Capture(SimulatedMicrophone &microphone) : m_microphone(microphone) {}
    ~Capture() override { stop(); }

    tl::expected<void, AudioCaptureError> start() override {
        if (!m_microphone.available) {
            return tl::unexpected(AudioCaptureError{AudioCaptureError::Kind::microphoneUnavailable, {}});
        }
        if (m_microphone.startFailure) {
            return tl::unexpected(*m_microphone.startFailure);
        }
        m_description = m_microphone.description;
        m_running = true;
        ++m_microphone.capturesStarted;
        m_microphone.m_captures.push_back(this);
        run(m_source.token());
        return {};
    }

    void stop() override {
        if (!m_running) {
            return;
        }
        m_running = false;
        m_source.cancel();
        auto &captures = m_microphone.m_captures;
        captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
    }

    [[nodiscard]] AudioInputDescription inputDescription() const override { return m_description; }

    void configurationChanged() {
        if (onConfigurationChange) {
            onConfigurationChange(m_microphone.description);
        }
    }

private:
    QCoro::Task<> run(CancellationToken token) {
        while (!token.isCancelled()) {
            const SleepResult slept = co_await m_microphone.m_clock.sleep(chunkDuration, token);
            // The token is checked again because a sleep can end normally just as the capture is
            // stopped. The token lives in the coroutine's own frame, so this exit touches no
            // member of a capture that may be gone.
            if (slept == SleepResult::cancelled || token.isCancelled()) {
                co_return;
            }
            const QByteArray bytes = m_microphone.nextChunk();
            std::vector<std::int16_t> samples(std::size_t(bytes.size() / 2));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = qFromLittleEndian<std::int16_t>(bytes.constData() + 2 * i);
            }
            ++m_microphone.chunksDelivered;
            if (onAudio) {
                onAudio(CapturedAudioChunk::measured(samples.data(), samples.size()));
            }
        }
    }

    SimulatedMicrophone &m_microphone;
    CancellationSource m_source;
    bool m_running = false;
    AudioInputDescription m_description;
};

std::unique_ptr<AudioCapture> SimulatedMicrophone::makeCapture() { return std::make_unique<Capture>(*this); }

// Fills up a short chunk with the idle sample, so listeners get full chunks even when nothing is
// queued. With 1000 bytes queued, the chunk holds those 500 samples and 300 idle ones, 1600 bytes
// in all.
QByteArray SimulatedMicrophone::nextChunk() {
    const qsizetype bytes = qsizetype(samplesPerChunk) * 2;
    QByteArray chunk = m_queued.left(bytes);
    m_queued.remove(0, chunk.size());
    while (chunk.size() < bytes) {
        char sample[2];
        qToLittleEndian<std::int16_t>(idleSample, sample);
        chunk.append(sample, 2);
    }
    return chunk;
}

QByteArray SimulatedMicrophone::tone(Duration length, double amplitude) {
    // Counting in microseconds keeps lengths below a millisecond: 50 ms is 50000 * 16 / 1000 = 800
    // samples, and 500 µs still gives 8. A fraction of a sample is dropped.
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(length).count() * 16 / 1000;
    QByteArray pcm(qsizetype(count) * 2, '\0');
    for (qint64 i = 0; i < count; ++i) {
        // An amplitude of at most 1 keeps the value within 16 bits; 0.2 peaks at about 6553.
        const auto value = std::int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * 220.0 * double(i) / 16000.0)));
        qToLittleEndian<std::int16_t>(value, pcm.data() + 2 * i);
    }
    return pcm;
}

QByteArray SimulatedMicrophone::silence(Duration length) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(length).count() * 16 / 1000;
    return QByteArray(qsizetype(count) * 2, '\0');
}

void SimulatedMicrophone::configurationChanged() {
    // Walks a copy, because a callback that stops its capture erases it from m_captures in the
    // middle of the loop.
    const std::vector<Capture *> running = m_captures;
    for (Capture *capture : running) {
        capture->configurationChanged();
    }
}

QCoro::Task<bool> SimulatedMicrophoneAuthorization::requestAccess() {
    ++prompts;
    if (promptAnswer) {
        const bool granted = *promptAnswer;
        current = granted ? Status::authorized : Status::denied;
        co_return granted;
    }
    OneShot<bool> answered;
    m_waiting.push_back([answered](bool granted) mutable { answered.complete(granted); });
    co_return co_await answered;
}

void SimulatedMicrophoneAuthorization::answer(bool granted) {
    current = granted ? Status::authorized : Status::denied;
    // Emptied before anyone resumes: a resumed caller may ask again, and that new request then
    // waits for the next answer. The status is already set, so resumed callers read the new one.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &resume : waiting) {
        resume(granted);
    }
}

} // namespace dz
