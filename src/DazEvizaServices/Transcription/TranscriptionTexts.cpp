/*
 * Supplies the user-visible dictation sentences, each looked up by its English source text through
 * Qt's translation system. When no translation changes the text, a small table may replace the
 * English wording with one that fits this desktop.
 */
#include "DazEvizaServices/Transcription/TranscriptionTexts.h"

#include <QCoreApplication>

#include <cstring>

namespace dz::TranscriptionTexts {

namespace {

constexpr const char *context = "LiveTranscription";

// The paste is Ctrl+V on this desktop (the paste itself presses Control for Command).
struct LinuxWording {
    const char *key;
    const char *text;
};
// Each key must match the source text passed to localized() byte for byte; after an edit to only
// one of them the replacement no longer applies.
constexpr LinuxWording linuxEnglish[] = {
    {"Couldn\u2019t type here, so your words are copied. Press \u2318V to paste.",
     "Couldn\u2019t type here, so your words are copied. Press Ctrl+V to paste."},
};

} // namespace

// translate() returns the source text when it finds no translation, so equality with the key is
// taken as "untranslated". A real translation therefore wins over the table.
QString localized(const char *key) {
    const QString translated = QCoreApplication::translate(context, key);
    if (translated != QString::fromUtf8(key)) {
        return translated;
    }
    for (const LinuxWording &wording : linuxEnglish) {
        if (std::strcmp(wording.key, key) == 0) {
            return QString::fromUtf8(wording.text);
        }
    }
    // Not in the table: the English source text itself is shown.
    return translated;
}

QString signInRequired() { return localized("Sign in to DazEviza to use dictation."); }
QString transcriptionUnavailable() { return localized("Transcription is unavailable. Try again."); }
QString microphoneDenied() { return localized("Allow microphone access for DazEviza in System Settings."); }
QString microphoneUnavailable() { return localized("No microphone is available."); }
QString fieldHoldsText() { return localized("Click an empty text field, then start dictation."); }
QString fieldUnavailable() { return localized("This field is unavailable. Focus it again and retry dictation."); }
QString fieldUnidentified() { return localized("DazEviza could not identify the transcribed field."); }
// The one sentence with a table entry: untranslated, it appears with Ctrl+V.
QString pasteInstead() {
    return localized("Couldn\u2019t type here, so your words are copied. Press \u2318V to paste.");
}
QString insertFailed() { return localized("DazEviza could not insert the transcript in this field."); }
QString timedOut() { return localized("Transcription timed out. Try again."); }
QString connectionInterrupted() { return localized("Transcription connection was interrupted."); }
QString transcriptionFailed() { return localized("Transcription failed."); }

} // namespace dz::TranscriptionTexts
