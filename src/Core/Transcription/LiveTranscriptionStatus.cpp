/*
 * Maps a status's kind to the fixed word that the transcript events' log metadata carries.
 */
#include "Core/Transcription/LiveTranscriptionStatus.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString LiveTranscriptionStatus::diagnosticName() const {
    switch (kind) {
    case Kind::idle:
        return u"idle"_s;
    case Kind::requesting:
        return u"requesting"_s;
    case Kind::listening:
        return u"listening"_s;
    case Kind::transcribing:
        return u"transcribing"_s;
    case Kind::error:
        break;
    }
    // Outside the switch, so a kind without a case also returns a word.
    return u"error"_s;
}

} // namespace dz
