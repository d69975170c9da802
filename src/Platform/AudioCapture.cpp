/*
 * Maps each microphone permission state to a fixed text name.
 */
#include "Platform/AudioCapture.h"

namespace dz {

QString MicrophoneAuthorization::statusName(Status status) {
    switch (status) {
    case Status::notDetermined:
        return QStringLiteral("not_determined");
    case Status::restricted:
        return QStringLiteral("restricted");
    case Status::denied:
        return QStringLiteral("denied");
    case Status::authorized:
        // Leaves the switch, so the last return also covers a value outside the enum.
        break;
    }
    return QStringLiteral("authorized");
}

} // namespace dz
