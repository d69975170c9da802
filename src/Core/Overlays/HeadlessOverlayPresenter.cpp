/*
 * Turns each overlay request into a few state flags and an entry in a bounded event list. The set
 * of suspensions decides the course of a request: present() becomes a hide while the own
 * application is frontmost, and loses its underlines while scrolling is in the set. hide() and
 * suspend() change the flags, and both they and present() record through keep(), so the flags and
 * the last event agree.
 */
#include "Core/Overlays/HeadlessOverlayPresenter.h"


using namespace Qt::Literals::StringLiterals;

namespace dz {

void HeadlessOverlayPresenter::present(const std::shared_ptr<FieldSession> &session,
                                       const QList<Correction> &corrections, const OverlayBadgeStatus &status) {
    if (suspension.contains(OverlaySuspension::ownApplicationFrontmost())) {
        // A refused request is recorded as a hide too, even when nothing was showing.
        hide(u"presentation_suspended"_s, false);
        return;
    }
    // The drawing presenter asks after its geometry read; here the drawing happens at once.
    if (!session || (isCurrent && !isCurrent(session))) {
        return;
    }
    suspension.remove(OverlaySuspension::fieldOffScreen());
    Presentation presentation{session, corrections, status,
                              !suspension.contains(OverlaySuspension::scrolling())};
    isShowing = true;
    showsUnderlines = presentation.showsUnderlines;
    lastPresentation = presentation;
    ++m_presentations;
    // The move comes last because the flags and lastPresentation are read from the same object
    // above.
    keep({Event::Kind::presented, {}, false, std::move(presentation)});
}

void HeadlessOverlayPresenter::hide(const QString &reason, bool stoppingDictation) {
    isShowing = false;
    showsUnderlines = false;
    keep({Event::Kind::hidden, reason, stoppingDictation, std::nullopt});
}

void HeadlessOverlayPresenter::suspend(OverlaySuspension reason, const QString &hideReason) {
    suspension.insert(reason);
    // isShowing stays as it was: scrolling takes away the underlines but not the badge, so this is
    // not recorded as a full hide.
    if (reason == OverlaySuspension::scrolling()) {
        showsUnderlines = false;
        keep({Event::Kind::underlinesHidden, hideReason, false, std::nullopt});
        return;
    }
    hide(hideReason, false);
}

void HeadlessOverlayPresenter::keep(Event event) {
    if (events.size() >= eventLimit) {
        // Makes room for one more: with 256 events and a limit of 256 it erases 1, and the push
        // brings the list back to 256.
        events.erase(events.begin(), events.begin() + std::ptrdiff_t(events.size() - eventLimit + 1));
    }
    events.push_back(std::move(event));
}

QStringList HeadlessOverlayPresenter::hideReasons() const {
    QStringList reasons;
    for (const Event &event : events) {
        if (event.kind == Event::Kind::hidden) {
            reasons.append(event.reason);
        }
    }
    return reasons;
}

void HeadlessOverlayPresenter::clearEvents() {
    events.clear();
    m_presentations = 0;
}

} // namespace dz
