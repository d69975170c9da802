// A microphone on virtual time: plays 16 kHz mono 16-bit PCM as 50 ms chunks (800 samples, what
// a 2400-frame block at 48 kHz becomes) at the pace of the injected clock, then silence (or a
// quiet noise floor) for as long as it runs. Tests and the demo queue what it "hears".
//
//   SimulatedMicrophone microphone(clock);
//   microphone.play(SimulatedMicrophone::tone(std::chrono::seconds(2), 0.2));   // speech stand-in
//   auto capture = microphone.makeCapture();
//   capture->start();                      // the first chunk after 50 ms of virtual time
//
// `available` false: start() fails with microphoneUnavailable; `startFailure`: start() fails
// with it. configurationChanged() calls every running capture's callback with a description.
// Main thread.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/AudioCapture.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

class SimulatedMicrophone final : public Microphone {
public:
    static constexpr Duration chunkDuration = std::chrono::milliseconds(50);
    static constexpr int samplesPerChunk = 800;

    explicit SimulatedMicrophone(Clock &clock) : m_clock(clock) {}

    std::unique_ptr<AudioCapture> makeCapture() override;

    // Queues PCM (16 kHz mono s16le) to be heard after what is queued.
    void play(const QByteArray &pcm) { m_queued.append(pcm); }
    // A sine of 220 Hz at `amplitude` (0 to 1): a stand-in for a voice.
    [[nodiscard]] static QByteArray tone(Duration length, double amplitude);
    [[nodiscard]] static QByteArray silence(Duration length);

    bool available = true;
    std::optional<AudioCaptureError> startFailure;
    // The sample value of the "silence" after the queued audio (a quiet room).
    std::int16_t idleSample = 0;
    // Every capture this microphone made, and the chunks they delivered.
    int capturesStarted = 0;
    int chunksDelivered = 0;
    AudioInputDescription description{
        {QStringLiteral("inputDeviceName"), QStringLiteral("Simulated Microphone")},
        {QStringLiteral("inputDeviceID"), QStringLiteral("simulated-microphone")},
        {QStringLiteral("inputDeviceModel"), QStringLiteral("unknown")},
        {QStringLiteral("inputSampleRate"), QStringLiteral("16000.0")},
        {QStringLiteral("inputChannelCount"), QStringLiteral("1")},
        {QStringLiteral("inputCommonFormat"), QStringLiteral("3")},
        {QStringLiteral("inputInterleaved"), QStringLiteral("true")},
        {QStringLiteral("outputSampleRate"), QStringLiteral("16000")},
        {QStringLiteral("tapBufferFrames"), QStringLiteral("2400")},
    };

    void configurationChanged();

private:
    class Capture;
    friend class Capture;
    // The next chunk's samples: queued audio first, then the idle sample.
    QByteArray nextChunk();

    Clock &m_clock;
    QByteArray m_queued;
    std::vector<Capture *> m_captures;
};

class SimulatedMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    Status current = Status::authorized;
    // The user's answer to the prompt; none: the prompt stays until answer() is called.
    std::optional<bool> promptAnswer = true;
    int prompts = 0;

    [[nodiscard]] Status status() const override { return current; }
    QCoro::Task<bool> requestAccess() override;
    // Answers a prompt that is showing.
    void answer(bool granted);

private:
    std::vector<std::function<void(bool)>> m_waiting;
};

} // namespace dz
