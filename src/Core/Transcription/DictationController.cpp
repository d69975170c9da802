#include "Core/Transcription/DictationController.h"

#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/ScreenGeometry.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

std::optional<FieldHandle> fieldOf(const std::shared_ptr<FieldSession> &session) {
    if (!session) {
        return std::nullopt;
    }
    return session->fieldHandle;
}

bool sameField(const std::shared_ptr<FieldSession> &a, const std::shared_ptr<FieldSession> &b) {
    return a && b && a->fieldHandle == b->fieldHandle;
}

} // namespace

DictationController::~DictationController() { *m_self = nullptr; }

void DictationController::log(const QString &name, const QString &detailName, const QString &detail) {
    if (!diagnosticLog) {
        return;
    }
    DiagnosticFields fields{{u"status"_s, status.diagnosticName()}};
    if (!detailName.isEmpty()) {
        fields.insert(detailName, detail);
    }
    diagnosticLog->record(name.startsWith(u"stop.deferred") ? DiagnosticLogLevel::debug : DiagnosticLogLevel::info,
                          u"transcription"_s, name, std::nullopt, std::nullopt, std::nullopt, fields);
}

void DictationController::update(const LiveTranscriptionStatus &newStatus, const QString &newPreview) {
    status = newStatus;
    preview = newPreview;
    if (status.kind == LiveTranscriptionStatus::Kind::idle) {
        activeSession.reset();
    }
    refreshControl();
}

void DictationController::present(const std::shared_ptr<FieldSession> &session, const QRectF &fieldFrame) {
    presentedSession = session;
    if (activeSession && session &&
        DictationTargetPolicy::stopsForFocusChange(status, activeSession->fieldHandle, session->fieldHandle)) {
        dispatchStop(activeSession, u"focus_changed_during_present"_s);
    }
    std::optional<QRectF> available;
    if (screens) {
        available = DictationHUDController::availableFrame(fieldFrame, screens->displays());
    }
    presentedFrame = DictationOverlayPlacement::frame(fieldFrame, available);
    presentedFieldFrame = fieldFrame;
    refreshControl();
}

void DictationController::hide(bool stoppingDictation, const QString &reason) {
    if (stoppingDictation && status.kind == LiveTranscriptionStatus::Kind::requesting) {
        log(u"stop.deferred_while_connecting"_s, u"reason"_s, reason);
        return;
    }
    presentedSession.reset();
    presentedFrame.reset();
    presentedFieldFrame.reset();
    if (overlay) {
        overlay->hideDictationControl();
    }
    if (stoppingDictation && status.kind == LiveTranscriptionStatus::Kind::listening && activeSession) {
        dispatchStop(activeSession, u"control_hidden:"_s + reason);
    }
}

void DictationController::controlActivated() {
    if (!presentedSession) {
        return;
    }
    using Kind = LiveTranscriptionStatus::Kind;
    if (status.kind == Kind::requesting || status.kind == Kind::transcribing) {
        return; // a press cannot interrupt connecting or the final text
    }
    const bool listening = status.kind == Kind::listening;
    log(u"control.activated"_s, u"action"_s, listening ? u"stop"_s : u"start"_s);
    if (listening) {
        dispatchStop(presentedSession, u"user_control"_s);
        return;
    }
    activeSession = presentedSession;
    if (action) {
        const auto act = action;
        act(presentedSession, DictationControlAction::start());
    }
}

void DictationController::dispatchStop(const std::shared_ptr<FieldSession> &session, const QString &reason) {
    log(u"stop.dispatched"_s, u"reason"_s, reason);
    if (action) {
        const auto act = action;
        act(session, DictationControlAction::stop(reason));
    }
}

void DictationController::refreshControl() {
    if (!overlay) {
        return;
    }
    if ((isEnabled && !isEnabled()) || !presentedSession || !presentedFrame || !presentedFieldFrame) {
        hideControl();
        return;
    }
    bool shows = false;
    if (status.isActive()) {
        // A run on one field never shows its panel on another.
        shows = !activeSession || sameField(activeSession, presentedSession);
    } else {
        shows = presentedSession->sourceText.trimmed().isEmpty() ||
                (status.kind == LiveTranscriptionStatus::Kind::error && sameField(activeSession, presentedSession));
    }
    if (!shows) {
        hideControl();
        return;
    }
    m_controlShown = true;
    const LiveTranscriptionStatus shown =
        DictationTargetPolicy::controlStatus(status, fieldOf(activeSession), presentedSession->fieldHandle);
    const std::weak_ptr<DictationController *> weak = m_self;
    overlay->showDictationControl(*presentedFrame, *presentedFieldFrame, shown, preview, [weak] {
        if (const auto held = weak.lock(); held && *held) {
            (*held)->controlActivated();
        }
    });
}

void DictationController::hideControl() {
    m_controlShown = false;
    overlay->hideDictationControl();
}

} // namespace dz
