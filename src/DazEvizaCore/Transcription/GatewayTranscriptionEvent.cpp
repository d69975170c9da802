/*
 * Classifies an event by its kind, telling whether it brings any text and giving a name for the
 * kind.
 */
#include "DazEvizaCore/Transcription/GatewayTranscriptionEvent.h"

namespace dz {

bool GatewayTranscriptionEvent::carriesTranscript() const {
    switch (kind) {
    case Kind::delta:
    case Kind::partial:
    case Kind::final:
        return !text.isEmpty();
    // A finished event is judged by finishedText alone, not by text; absent and empty both count
    // as no transcript.
    case Kind::finished:
        return finishedText && !finishedText->isEmpty();
    case Kind::error:
    case Kind::unrecognized:
    case Kind::started:
        break;
    }
    return false;
}

QString GatewayTranscriptionEvent::caseName() const {
    switch (kind) {
    case Kind::delta:
        return QStringLiteral("delta");
    case Kind::partial:
        return QStringLiteral("partial");
    case Kind::final:
        return QStringLiteral("final");
    case Kind::finished:
        return QStringLiteral("finished");
    case Kind::error:
        return QStringLiteral("error");
    case Kind::unrecognized:
        return QStringLiteral("unrecognized");
    // Leaves the switch for the return below, which also covers a value outside the listed kinds.
    case Kind::started:
        break;
    }
    return QStringLiteral("started");
}

} // namespace dz
