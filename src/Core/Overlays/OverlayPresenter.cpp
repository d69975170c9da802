/*
 * Takes the corrections of a field from measurement to drawing and, after a delay, to opening the
 * review. present() replaces the running presentation with a coroutine that measures on the
 * accessibility actor; draw() then passes the screened geometry to the overlay coordinator and the
 * field frame to dictation, and may schedule the automatic review. Each coroutine holds its own
 * cancellation token and the lifetime token, and checks both after waiting, before it touches a
 * member. The suspension set is read again after the measurement, because it can change meanwhile.
 */
#include "Core/Overlays/OverlayPresenter.h"

#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Core/Transcription/DictationController.h"
#include "DazEvizaCore/Geometry/RectRules.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// A fixes status with a count of zero does not qualify, so it neither updates the seen findings
// nor keeps a waiting review alive.
bool isFixes(const OverlayBadgeStatus &status) {
    return status.kind == OverlayBadgeStatus::Kind::fixes && status.count > 0;
}

} // namespace

OverlayPresenter::OverlayPresenter(Dependencies dependencies) : m_deps(dependencies) {}

OverlayPresenter::~OverlayPresenter() {
    // Goes first, so a coroutine that resumes during or after the two cancellations below already
    // finds the presenter gone and leaves its members alone.
    m_lifetime.cancel();
    cancelPresentation();
    cancelAutoReview();
}

bool OverlayPresenter::isOffScreen(const std::optional<QRectF> &fieldFrame,
                                   const std::optional<QRectF> &visibleContainerFrame) {
    if (!fieldFrame || rects::isNull(*fieldFrame) || rects::isEmpty(*fieldFrame)) {
        return true;
    }
    // Without a known container the field counts as visible.
    if (!visibleContainerFrame) {
        return false;
    }
    const QRectF visible = rects::intersection(*fieldFrame, *visibleContainerFrame);
    // A sliver under 2 in either direction counts as off screen: a field 300 by 40 with only 1.5
    // of its height inside the container is hidden.
    return rects::isNull(visible) || rects::width(visible) < 2 || rects::height(visible) < 2;
}

void OverlayPresenter::present(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                               const OverlayBadgeStatus &status) {
    if (suspension.contains(OverlaySuspension::ownApplicationFrontmost())) {
        // Dictation is told to hide but not to stop.
        hide(u"presentation_suspended"_s, false);
        return;
    }
    if (!session) {
        return;
    }
    const bool scrolling = suspension.contains(OverlaySuspension::scrolling());
    // Restarting on each call during a scroll could cancel every measurement before it finishes,
    // and nothing would be drawn.
    if (scrolling && m_presentTask) {
        return; // the running presentation draws, without underlines
    }
    cancelPresentation();
    // Remembered before the measurement starts, so presentAgain() and reviewClosedByUser() can
    // work with this request even if it is cancelled before it draws.
    m_presentedField = session->fieldHandle;
    m_lastSession = session;
    m_lastCorrections = corrections;
    m_lastStatus = status;
    m_presentTask.emplace();
    // The arguments are handed over as rvalues: g++ 12 destroys lvalue copies of a coroutine's
    // class-type parameters once too often.
    std::shared_ptr<FieldSession> held = session;
    QList<Correction> shown = corrections;
    OverlayBadgeStatus badge = status;
    CancellationToken token = m_presentTask->token();
    // Dropping the returned task does not end the coroutine: QCoro lets it run on, and cancelling
    // the token is what makes it give up.
    [[maybe_unused]] auto task = presentation(std::move(held), std::move(shown), std::move(badge), std::move(token));
}

