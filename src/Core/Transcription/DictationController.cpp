#include "Core/Transcription/DictationController.h"

namespace dz {

void DictationController::update(const LiveTranscriptionStatus &newStatus, const QString &newPreview) {
    status = newStatus;
    preview = newPreview;
    if (status.kind == LiveTranscriptionStatus::Kind::idle) {
        activeSession.reset();
    }
}

} // namespace dz
