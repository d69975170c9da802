#include "Core/Transcription/DictationController.h"

namespace dz {

void DictationController::update(const LiveTranscriptionStatus &newStatus, const QString &newPreview) {
    status = newStatus;
    preview = newPreview;
    if (status.kind == LiveTranscriptionStatus::Kind::idle) {
        activeSession.reset();
    }
}

void DictationController::present(const std::shared_ptr<FieldSession> &session, const QRectF &fieldFrame) {
    presentedSession = session;
    presentedFieldFrame = fieldFrame;
}

void DictationController::hide(bool, const QString &) {
    presentedSession.reset();
    presentedFieldFrame.reset();
}

} // namespace dz
