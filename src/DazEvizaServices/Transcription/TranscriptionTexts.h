// The user-facing texts of dictation. Each is looked up with its English text as the key; where
// no translation is loaded, the Linux English table gives the wording of texts that name the
// original desktop's keys, and every other text is shown as written.
//
//   status = LiveTranscriptionStatus::error(TranscriptionTexts::pasteInstead());
//   // "Couldn’t type here, so your words are copied. Press Ctrl+V to paste."
#pragma once

#include <QString>

namespace dz::TranscriptionTexts {

// The lookup itself: the translation of `key`, else its Linux English wording, else the key.
[[nodiscard]] QString localized(const char *key);

[[nodiscard]] QString signInRequired();
[[nodiscard]] QString transcriptionUnavailable();
[[nodiscard]] QString microphoneDenied();
[[nodiscard]] QString microphoneUnavailable();
[[nodiscard]] QString fieldHoldsText();
[[nodiscard]] QString fieldUnavailable();
[[nodiscard]] QString fieldUnidentified();
[[nodiscard]] QString pasteInstead();
[[nodiscard]] QString insertFailed();
[[nodiscard]] QString timedOut();
// The gateway's connection broke, and the gateway failed without a message of its own.
[[nodiscard]] QString connectionInterrupted();
[[nodiscard]] QString transcriptionFailed();

} // namespace dz::TranscriptionTexts
