// The driver of the dictation control at the field, as far as the main loop needs it: the
// status of the current run and the session a run was started on. The poll keeps a session
// while a run is active in that session's field. Drawing the control, pressing it and stopping
// a run are not here yet; tests and the headless run set the two values directly.
//
//   dictation.update(dz::LiveTranscriptionStatus::listening(), {});
//   dictation.activeSession = session;              // the user started a run on this field
//   if (dictation.status.isActive()) ... dictation.activeSession->fieldHandle ...
//
// Main thread only. The session is shared (std::shared_ptr): "the same session" is pointer
// equality.
#pragma once

#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "Models/FieldSession.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace dz {

class DictationController {
public:
    DictationController() = default;
    DictationController(const DictationController &) = delete;
    DictationController &operator=(const DictationController &) = delete;

    // The last status the run controller reported.
    LiveTranscriptionStatus status = LiveTranscriptionStatus::idle();
    // The last live transcript preview.
    QString preview;
    // The session a run was started on from the control; forgotten when the status returns to idle.
    std::shared_ptr<FieldSession> activeSession;

    // Takes a status change of the run controller: stores it and, at idle, forgets the session.
    void update(const LiveTranscriptionStatus &newStatus, const QString &newPreview);

    // The overlay presenter drew the session's overlays beside this field frame (AppKit
    // coordinates); the control itself is placed by the dictation issue's code, not yet here.
    void present(const std::shared_ptr<FieldSession> &session, const QRectF &fieldFrame);
    // The overlays were hidden: the presented session and frame are forgotten. Stopping a
    // running dictation belongs to the control, which is not built yet.
    void hide(bool stoppingDictation, const QString &reason);
    std::shared_ptr<FieldSession> presentedSession;
    std::optional<QRectF> presentedFieldFrame;
};

} // namespace dz
