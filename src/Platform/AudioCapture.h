// The microphone: the default input device, captured for one dictation run and handed over as
// 16 kHz mono 16-bit chunks with their loudness, and the application's permission to record.
//
//   std::unique_ptr<AudioCapture> capture = microphone.makeCapture();
//   capture->onAudio = [&](CapturedAudioChunk chunk) { stream.push(std::move(chunk)); };
//   capture->onConfigurationChange = [&](AudioInputDescription fresh) { log(fresh); };
//   if (auto started = capture->start(); !started) fail(started.error());
//   ...
//   capture->stop();                            // any number of times
//
// Contract: main thread. `onAudio` and `onConfigurationChange` are called on the main thread
// (a backend that converts on an audio thread hands each chunk over through a queued call);
// after stop() returns no chunk arrives. A capture is started once; nothing restarts on a
// configuration change. The description has nine keys ("inputDeviceName", "inputDeviceID",
// "inputDeviceModel", "inputSampleRate", "inputChannelCount", "inputCommonFormat",
// "inputInterleaved", "outputSampleRate", "tapBufferFrames"), empty before start().
#pragma once

#include "DazEvizaCore/Transcription/CapturedAudioChunk.h"

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <functional>
#include <memory>

namespace dz {

using AudioInputDescription = QMap<QString, QString>;

struct AudioCaptureError {
    enum class Kind {
        microphoneUnavailable, // no device, or no usable input format
        engineFailed,          // the device would not start
    };
    Kind kind = Kind::microphoneUnavailable;
    // A stable name of what failed (engineFailed), never a library's message text.
    QString detail;

    static QString typeName() { return QStringLiteral("dz::AudioCaptureError"); }
    friend bool operator==(const AudioCaptureError &, const AudioCaptureError &) = default;
};

class AudioCapture {
public:
    static constexpr int tapBufferFrames = 2400;

    virtual ~AudioCapture() = default;
    virtual tl::expected<void, AudioCaptureError> start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual AudioInputDescription inputDescription() const = 0;

    std::function<void(CapturedAudioChunk)> onAudio;
    std::function<void(AudioInputDescription)> onConfigurationChange;
};

class Microphone {
public:
    virtual ~Microphone() = default;
    // A new capture of the default input; one per run.
    [[nodiscard]] virtual std::unique_ptr<AudioCapture> makeCapture() = 0;
};

// The application's permission to record, in the designed platform's four states.
class MicrophoneAuthorization {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    virtual ~MicrophoneAuthorization() = default;
    [[nodiscard]] virtual Status status() const = 0;
    // Asks the user (the only call that may show a prompt); the answer: granted.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // "not_determined", "restricted", "denied", "authorized".
    [[nodiscard]] static QString statusName(Status status);
};

} // namespace dz
