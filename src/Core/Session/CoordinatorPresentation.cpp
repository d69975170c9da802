// What the user sees of a session: the refresh (merge, the three filters, the store, the
// overlays), clearing a session, and the badge status.
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

void FieldSessionCoordinator::refreshPresentation(bool) {}

void FieldSessionCoordinator::cancelAndHide(const AssistantState &state) {
    m_scheduler->cancelAll();
    m_currentSession.reset();
    m_store.setCorrections({});
    m_store.setState(state);
    m_presenter.hide(QStringLiteral("session_cleared:") + state.diagnosticName(), true);
    m_presenter.suspension.remove(OverlaySuspension::ownApplicationFrontmost());
    m_presenter.suspension.remove(OverlaySuspension::fieldOffScreen());
}

void FieldSessionCoordinator::recordFilteredCorrections(const FieldSession &, const QList<Correction> &,
                                                        const QList<Correction> &) {}

OverlayBadgeStatus FieldSessionCoordinator::badgeStatus(const FieldSession &) const {
    return OverlayBadgeStatus::clear();
}

} // namespace dz
