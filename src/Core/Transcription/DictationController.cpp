/*
 * Joins two streams of input, the run's status through `update` and the focused field through
 * `present` and `hide`, into one dictation control, and asks for starts and stops through the
 * `action` closure. presentedSession is the field the control belongs to, activeSession the field
 * the run was started on; they can differ, and `refreshControl` weighs both to show or hide the
 * control. A stop asked for while the run is still connecting waits in m_deferredStop until a
 * later `update`. Callbacks that can outlive the controller reach it through m_self, a shared slot
 * that the destructor empties.
 */
#include "Core/Transcription/DictationController.h"

#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/ScreenGeometry.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

using Kind = LiveTranscriptionStatus::Kind;

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

std::optional<FieldHandle> fieldOf(const std::shared_ptr<FieldSession> &session) {
    if (!session) {
        return std::nullopt;
    }
    return session->fieldHandle;
}

// Compares handles, not pointers, so a new session object for the same field still matches. Two
// absent sessions are not the same field.
bool sameField(const std::shared_ptr<FieldSession> &a, const std::shared_ptr<FieldSession> &b) {
    return a && b && a->fieldHandle.matches(b->fieldHandle);
}

std::optional<QUuid> idOf(const std::shared_ptr<FieldSession> &session) {
    return session ? std::optional<QUuid>(session->id) : std::nullopt;
}

// Trimmed of white space and line breaks at both ends.
bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

} // namespace

// The slot is emptied before the cancel, so a dismissal task that the cancel wakes finds no
// controller and ends.
DictationController::~DictationController() {
    *m_self = nullptr;
    m_errorDismissal.cancel();
}

void DictationController::log(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &sessionID,
                              DiagnosticFields metadata) const {
    if (!diagnosticLog) {
        return;
    }
    diagnosticLog->record(level, u"transcription"_s, name, std::nullopt, sessionID, std::nullopt, std::move(metadata));
}

void DictationController::update(const LiveTranscriptionStatus &newStatus, const QString &newPreview) {
    // Compared before `status` is overwritten. Only a changed status restarts the countdown; a
    // repeated error with another preview must not prolong it.
    if (!(newStatus == status)) {
        scheduleErrorDismissal(newStatus);
    }
    status = newStatus;
    preview = newPreview;
    // A stop deferred while connecting: the run has reached listening and is stopped now; a run
    // that ended on its own needs no stop.
    if (m_deferredStop) {
        if (status.kind == Kind::idle || status.kind == Kind::error) {
            m_deferredStop.reset();
        } else if (status.kind == Kind::listening && m_deferredStop->session == activeSession) {
            // Emptied before anything is dispatched, so if the closure leads back into `update`
            // the stop is not sent twice. `status` is already listening here, so `hide` goes
            // through instead of deferring again.
            const DeferredStop deferred = *std::exchange(m_deferredStop, std::nullopt);
            if (!presentedSession || sameField(presentedSession, deferred.session)) {
                // The hide that was put off happens now, with its stop.
                hide(true, deferred.reason);
            } else {
                // Another field is presented now: only the stop is owed; its control stays.
                dispatchStop(activeSession, u"control_hidden:"_s + deferred.reason);
            }
            return;
        }
    }
    if (presentedSession && activeSession &&
        DictationTargetPolicy::stopsForFocusChange(status, activeSession->fieldHandle, presentedSession->fieldHandle)) {
        dispatchStop(activeSession, u"focus_changed_during_update"_s);
        return;
    }
    // An error keeps activeSession, because `refreshControl` needs it to show the error on the
    // field the run belonged to.
    if (status.kind == Kind::idle) {
        activeSession.reset();
    }
    refreshControl();
}

std::optional<QRectF> DictationController::availableScreenFrame(const QRectF &containing) const {
    if (!screens) {
        return std::nullopt;
    }
    return DictationHUDController::availableFrame(containing, screens->displays());
}

void DictationController::present(const std::shared_ptr<FieldSession> &session, const std::optional<QRectF> &fieldFrame) {
    presentedSession = session;
    if (m_deferredStop && sameField(m_deferredStop->session, session)) {
        // The field came back before the run reached listening: nothing is stopped.
        m_deferredStop.reset();
    }
    // Unlike in `update`, the work goes on after the stop: the newly presented field still needs
    // its frame and its control.
    if (activeSession && session &&
        DictationTargetPolicy::stopsForFocusChange(status, activeSession->fieldHandle, session->fieldHandle)) {
        dispatchStop(activeSession, u"focus_changed_during_present"_s);
    }
    if (fieldFrame) {
        presentedFrame = DictationOverlayPlacement::frame(*fieldFrame, availableScreenFrame(*fieldFrame));
    } else {
        presentedFrame.reset();
    }
    presentedFieldFrame = fieldFrame;
    refreshControl();
}

void DictationController::hide(bool stoppingDictation, const QString &reason) {
    // Returns with the control and the presented session still in place; `update` repeats the hide
    // once the same session is listening. Without `stoppingDictation` the control goes at once and
    // the run continues.
    if (stoppingDictation && status.kind == Kind::requesting) {
        log(DiagnosticLogLevel::debug, u"stop.deferred_while_connecting"_s, idOf(activeSession), {{u"reason"_s, reason}});
        // Kept for when the run reaches listening: otherwise the microphone would record on
        // after the field's overlays are gone.
        if (activeSession) {
            m_deferredStop = DeferredStop{activeSession, reason};
        }
        return;
    }
    // activeSession is left alone: it is the target of the stop below, and `update` drops it when
    // the status becomes idle.
    presentedSession.reset();
    presentedFrame.reset();
    presentedFieldFrame.reset();
    m_shownStatus.reset();
    if (overlay) {
        overlay->hideDictationControl();
    }
    if (stoppingDictation && status.kind == Kind::listening && activeSession) {
        dispatchStop(activeSession, u"control_hidden:"_s + reason);
    }
}

