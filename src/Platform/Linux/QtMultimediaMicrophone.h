// The real microphone: Qt Multimedia's default audio input (over PulseAudio or PipeWire's
// PulseAudio server), captured in the device's preferred format on an audio thread of its own,
// cut into blocks of 2400 frames, each converted there to a 16 kHz mono 16-bit chunk with its
// level and peak (PCM16Converter: one libsamplerate state per run) and handed to the main
// thread with a queued call. The audio thread never blocks and never logs.
//
//   QtMultimediaMicrophone microphone;
//   auto capture = microphone.makeCapture();    // AudioCapture's contract
//
// No default input, a preferred format without a sample rate or one the converter cannot take:
// start() fails with microphoneUnavailable. A change of the audio inputs, or the loss of the
// device under a running capture (Qt 6.4's PulseAudio backend does not always announce a removed
// source), hands the callback a fresh description of the default input; nothing restarts. The permission is the desktop's:
// outside a sandbox there is no per-application microphone permission, so
// `DesktopMicrophoneAuthorization` answers authorized and shows no prompt.
#pragma once

#include "Platform/AudioCapture.h"

#include <memory>

namespace dz {

class QtMultimediaMicrophone final : public Microphone {
public:
    std::unique_ptr<AudioCapture> makeCapture() override;
};

class DesktopMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    [[nodiscard]] Status status() const override { return Status::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
};

} // namespace dz
