// The overlay layer as the field session coordinator sees it: show a session's underlines,
// badge and dictation control, hide them, and the reasons that keep them hidden. Implemented
// by the drawing OverlayPresenter and by HeadlessOverlayPresenter (the session layer's tests).
//
//   presenter.isCurrent = [weak](const auto &session) { ... session == coordinator->currentSession ... };
//   presenter.suspend(dz::OverlaySuspension::scrolling(), u"scroll_started"_s);   // underlines only
//   presenter.suspension.remove(dz::OverlaySuspension::scrolling());
//   presenter.present(session, session->mergedCorrections, status);
//
// Contract, main thread only:
// - present() returns at once. While `suspension` holds ownApplicationFrontmost it hides
//   everything instead ("presentation_suspended", dictation kept); while it holds scrolling the
//   underlines are not drawn. A result for a session that isCurrent() no longer accepts is dropped.
// - hide() cancels a pending presentation and hides underlines, badge, preview and dictation
//   control; with `stoppingDictation` a running dictation is stopped. The reason goes to the logs.
// - suspend() adds the reason; scrolling alone hides only the underlines, any other reason
//   hides everything as hide(hideReason, false).
// - The coordinator adds and removes ownApplicationFrontmost and scrolling itself and removes
//   fieldOffScreen when a session starts or is cleared; the presenter adds fieldOffScreen when
//   the field has no visible frame.
// - Sessions are held as std::shared_ptr; "the same session" is pointer equality.
#pragma once

#include "DazEvizaCore/Generated/Correction.h"
#include "Core/Overlays/OverlayBadgeStatus.h"
#include "Models/FieldModel.h"
#include "Models/FieldSession.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace dz {

class OverlayPresenting {
public:
    OverlayPresenting() = default;
    virtual ~OverlayPresenting();
    OverlayPresenting(const OverlayPresenting &) = delete;
    OverlayPresenting &operator=(const OverlayPresenting &) = delete;

    virtual void present(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                         const OverlayBadgeStatus &status) = 0;
    virtual void hide(const QString &reason, bool stoppingDictation) = 0;
    virtual void suspend(OverlaySuspension reason, const QString &hideReason) = 0;

    // The reasons that keep overlays hidden; empty at start.
    OverlaySuspension suspension;
    // Whether a session is still the coordinator's current one; accepts every session until set.
    std::function<bool(const std::shared_ptr<FieldSession> &)> isCurrent = [](const std::shared_ptr<FieldSession> &) {
        return true;
    };
};

} // namespace dz