QCoro::Task<> OverlayPresenter::presentation(std::shared_ptr<FieldSession> session, QList<Correction> corrections,
                                             OverlayBadgeStatus status, CancellationToken token) {
    // Copied into the coroutine before the wait, since m_lifetime cannot be read afterwards if the
    // presenter has been destroyed.
    const CancellationToken alive = m_lifetime.token();
    AccessibilityService *const service = &m_deps.accessibility;
    // The job works on local copies of these values and captures neither the session nor `this`,
    // so it does not depend on the presenter while it runs on the actor.
    const AXElement element = session->element;
    const QString text = session->sourceText;
    const qsizetype base = session->sourceTextBaseUTF16Offset;
    const AppCompatibility compatibility = session->compatibility;
    // A named job: g++ 12 destroys a temporary inside a co_await expression twice. A
    // presentation replaced while its read still waited in the executor's queue would be
    // dropped on return anyway: it does not go through the other application's tree again.
    auto measure = [service, element, text, base, compatibility, corrections, token, alive] {
        if (token.isCancelled() || alive.isCancelled()) {
            return FieldOverlayGeometry{};
        }
        return service->overlayGeometry(element, text, base, compatibility, corrections);
    };
    auto measured = co_await service->actor().run(std::move(measure));
    // Must precede the reset below: by now a replaced presentation would find its successor's
    // source in m_presentTask and discard it.
    if (alive.isCancelled() || token.isCancelled()) {
        co_return;
    }
    // From here on this presentation is done waiting; a later present() starts its own.
    m_presentTask.reset();
    // The user may have moved to another field or to this application during the measurement. Such
    // a result is dropped and nothing is drawn or hidden. Without an isCurrent handler, every
    // session counts as current.
    if (!measured || (isCurrent && !isCurrent(session)) ||
        suspension.contains(OverlaySuspension::ownApplicationFrontmost())) {
        co_return;
    }
    // Scrolling is read now and not when the request was made, so underlines appear if the scroll
    // ended during the measurement.
    draw(session, corrections, status, *measured, suspension.contains(OverlaySuspension::scrolling()));
}

void OverlayPresenter::draw(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                            const OverlayBadgeStatus &status, const FieldOverlayGeometry &measured, bool scrolling) {
    // Another application's rectangles: what no display could show is absent (and logged once).
    const FieldOverlayGeometry geometry = m_deps.overlay.screened(measured, *session);
    // The session keeps the screened frames even when the field turns out to be off screen.
    session->fieldFrame = geometry.fieldFrame;
    session->visibleContainerFrame = geometry.visibleContainerFrame;
    if (isOffScreen(geometry.fieldFrame, geometry.visibleContainerFrame)) {
        // present() does not test this reason, so a later measurement still runs and clears it
        // once the field is visible again.
        suspension.insert(OverlaySuspension::fieldOffScreen());
        hide(u"field_offscreen"_s, true);
        return;
    }
    suspension.remove(OverlaySuspension::fieldOffScreen());
    const std::optional<QRectF> field = m_deps.overlay.present(geometry, corrections, status, *session, !scrolling);
    if (field) {
        m_deps.dictation.present(session, *field);
    }
    // The positions are still moving during a scroll, so no review is scheduled from them.
    if (!scrolling) {
        scheduleAutoReview(session, corrections, status);
    }
}

void OverlayPresenter::hide(const QString &reason, bool stoppingDictation) {
    // Pending work is cancelled before the windows go, otherwise a measurement or timer still
    // under way could bring something back. The remembered request stays, for presentAgain().
    cancelPresentation();
    cancelAutoReview();
    m_deps.overlay.hideCorrections(reason);
    m_deps.dictation.hide(stoppingDictation, reason);
}

void OverlayPresenter::suspend(OverlaySuspension reason, const QString &hideReason) {
    suspension.insert(reason);
    // Scrolling takes away the underlines only; the badge and dictation are left as they are. Any
    // other reason hides everything.
    if (reason == OverlaySuspension::scrolling()) {
        cancelPresentation();
        cancelAutoReview();
        m_deps.overlay.hideUnderlines(hideReason);
        return;
    }
    hide(hideReason, false);
}

void OverlayPresenter::presentAgain() {
    if (!m_lastSession || !m_lastStatus || (isCurrent && !isCurrent(m_lastSession))) {
        return;
    }
    // Copies, because present() takes references and assigns to these same members while it still
    // reads its arguments.
    const std::shared_ptr<FieldSession> session = m_lastSession;
    const QList<Correction> corrections = m_lastCorrections;
    const OverlayBadgeStatus status = *m_lastStatus;
    present(session, corrections, status);
}

void OverlayPresenter::reviewClosedByUser(const QList<Correction> &corrections) {
    if (m_presentedField) {
        // What the user has just closed joins what was already recorded for this field, and later
        // decisions about opening the review are given the result.
        m_seenFindings = SeenFindings{
            *m_presentedField,
            AutoReviewPolicy::merged(seen(*m_presentedField), AutoReviewPolicy::findings(corrections))};
    }
    cancelAutoReview();
}

AutoReviewPolicy::Findings OverlayPresenter::seen(const FieldHandle &field) const {
    // Only one field is remembered at a time: asking for another one gives empty findings, and
    // storing that one replaces the record.
    if (m_seenFindings && m_seenFindings->field.matches(field)) {
        return m_seenFindings->counts;
    }
    return {};
}

