// The driver of the dictation control at the field, as far as the main loop and the control
// need it: the status of the current run, the session a run was started on, and the microphone
// button or status panel beside the presented field. The poll keeps a session while a run is
// active in that session's field.
//
//   dictation.overlay = &overlay;                   // without one nothing is drawn
//   dictation.action = [&](auto session, DictationControlAction action) { ... start or stop a run ... };
//   dictation.update(dz::LiveTranscriptionStatus::listening(), {});
//   dictation.present(session, fieldFrame);         // shows the control beside an empty field
//   dictation.controlActivated();                   // the control's press: start, or stop while listening
//
// What is here is what the control needs: which field shows the control with which status, what
// a press does, and the stops when focus moves or the overlays are hidden. The automatic
// dismissal of an error and the stop on a status update that finds another field presented are
// the dictation issue's. Main thread only. The session is shared (std::shared_ptr): "the same
// session" is pointer equality.
#pragma once

#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "Models/FieldSession.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class DiagnosticLogStore;
class OverlayCoordinator;
class ScreenGeometry;

// What the control asks of the run controller.
struct DictationControlAction {
    enum class Kind { start, stop };
    Kind kind = Kind::start;
    QString reason; // stop only

    static DictationControlAction start() { return {Kind::start, {}}; }
    static DictationControlAction stop(QString reason) { return {Kind::stop, std::move(reason)}; }
    friend bool operator==(const DictationControlAction &, const DictationControlAction &) = default;
};

class DictationController {
public:
    DictationController() = default;
    ~DictationController();
    DictationController(const DictationController &) = delete;
    DictationController &operator=(const DictationController &) = delete;

    // The last status the run controller reported.
    LiveTranscriptionStatus status = LiveTranscriptionStatus::idle();
    // The last live transcript preview.
    QString preview;
    // The session a run was started on from the control; forgotten when the status returns to idle.
    std::shared_ptr<FieldSession> activeSession;

    // Draws and removes the control; none: nothing is drawn.
    OverlayCoordinator *overlay = nullptr;
    // The displays, for the visible frame of the screen that holds the field.
    const ScreenGeometry *screens = nullptr;
    std::shared_ptr<DiagnosticLogStore> diagnosticLog;
    // Asked before showing the control (the user's dictation switch).
    std::function<bool()> isEnabled = [] { return true; };
    // Starts or stops a run on a session.
    std::function<void(const std::shared_ptr<FieldSession> &, const DictationControlAction &)> action;

    // Takes a status change of the run controller: stores it, at idle forgets the session, and
    // refreshes the control.
    void update(const LiveTranscriptionStatus &newStatus, const QString &newPreview);

    // The overlay presenter drew the session's overlays beside this field frame (AppKit
    // coordinates).
    void present(const std::shared_ptr<FieldSession> &session, const QRectF &fieldFrame);
    // The overlays were hidden: the presented session and frames are forgotten and the control
    // removed; a listening run stops when asked to (one still connecting goes on).
    void hide(bool stoppingDictation, const QString &reason);
    // The press of the microphone button or of the status panel's action.
    void controlActivated();

    std::shared_ptr<FieldSession> presentedSession;
    std::optional<QRectF> presentedFieldFrame;
    // The control's frame beside the presented field.
    std::optional<QRectF> presentedFrame;
    [[nodiscard]] bool isControlShown() const { return m_controlShown; }

private:
    void refreshControl();
    void hideControl();
    void dispatchStop(const std::shared_ptr<FieldSession> &session, const QString &reason);
    void log(const QString &name, const QString &detailName = {}, const QString &detail = {});

    bool m_controlShown = false;
    std::shared_ptr<DictationController *> m_self = std::make_shared<DictationController *>(this);
};

} // namespace dz