void DictationController::controlActivated() {
    if (!presentedSession || status.kind == Kind::requesting || status.kind == Kind::transcribing) {
        // A press cannot interrupt connecting or the final transcription.
        log(DiagnosticLogLevel::debug, u"control.activation_ignored"_s, idOf(presentedSession),
            {{u"status"_s, status.diagnosticName()}, {u"hasSession"_s, flag(presentedSession != nullptr)}});
        return;
    }
    const bool listening = status.kind == Kind::listening;
    log(DiagnosticLogLevel::info, u"control.activated"_s, presentedSession->id,
        {{u"action"_s, listening ? u"stop"_s : u"start"_s},
         {u"bundleIdentifier"_s, presentedSession->bundleIdentifier},
         {u"status"_s, status.diagnosticName()}});
    if (listening) {
        dispatchStop(presentedSession, u"user_control"_s);
        return;
    }
    // Set before the closure runs, so a status that arrives during the call already finds the
    // run's field. Both idle and error lead here, so a press on a shown error starts a new run.
    activeSession = presentedSession;
    if (action) {
        // The call goes through a copy, which keeps the callable alive even if `action` is
        // replaced while it runs.
        const auto act = action;
        act(presentedSession, DictationControlAction::start());
    }
}

// Only asks for the stop: `status` and activeSession stay as they are until `update` brings the
// outcome.
void DictationController::dispatchStop(const std::shared_ptr<FieldSession> &session, const QString &reason) {
    log(DiagnosticLogLevel::info, u"stop.dispatched"_s, idOf(session),
        {{u"reason"_s, reason},
         {u"status"_s, status.diagnosticName()},
         {u"bundleIdentifier"_s, session ? session->bundleIdentifier : QString()}});
    if (action) {
        const auto act = action;
        act(session, DictationControlAction::stop(reason));
    }
}

void DictationController::scheduleErrorDismissal(const LiveTranscriptionStatus &newStatus) {
    m_errorDismissal.cancel();
    // A cancelled source cannot serve the next countdown, so each call gets a new one.
    m_errorDismissal = CancellationSource();
    if (newStatus.kind != Kind::error || !clock) {
        return;
    }
    dismissErrorLater(m_errorDismissal.token());
}

QCoro::Task<> DictationController::dismissErrorLater(CancellationToken cancellation) {
    // Everything needed from the controller is taken before the first suspension; afterwards it
    // may be gone and is reached only through the slot.
    const std::weak_ptr<DictationController *> weak = m_self;
    Clock &waiting = *clock;
    co_await waiting.sleep(errorDismissalDelay, cancellation);
    const auto held = weak.lock();
    // Covers a destroyed slot, an emptied one, and a countdown that a newer status has replaced,
    // whatever made the sleep return.
    if (!held || !*held || cancellation.isCancelled()) {
        co_return;
    }
    DictationController &self = **held;
    if (self.status.kind != Kind::error) {
        co_return;
    }
    // Logged before the update, since going idle resets activeSession and its id would be lost.
    self.log(DiagnosticLogLevel::debug, u"error.auto_dismissed"_s,
             self.activeSession ? idOf(self.activeSession) : idOf(self.presentedSession));
    self.update(LiveTranscriptionStatus::idle(), {});
}

void DictationController::noteControlVisibility(bool shown) {
    // `refreshControl` also runs when only the preview changes, so just the transitions are
    // logged.
    if (shown == m_controlShown) {
        return;
    }
    m_controlShown = shown;
    log(DiagnosticLogLevel::debug, shown ? u"control.shown"_s : u"control.hidden"_s, idOf(presentedSession),
        {{u"status"_s, status.diagnosticName()},
         {u"enabled"_s, flag(!isEnabled || isEnabled())},
         {u"bundleIdentifier"_s, presentedSession ? presentedSession->bundleIdentifier : u"none"_s},
         {u"hasFrame"_s, flag(presentedFrame.has_value())}});
}

void DictationController::refreshControl() {
    // An unset isEnabled counts as enabled.
    if ((isEnabled && !isEnabled()) || !presentedSession || !presentedFrame || !presentedFieldFrame) {
        hideControl();
        return;
    }
    bool shows = false;
    if (status.isActive()) {
        // A run on one field never shows its panel on another.
        shows = !activeSession || sameField(activeSession, presentedSession);
    } else {
        // With no run active, the control is offered only on a blank field. An error is the
        // exception: it also shows over existing text, but only on the field of its run.
        shows = isBlank(presentedSession->sourceText) ||
                (status.kind == Kind::error && sameField(activeSession, presentedSession));
    }
    if (!shows) {
        hideControl();
        return;
    }
    noteControlVisibility(true);
    m_shownStatus = DictationTargetPolicy::controlStatus(status, fieldOf(activeSession), presentedSession->fieldHandle);
    if (!overlay) {
        return;
    }
    // The overlay may keep the callback longer than the controller lives, so it captures the weak
    // slot and not `this`.
    const std::weak_ptr<DictationController *> weak = m_self;
    overlay->showDictationControl(*presentedFrame, *presentedFieldFrame, *m_shownStatus, preview, [weak] {
        if (const auto held = weak.lock(); held && *held) {
            (*held)->controlActivated();
        }
    });
}

// Unlike `hide`, this keeps the presented session and frames, so a later `refreshControl` can
// bring the control back.
void DictationController::hideControl() {
    noteControlVisibility(false);
    m_shownStatus.reset();
    if (overlay) {
        overlay->hideDictationControl();
    }
}

} // namespace dz
