// The driver of the dictation control beside the field: which field shows the microphone button
// or the status panel, with which status, what a press does, the stops when focus moves to
// another field or the field's overlays are hidden, and the dismissal of a failed run's error
// after 8 s.
//
//   dictation.overlay = &overlay;                   // without one nothing is drawn
//   dictation.clock = &clock;                       // without one an error stays until replaced
//   dictation.action = [&](auto session, DictationControlAction action) { ... start or stop a run ... };
//   dictation.update(dz::LiveTranscriptionStatus::listening(), {});
//   dictation.present(session, fieldFrame);         // shows the control beside an empty field
//   dictation.controlActivated();                   // the control's press: start, or stop while listening
//
// A hide that asks for a stop while the run is still connecting is remembered: when that run
// reaches listening it is stopped ("control_hidden:" and the hide's reason), unless the same
// field was presented again, or the run ended, before that. Main thread only. Fields are the
// same field when their handles match.
#pragma once

#include "Core/Transcription/LiveTranscriptionStatus.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "Models/FieldSession.h"

#include <QCoro/QCoroTask>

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

    static constexpr Duration errorDismissalDelay = std::chrono::seconds(8);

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
    // The main thread's clock, for the error's dismissal.
    Clock *clock = nullptr;
    // Asked before showing the control (the user's dictation switch).
    std::function<bool()> isEnabled = [] { return true; };
    // Starts or stops a run on a session.
    std::function<void(const std::shared_ptr<FieldSession> &, const DictationControlAction &)> action;

    // Takes a status change of the run controller: stores it, at idle forgets the session, and
    // refreshes the control.
    void update(const LiveTranscriptionStatus &newStatus, const QString &newPreview);

    // The overlay presenter drew the session's overlays beside this field frame (AppKit
    // coordinates).
    void present(const std::shared_ptr<FieldSession> &session, const std::optional<QRectF> &fieldFrame);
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
    // The status the control shows now; none while it is hidden.
    [[nodiscard]] const std::optional<LiveTranscriptionStatus> &shownStatus() const { return m_shownStatus; }
    // The visible frame of the screen that holds the rectangle's centre, else of one it touches.
    [[nodiscard]] std::optional<QRectF> availableScreenFrame(const QRectF &containing) const;

private:
    struct DeferredStop {
        std::shared_ptr<FieldSession> session;
        QString reason;
    };

    void refreshControl();
    void hideControl();
    void noteControlVisibility(bool shown);
    void dispatchStop(const std::shared_ptr<FieldSession> &session, const QString &reason);
    void scheduleErrorDismissal(const LiveTranscriptionStatus &newStatus);
    QCoro::Task<> dismissErrorLater(CancellationToken cancellation);
    void log(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &sessionID,
             DiagnosticFields metadata = {}) const;

    bool m_controlShown = false;
    std::optional<LiveTranscriptionStatus> m_shownStatus;
    std::optional<DeferredStop> m_deferredStop;
    CancellationSource m_errorDismissal;
    std::shared_ptr<DictationController *> m_self = std::make_shared<DictationController *>(this);
};

} // namespace dz
