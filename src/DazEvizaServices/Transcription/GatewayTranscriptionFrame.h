// One server frame of the transcription gateway, decoded: its bytes (text or binary frame
// alike) hold one JSON object whose "type" names the event. Whatever arrives gives an event: a
// frame the client cannot use becomes `unrecognized` with a label ("malformed_json",
// "missing_type", "transcript-delta.invalid_payload", or the unknown type itself) and the frame
// as UTF-8 text, invalid sequences replaced.
//
//   const GatewayTranscriptionEvent event = GatewayTranscriptionFrame::parse(frameBytes);
//
// Pure. Types match exactly and case-sensitively; other keys are ignored.
#pragma once

#include "DazEvizaCore/Transcription/GatewayTranscriptionEvent.h"

#include <QByteArrayView>

namespace dz::GatewayTranscriptionFrame {

[[nodiscard]] GatewayTranscriptionEvent parse(QByteArrayView bytes);

// The message the client opens the stream with, for 16 kHz audio, and its end-of-audio message:
// the exact bytes.
[[nodiscard]] QString startMessage(int sampleRate = 16000);
[[nodiscard]] QString audioDoneMessage();

} // namespace dz::GatewayTranscriptionFrame