void OverlayPresenter::scheduleAutoReview(const std::shared_ptr<FieldSession> &session,
                                          const QList<Correction> &corrections, const OverlayBadgeStatus &status) {
    const FieldHandle field = session->fieldHandle;
    const AutoReviewPolicy::Findings findings = AutoReviewPolicy::findings(corrections);
    // Only a finished check updates the record. With a status such as typing or processing the
    // corrections need not be complete, so the record stays untouched.
    if (isFixes(status) || status.kind == OverlayBadgeStatus::Kind::clear) {
        m_seenFindings = SeenFindings{field, AutoReviewPolicy::pruned(seen(field), findings)};
    }
    const bool visible = isReviewVisible && isReviewVisible();
    // Findings that arrive while the review is open count as seen, because the user has them on
    // screen.
    if (visible) {
        m_seenFindings = SeenFindings{field, AutoReviewPolicy::merged(seen(field), findings)};
    }
    if (!AutoReviewPolicy::shouldOpen(status, findings, seen(field), visible)) {
        // A review already waiting survives as long as there are still fixes; any other status
        // withdraws it.
        if (!isFixes(status)) {
            cancelAutoReview();
        }
        return;
    }
    cancelAutoReview();
    const double age = std::chrono::duration<double>(m_deps.clock.wallTime() - session->createdAt).count();
    // The delay counts from the start of the session, not from this drawing. If the full delay
    // were 3 s, a session 1.2 s old would wait another 1.8 s and one 5 s old would not wait.
    double delay = autoReviewDelaySeconds - age;
    if (!(delay > 0)) {
        delay = 0; // also for a date that is not a number
    }
    // The age is read on the wall date, which the user may have set back since the session
    // began: the wait never exceeds the full delay.
    delay = std::min(delay, autoReviewDelaySeconds);
    m_autoReviewTask.emplace();
    // Local copies to be moved from, for the same compiler reason as in present().
    std::shared_ptr<FieldSession> held = session;
    OverlayBadgeStatus badge = status;
    QList<Correction> shown = corrections;
    AutoReviewPolicy::Findings found = findings;
    FieldHandle handle = field;
    CancellationToken token = m_autoReviewTask->token();
    [[maybe_unused]] auto task =
        autoReview(std::move(held), std::move(badge), std::move(shown), std::move(found), std::move(handle),
                   std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)), std::move(token));
}

QCoro::Task<> OverlayPresenter::autoReview(std::shared_ptr<FieldSession> session, OverlayBadgeStatus status,
                                           QList<Correction> corrections, AutoReviewPolicy::Findings findings,
                                           FieldHandle field, Duration delay, CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_deps.clock;
    const SleepResult slept = co_await clock.sleep(delay, token);
    // The lifetime is tested before any member is used. The token is tested besides the sleep's
    // result, as it may be cancelled after the sleep has run out.
    if (alive.isCancelled() || slept == SleepResult::cancelled || token.isCancelled()) {
        co_return;
    }
    // Reached only by the run that is still current, so this clears its own source and not that of
    // a later one.
    m_autoReviewTask.reset();
    if (isCurrent && !isCurrent(session)) {
        co_return;
    }
    const OverlayBadgeWindow *badge = m_deps.overlay.badgePanel();
    // The badge may have been closed or hidden during the wait, and then no review opens.
    if (!badge || !badge->isVisible()) {
        co_return;
    }
    const bool visible = isReviewVisible && isReviewVisible();
    // Decided anew, since the review may have been opened or closed, and the seen findings
    // changed, during the wait.
    if (!AutoReviewPolicy::shouldOpen(status, findings, seen(field), visible)) {
        co_return;
    }
    // Recorded before the request, so a presentation triggered by the handler already finds these
    // findings seen.
    m_seenFindings = SeenFindings{field, AutoReviewPolicy::merged(seen(field), AutoReviewPolicy::findings(corrections))};
    if (reviewRequested) {
        // The copy keeps the callable alive if the handler replaces reviewRequested while it runs.
        const auto request = reviewRequested;
        request(session);
    }
}

void OverlayPresenter::cancelPresentation() {
    if (m_presentTask) {
        // The member is emptied before the cancellation, so code that runs because of it finds no
        // pending presentation, and a source it sets up is not erased afterwards.
        CancellationSource pending = *m_presentTask;
        m_presentTask.reset();
        pending.cancel();
    }
}

void OverlayPresenter::cancelAutoReview() {
    if (m_autoReviewTask) {
        // Same order as in cancelPresentation(): the member is already empty when the sleep is
        // told to end.
        CancellationSource pending = *m_autoReviewTask;
        m_autoReviewTask.reset();
        pending.cancel();
    }
}

} // namespace dz
