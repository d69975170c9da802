// The state of the dictation run and what a finished run reports. The run controller sets the
// status; the dictation control shows it, and the main loop keeps a session while a run is
// active in its field and leaves the text a completed run typed unchecked.
//
//   if (dictation.status.isActive()) { ... keep the session ... }
//   coordinator.dictationDidFinish(dz::LiveTranscriptionCompletion::completed(handle, sha256(text)));
//
// Plain values; equal by case and, for an error, by message (unit by unit).
#pragma once

#include "Models/FieldModel.h"

#include <QString>

namespace dz {

struct LiveTranscriptionStatus {
    enum class Kind { idle, requesting, listening, transcribing, error };
    Kind kind = Kind::idle;
    QString message; // the user-facing text of an error; empty otherwise

    static LiveTranscriptionStatus idle() { return {Kind::idle, {}}; }
    static LiveTranscriptionStatus requesting() { return {Kind::requesting, {}}; }
    static LiveTranscriptionStatus listening() { return {Kind::listening, {}}; }
    static LiveTranscriptionStatus transcribing() { return {Kind::transcribing, {}}; }
    static LiveTranscriptionStatus error(QString message) { return {Kind::error, std::move(message)}; }

    // Requesting, listening and transcribing: a run holds the field.
    [[nodiscard]] bool isActive() const {
        return kind == Kind::requesting || kind == Kind::listening || kind == Kind::transcribing;
    }
    // "idle", "requesting", "listening", "transcribing", "error" (never the message).
    [[nodiscard]] QString diagnosticName() const;

    friend bool operator==(const LiveTranscriptionStatus &a, const LiveTranscriptionStatus &b) {
        return a.kind == b.kind && (a.kind != Kind::error || a.message == b.message);
    }
};

// The end of a dictation run: the transcript was written into `field`, whose text then hashes
// to `snapshotHash` (lower-case hex SHA-256); or the run failed after it was accepted.
struct LiveTranscriptionCompletion {
    enum class Kind { completed, failed };
    Kind kind = Kind::failed;
    FieldHandle field;    // completed only
    QString snapshotHash; // completed only

    static LiveTranscriptionCompletion completed(FieldHandle field, QString snapshotHash) {
        return {Kind::completed, std::move(field), std::move(snapshotHash)};
    }
    static LiveTranscriptionCompletion failed() { return {Kind::failed, {}, {}}; }

    friend bool operator==(const LiveTranscriptionCompletion &a, const LiveTranscriptionCompletion &b) {
        return a.kind == b.kind &&
               (a.kind != Kind::completed || (a.field == b.field && a.snapshotHash == b.snapshotHash));
    }
};

} // namespace dz
