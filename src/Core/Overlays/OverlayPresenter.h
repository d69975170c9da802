// The drawing presenter between the field session coordinator and the overlay windows: it
// measures the field on the accessibility executor, drops results that went stale (cancelled,
// no longer the current session, this application now in front), decides whether the field is
// on screen at all, lets the overlay coordinator draw and the dictation controller place its
// control, keeps the reasons that hide overlays, and runs auto review: when the badge shows
// findings the user has not seen, it asks for the review card by itself, no earlier than 1.2 s
// after the session began, once per finding.
//
//   OverlayPresenter presenter({accessibility, overlay, dictation, clock});
//   presenter.reviewRequested = [runtime](const auto &session) { runtime->openReviewAutomatically(); };
//   presenter.isReviewVisible = [runtime] { return runtime->isReviewCardVisible(); };
//   presenter.present(session, session->mergedCorrections, status);     // draws after the read
//   presenter.reviewClosedByUser(cardCorrections);                       // seen: not again
//
// A field is off screen when it has no frame, an empty one, or less than 2 × 2 pt of it lies in
// its visible container; rectangles no display could show count as absent. Main thread only;
// nothing of a presentation or an auto review runs after the presenter is gone.
#pragma once

#include "Core/Overlays/AutoReviewPolicy.h"
#include "Core/Overlays/OverlayPresenting.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"

#include <QRectF>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace dz {

class AccessibilityService;
class DictationController;
class OverlayCoordinator;
struct FieldOverlayGeometry;

class OverlayPresenter final : public OverlayPresenting {
public:
    struct Dependencies {
        AccessibilityService &accessibility;
        OverlayCoordinator &overlay;
        DictationController &dictation;
        Clock &clock;
    };
    struct SeenFindings {
        FieldHandle field;
        AutoReviewPolicy::Findings counts;
    };

    static constexpr double autoReviewDelaySeconds = 1.2;

    explicit OverlayPresenter(Dependencies dependencies);
    ~OverlayPresenter() override;

    void present(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                 const OverlayBadgeStatus &status) override;
    void hide(const QString &reason, bool stoppingDictation) override;
    void suspend(OverlaySuspension reason, const QString &hideReason) override;
    void reviewClosedByUser(const QList<Correction> &corrections);
    // Presents the last presented session again (serious mode changed), when it is still current.
    void presentAgain();

    std::function<void(const std::shared_ptr<FieldSession> &)> reviewRequested;
    std::function<bool()> isReviewVisible = [] { return false; };

    // Whether the field is off screen by its measured frame and visible container.
    [[nodiscard]] static bool isOffScreen(const std::optional<QRectF> &fieldFrame,
                                          const std::optional<QRectF> &visibleContainerFrame);

    [[nodiscard]] bool isPresenting() const { return m_presentTask.has_value(); }
    [[nodiscard]] bool hasPendingAutoReview() const { return m_autoReviewTask.has_value(); }
    [[nodiscard]] const std::optional<SeenFindings> &seenFindings() const { return m_seenFindings; }
    [[nodiscard]] const std::optional<FieldHandle> &presentedField() const { return m_presentedField; }

private:
    QCoro::Task<> presentation(std::shared_ptr<FieldSession> session, QList<Correction> corrections,
                               OverlayBadgeStatus status, CancellationToken token);
    void draw(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
              const OverlayBadgeStatus &status, const FieldOverlayGeometry &geometry, bool scrolling);
    void scheduleAutoReview(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                            const OverlayBadgeStatus &status);
    QCoro::Task<> autoReview(std::shared_ptr<FieldSession> session, OverlayBadgeStatus status,
                             QList<Correction> corrections, AutoReviewPolicy::Findings findings, FieldHandle field,
                             Duration delay, CancellationToken token);
    [[nodiscard]] AutoReviewPolicy::Findings seen(const FieldHandle &field) const;
    void cancelPresentation();
    void cancelAutoReview();

    Dependencies m_deps;
    std::optional<CancellationSource> m_presentTask;
    std::optional<CancellationSource> m_autoReviewTask;
    std::optional<SeenFindings> m_seenFindings;
    std::optional<FieldHandle> m_presentedField;
    std::shared_ptr<FieldSession> m_lastSession;
    QList<Correction> m_lastCorrections;
    std::optional<OverlayBadgeStatus> m_lastStatus;
    CancellationSource m_lifetime;
};

} // namespace dz
